#include "sealserver/Anchorer.h"

#include <algorithm>

#include "sealformat/MerkleTree.h"
#include "sealserver/Log.h"

namespace sealserver {

Anchorer::Anchorer(SealStore& store, std::map<std::string, SourceOfTruth*> sources,
                   std::chrono::milliseconds interval)
    : store_(store), sources_(std::move(sources)), interval_(interval) {}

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
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) return;
        }
        try {
            runOnce();
        } catch (const std::exception& error) {
            logLine(std::string("Anchoring round failed: ") + error.what());
        }
    }
}

bool Anchorer::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void Anchorer::buildRound() {
    std::optional<int64_t> roundId;
    std::vector<sealformat::Digest> leaves;
    size_t leafCount = 0;
    for (;;) {
        auto step = store_.growRound(std::min(kMaxItemsPerRound - leafCount, kItemsPerStep));
        if (!step) return;
        roundId = step->roundId;
        leafCount = step->leafCount;
        leaves.insert(leaves.end(), step->added.begin(), step->added.end());
        if (step->added.size() < kItemsPerStep || leafCount >= kMaxItemsPerRound) break;
        if (stopping()) return;  // taken up again at the next start
        // The store's lock is not fair: without a pause the next step could
        // take it again before a waiting request does.
        std::this_thread::sleep_for(kPauseBetweenSteps);
    }
    // A round a crash left unfinished has leaves from before this run.
    if (leaves.size() != leafCount) leaves = store_.roundLeaves(*roundId);
    const sealformat::MerkleTree tree(leaves);
    store_.closeRound(*roundId, tree.root());
    logLine("Anchoring round " + std::to_string(*roundId) + " created over " + std::to_string(leafCount) +
            " registrations.");
}

size_t Anchorer::runOnce() {
    std::lock_guard<std::mutex> run(runMutex_);
    buildRound();
    size_t written = 0;
    for (const auto& pending : store_.pendingAnchors()) {
        if (stopping()) break;
        const auto source = sources_.find(pending.source);
        if (source == sources_.end()) {
            if (reportedMissing_.insert(pending.source).second)
                logLine("Source of truth \"" + pending.source + "\" is not configured; its anchorings wait.");
            continue;
        }
        try {
            const auto anchor = source->second->anchor(pending.root);
            store_.recordAnchor(pending.roundId, pending.source, anchor, pending.root);
            ++written;
            logLine("Round " + std::to_string(pending.roundId) + " anchored in " +
                    anchor.blockchainGeneralName + "." + anchor.instanceName + " as " + anchor.blockChainId +
                    ".");
        } catch (const std::exception& error) {
            logLine("Anchoring round " + std::to_string(pending.roundId) + " in " + pending.source +
                    " failed, will retry: " + error.what());
        }
    }
    return written;
}

}  // namespace sealserver
