#include "sealserver/Anchorer.h"

#include <algorithm>

#include "sealformat/MerkleTree.h"
#include "sealserver/Log.h"
#include "sealserver/ServerConfig.h"

namespace sealserver {
namespace {

// The store's side of one anchoring, for the source that writes it.
class WriterJournal : public AnchorJournal {
public:
    WriterJournal(RoundWriter& writer, const PendingAnchor& pending) : writer_(writer), pending_(pending) {}
    std::optional<std::string> sentTransaction() override { return writer_.sentTransaction(pending_); }
    void noteSentTransaction(const std::string& transaction) override {
        writer_.noteSentTransaction(pending_, transaction);
    }
    void keepTurn() override { writer_.keepTurn(); }

private:
    RoundWriter& writer_;
    const PendingAnchor& pending_;
};

}  // namespace

Anchorer::Anchorer(SealStore& store, std::map<std::string, SourceOfTruth*> sources,
                   std::chrono::milliseconds interval, std::function<uint64_t()> clock)
    : store_(store), sources_(std::move(sources)), interval_(interval), clock_(std::move(clock)) {}

Anchorer::~Anchorer() { stop(); }

void Anchorer::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { loop(); });
}

void Anchorer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // stop() may run on two threads at once (a signal and the end of serving).
    std::lock_guard<std::mutex> join(joinMutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Anchorer::loop() {
    using Clock = std::chrono::steady_clock;
    auto nextRound = Clock::now() + interval_;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto wakeAt = std::min(nextRound, Clock::now() + kTurnRenewal);
            if (wake_.wait_until(lock, wakeAt, [this] { return stopping_; })) return;
        }
        try {
            if (Clock::now() >= nextRound) {
                nextRound = Clock::now() + interval_;
                runOnce();
            } else {
                keepTurn();
            }
        } catch (const std::exception& error) {
            logLine(std::string("Anchoring round failed: ") + error.what());
        }
    }
}

bool Anchorer::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

RoundWriter* Anchorer::lead() {
    if (!writer_) {
        writer_ = store_.tryToLead();
        if (writer_) logLine("This instance now leads the anchoring.");
    }
    return writer_.get();
}

void Anchorer::keepTurn() {
    std::lock_guard<std::mutex> run(runMutex_);
    if (!writer_) return;
    try {
        writer_->keepTurn();
    } catch (const LeadershipLost& lost) {
        writer_.reset();
        logLine(std::string("This instance no longer leads the anchoring: ") + lost.what());
    }
}

void Anchorer::buildRound(RoundWriter& writer) {
    std::optional<int64_t> roundId;
    std::vector<sealformat::Digest> leaves;
    size_t leafCount = 0;
    const auto pause = writer.pauseBetweenSteps();
    for (;;) {
        auto step = writer.growRound(std::min(kMaxItemsPerRound - leafCount, kItemsPerStep));
        if (!step) return;
        roundId = step->roundId;
        leafCount = step->leafCount;
        leaves.insert(leaves.end(), step->added.begin(), step->added.end());
        if (step->added.size() < kItemsPerStep || leafCount >= kMaxItemsPerRound) break;
        if (stopping()) return;  // taken up again at the next start
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    // A round a crash or an earlier leader left unfinished has leaves from before.
    if (leaves.size() != leafCount) leaves = store_.roundLeaves(*roundId);
    const sealformat::MerkleTree tree(leaves);
    writer.closeRound(*roundId, tree.root());
    logLine("Anchoring round " + std::to_string(*roundId) + " created over " + std::to_string(leafCount) +
            " registrations.");
}

size_t Anchorer::anchorPending(RoundWriter& writer) {
    size_t written = 0;
    for (const auto& pending : writer.pendingAnchors()) {
        if (stopping()) break;
        const bool inStore = pending.source == kDevLedgerSource && store_.keepsLedger();
        const auto source = sources_.find(pending.source);
        if (!inStore && source == sources_.end()) {
            if (reportedMissing_.insert(pending.source).second)
                logLine("Source of truth \"" + pending.source + "\" is not configured; its anchorings wait.");
            continue;
        }
        try {
            sealformat::Anchor anchor;
            if (inStore) {
                anchor = writer.anchorInLedger(pending, clock_());
            } else {
                // Nothing goes out to a source once the turn has passed to another instance.
                writer.keepTurn();
                WriterJournal journal(writer, pending);
                anchor = source->second->anchor(pending.root, journal);
                writer.recordAnchor(pending, anchor);
            }
            ++written;
            logLine("Round " + std::to_string(pending.roundId) + " anchored in " +
                    anchor.blockchainGeneralName + "." + anchor.instanceName + " as " + anchor.blockChainId +
                    ".");
        } catch (const LeadershipLost&) {
            throw;
        } catch (const std::exception& error) {
            logLine("Anchoring round " + std::to_string(pending.roundId) + " in " + pending.source +
                    " failed, will retry: " + error.what());
        }
    }
    return written;
}

size_t Anchorer::runOnce() {
    std::lock_guard<std::mutex> run(runMutex_);
    try {
        RoundWriter* writer = lead();
        if (writer == nullptr) return 0;
        buildRound(*writer);
        return anchorPending(*writer);
    } catch (const LeadershipLost& lost) {
        writer_.reset();
        logLine(std::string("This instance no longer leads the anchoring: ") + lost.what());
        return 0;
    }
}

}  // namespace sealserver
