/*
 * Collects registrations into rounds, closes each round with a Merkle root and writes that root to
 * the sources that are owed it. The timer thread and runOnce() both go through startRound(), which
 * posts one pass per owing source to that source's own queue. runMutex_ guards the turn pointer
 * and round building, while mutex_ guards the stop flag and the lanes' busy flags. Where both are
 * needed, runMutex_ is taken first. Passes hold a shared reference to the turn, so resetting turn_
 * does not pull it from under them.
 */
#include "sealserver/Anchorer.h"

#include <algorithm>

#include "sealformat/MerkleTree.h"
#include "sealserver/Log.h"
#include "sealserver/ServerConfig.h"

namespace sealserver {

Anchorer::Anchorer(SealStore& store, std::map<std::string, SourceOfTruth*> sources,
                   std::chrono::milliseconds interval, std::function<uint64_t()> clock,
                   std::chrono::milliseconds attemptDuration)
    : store_(store), interval_(interval), clock_(std::move(clock)), attemptDuration_(attemptDuration) {
    for (const auto& [name, source] : sources) lanes_[name].source = source;
    // The ledger a store keeps is written in the store's own transaction.
    if (store_.keepsLedger()) lanes_[kDevLedgerSource].source = nullptr;
    // No lane is added or removed after this, and map nodes keep their address, so a queued pass
    // can hold a reference to its Lane.
    for (auto& [name, lane] : lanes_) lane.queue = std::make_unique<WorkQueue>("anchoring lane", 1);
}

Anchorer::~Anchorer() { stop(); }

void Anchorer::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is never cleared, so an Anchorer that has been stopped cannot be started again.
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { loop(); });
}

void Anchorer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex the waits use; otherwise a waiter could test the flag, miss the
        // notification and sleep on.
        stopping_ = true;
    }
    wake_.notify_all();
    laneDone_.notify_all();
    // Cancelling comes before finish(), so that a lane is not left waiting out a source's whole
    // attempt.
    for (auto& [name, lane] : lanes_)
        if (lane.source != nullptr) lane.source->cancel();
    // stop() may run on two threads at once (a signal and the end of serving).
    std::lock_guard<std::mutex> join(joinMutex_);
    // A second caller finds the thread no longer joinable. The id check keeps the anchoring thread
    // from joining itself, which std::thread reports as an error.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    for (auto& [name, lane] : lanes_) lane.queue->finish();
}

void Anchorer::loop() {
    using Clock = std::chrono::steady_clock;
    auto nextRound = Clock::now() + interval_;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Wakes for whichever comes first. With an interval of 2000 ms the thread renews the
            // turn at about 1000 ms and starts a round at 2000 ms.
            const auto wakeAt = std::min(nextRound, Clock::now() + kTurnRenewal);
            if (wake_.wait_until(lock, wakeAt, [this] { return stopping_; })) return;
        }
        try {
            if (Clock::now() >= nextRound) {
                // Rescheduled from the present and before the round runs: an overlong round is not
                // followed by a burst of missed ones, and a failing round waits a full interval
                // too.
                nextRound = Clock::now() + interval_;
                std::lock_guard<std::mutex> run(runMutex_);
                startRound();  // the lanes report for themselves
            } else {
                keepTurn();
            }
        } catch (const std::exception& error) {
            // An exception leaving the thread function would end the process through
            // std::terminate, so it is logged and the loop goes on.
            logLine(std::string("Anchoring round failed: ") + error.what());
        }
    }
}

bool Anchorer::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

std::shared_ptr<SharedTurn> Anchorer::lead() {
    // The store is asked only while no turn is held; one that was won is reused until
    // LeadershipLost resets it.
    if (!turn_) {
        if (auto writer = store_.tryToLead()) {
            turn_ = std::make_shared<SharedTurn>(std::move(writer));
            logLine("This instance now leads the anchoring.");
        }
    }
    return turn_;
}

void Anchorer::keepTurn() {
    // Callers must not hold runMutex_ already, as it is not recursive.
    std::lock_guard<std::mutex> run(runMutex_);
    if (!turn_) return;
    try {
        // Only LeadershipLost drops the turn. Other exceptions leave turn_ in place and reach the
        // caller: loop() logs them, runOnce() passes them on.
        turn_->keepTurn();
    } catch (const LeadershipLost& lost) {
        turn_.reset();
        logLine(std::string("This instance no longer leads the anchoring: ") + lost.what());
    }
}

void Anchorer::buildRound(SharedTurn& turn) {
    std::optional<int64_t> roundId;
    std::vector<sealformat::Digest> leaves;
    size_t leafCount = 0;
    const auto pause = turn.with([](RoundWriter& writer) { return writer.pauseBetweenSteps(); });
    for (;;) {
        // Caps the step by the room left: once the round holds 995'000 leaves, the next step asks
        // for at most 5'000.
        const size_t most = std::min(kMaxItemsPerRound - leafCount, kItemsPerStep);
        auto step = turn.with([&](RoundWriter& writer) { return writer.growRound(most); });
        if (!step) return;
        roundId = step->roundId;
        leafCount = step->leafCount;
        leaves.insert(leaves.end(), step->added.begin(), step->added.end());
        // A step that comes back short means nothing more is waiting: 25'000 items take steps of
        // 10'000, 10'000 and 5'000, and the third ends the loop.
        if (step->added.size() < kItemsPerStep || leafCount >= kMaxItemsPerRound) break;
        if (stopping()) return;  // taken up again at the next start
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    // A round a crash or an earlier leader left unfinished has leaves from before.
    if (leaves.size() != leafCount) leaves = store_.roundLeaves(*roundId);
    const sealformat::MerkleTree tree(leaves);
    // The root can be set only when the leaf list is complete; the earlier returns leave the round
    // unclosed.
    turn.with([&](RoundWriter& writer) { writer.closeRound(*roundId, tree.root()); });
    logLine("Anchoring round " + std::to_string(*roundId) + " created over " + std::to_string(leafCount) +
            " registrations.");
}

size_t Anchorer::anchorOnLane(SharedTurn& turn, const std::string& name, SourceOfTruth* source) {
    size_t written = 0;
    try {
        const auto pending = turn.with([](RoundWriter& writer) { return writer.pendingAnchors(); });
        for (const auto& anchoring : pending) {
            // The pending list covers all sources, so each lane picks out its own.
            if (anchoring.source != name) continue;
            if (stopping()) break;
            try {
                sealformat::Anchor anchor;
                if (source == nullptr) {
                    anchor = turn.with(
                        [&](RoundWriter& writer) { return writer.anchorInLedger(anchoring, clock_()); });
                } else {
                    // Nothing goes out to a source once the turn has passed to another instance.
                    turn.keepTurn();
                    TurnJournal journal(turn, anchoring);
                    anchor = source->anchor(anchoring.root, journal,
                                            std::chrono::steady_clock::now() + attemptDuration_);
                    turn.with([&](RoundWriter& writer) { writer.recordAnchor(anchoring, anchor); });
                }
                ++written;
                logLine("Round " + std::to_string(anchoring.roundId) + " anchored in " +
                        anchor.blockchainGeneralName + "." + anchor.instanceName + " as " +
                        anchor.blockChainId + ".");
            } catch (const LeadershipLost&) {
                // Rethrown so that a lost turn ends the whole pass and is not logged as a failure
                // of the source.
                throw;
            } catch (const std::exception& error) {
                // One line per failed attempt; the source's later rounds wait for the next pass.
                logLine("Anchoring round " + std::to_string(anchoring.roundId) + " in " + name +
                        " failed, will retry: " + error.what());
                break;
            }
        }
    } catch (const LeadershipLost&) {
        // The anchoring thread finds the turn lost at its next call and says so.
    } catch (const std::exception& error) {
        logLine("Anchoring in " + name + " failed, will retry: " + error.what());
    }
    return written;
}

Anchorer::Passes Anchorer::startRound() {
    Passes passes;
    try {
        const auto turn = lead();
        if (!turn) return passes;
        buildRound(*turn);
        // A set, because a source may owe several rounds but needs one pass, which works through
        // them all.
        std::set<std::string> owing;
        for (const auto& anchoring : turn->with([](RoundWriter& writer) { return writer.pendingAnchors(); }))
            owing.insert(anchoring.source);
        for (const auto& name : owing) {
            const auto found = lanes_.find(name);
            if (found == lanes_.end()) {
                // insert() reports whether the name is new, so the message appears once per name
                // and not at every round.
                if (reportedMissing_.insert(name).second)
                    logLine("Source of truth \"" + name + "\" is not configured; its anchorings wait.");
                continue;
            }
            Lane& lane = found->second;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Test and mark share one lock, so a lane never has two passes. Anchorings of a
                // skipped lane stay pending for a later round.
                if (lane.busy || stopping_) continue;
                lane.busy = true;
            }
            // packaged_task is move-only; the shared_ptr makes the posted lambda copyable. busy is
            // cleared before the task returns, so whoever sees the future ready also finds the
            // lane free.
            auto task = std::make_shared<std::packaged_task<size_t()>>([this, turn, name, &lane] {
                const size_t written = anchorOnLane(*turn, name, lane.source);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    lane.busy = false;
                }
                laneDone_.notify_all();
                return written;
            });
            passes.push_back(task->get_future());
            lane.queue->post([task] { (*task)(); });
        }
    } catch (const LeadershipLost& lost) {
        turn_.reset();
        logLine(std::string("This instance no longer leads the anchoring: ") + lost.what());
    }
    return passes;
}

bool Anchorer::lanesIdle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::none_of(lanes_.begin(), lanes_.end(), [](const auto& entry) { return entry.second.busy; });
}

bool Anchorer::awaitKeepingTurn(const std::function<bool()>& done) {
    // done() is called without mutex_ held, because lanesIdle() locks it itself.
    while (!done()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A pass posted as the lanes finish never runs: stopping ends the wait.
            if (stopping_) return false;
            // Needs no predicate: a spurious wake only asks done() again, and a missed
            // notification costs at most one kTurnRenewal.
            laneDone_.wait_for(lock, kTurnRenewal);
        }
        if (!done()) keepTurn();
    }
    return true;
}

size_t Anchorer::runOnce() {
    // startRound() skips busy lanes, so without this wait their anchorings would be left out of
    // this call.
    if (!awaitKeepingTurn([this] { return lanesIdle(); })) return 0;
    Passes passes;
    {
        // Released before the waiting below, where keepTurn() takes the same mutex.
        std::lock_guard<std::mutex> run(runMutex_);
        passes = startRound();
    }
    size_t written = 0;
    for (auto& pass : passes) {
        if (!awaitKeepingTurn(
                [&] { return pass.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
            break;
        written += pass.get();
    }
    return written;
}

}  // namespace sealserver
