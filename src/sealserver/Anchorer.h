#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/WorkQueue.h"
#include "sealserver/SealStore.h"
#include "sealserver/SharedTurn.h"
#include "sealserver/SourceOfTruth.h"

namespace sealserver {

/// Anchors what was registered: every interval it gathers the roots that are
/// in no round yet into a new round and writes each unfinished round's root
/// to the sources of truth its items ask for. A failure is logged and tried
/// again next time; nothing registered is lost.
///
/// Each source anchors on a lane of its own (a one-thread WorkQueue), one
/// attempt at a time and each attempt bounded by the attempt duration, so
/// that a slow or dead peer delays only its own anchorings: the development
/// ledger is written on time while an Ethereum node hangs. A lane that is
/// still busy when the next round comes is left alone until it is done; a
/// lane's pass stops at its first failure and is taken up at the next round.
///
/// Where several instances share a store, each has an Anchorer but only the
/// one holding the store's turn (SealStore::tryToLead) anchors; the others
/// ask for the turn every interval and take over, at whatever step the last
/// leader left a round, once its turn has ended. The leader renews its turn
/// every second while it waits; the lanes write through the same turn.
///
/// Threads: the anchoring thread and the lanes belong to this object.
/// SealServer, which owns the Anchorer, starts the thread with start() once
/// the socket is bound and ends it with stop() when serving ends (the
/// destructor stops it too): stop() cancels the sources' attempts, wakes the
/// thread from its wait between rounds, joins it after the store step under
/// way and then finishes the lanes. It is a thread of its own, not a
/// WorkQueue task, because it spends its life waiting (between rounds and
/// turn renewals), which stop() must cut short; the lanes are one-thread
/// WorkQueues, each running one source's pass at a time. runOnce() on
/// another thread waits for a round the thread is running, and the other
/// way round.
class Anchorer {
public:
    /// The sources are not owned; names are those of the configuration. The
    /// development ledger a store keeps itself needs no source. `clock`
    /// gives that ledger's record times (milliseconds since the epoch).
    Anchorer(SealStore& store, std::map<std::string, SourceOfTruth*> sources,
             std::chrono::milliseconds interval, std::function<uint64_t()> clock,
             std::chrono::milliseconds attemptDuration = kDefaultAttemptDuration);
    ~Anchorer();
    Anchorer(const Anchorer&) = delete;
    Anchorer& operator=(const Anchorer&) = delete;

    void start();
    /// Cancels the sources' running attempts (each ends within about a
    /// second), then ends the anchoring thread after its current step and the
    /// lanes; idempotent and safe from several threads at once.
    void stop();

    /// One round now, if this instance has or gets the turn: waits for the
    /// lanes' attempts running from earlier rounds, builds the round, lets
    /// every source anchor on its lane and waits for them. Returns the
    /// anchorings written by this call.
    size_t runOnce();

    /// Items per round: bounds the tree built in one go.
    static constexpr size_t kMaxItemsPerRound = 1'000'000;
    /// Items moved into a round per store transaction: bounds how long a
    /// request may wait for the store while a round is built.
    static constexpr size_t kItemsPerStep = 10'000;
    /// How often a leader renews its turn while it waits.
    static constexpr std::chrono::milliseconds kTurnRenewal{1000};

private:
    /// One source's anchorings; `source` is nullptr for the ledger the store keeps.
    struct Lane {
        SourceOfTruth* source = nullptr;
        std::unique_ptr<WorkQueue> queue;
        bool busy = false;  // a pass is queued or running; guarded by mutex_
    };
    using Passes = std::vector<std::future<size_t>>;

    void loop();
    bool stopping();
    /// The turn of this instance, asked for when it has none; nullptr while
    /// another instance leads. Under runMutex_.
    std::shared_ptr<SharedTurn> lead();
    void keepTurn();
    /// Under runMutex_: builds the next round and starts a pass on every
    /// idle lane that has anchorings waiting.
    Passes startRound();
    /// Builds the next round (or finishes one a crash left) and closes it.
    void buildRound(SharedTurn& turn);
    /// A lane's pass over the anchorings its source still owes, oldest first.
    size_t anchorOnLane(SharedTurn& turn, const std::string& name, SourceOfTruth* source);
    /// Waits for `done`, keeping the turn meanwhile; false when the
    /// Anchorer stops first.
    bool awaitKeepingTurn(const std::function<bool()>& done);
    bool lanesIdle();

    SealStore& store_;
    std::chrono::milliseconds interval_;
    std::function<uint64_t()> clock_;
    std::chrono::milliseconds attemptDuration_;
    std::map<std::string, Lane> lanes_;  // fixed after construction
    std::shared_ptr<SharedTurn> turn_;   // guarded by runMutex_
    std::mutex runMutex_;                // one round at a time
    std::mutex mutex_;
    std::mutex joinMutex_;
    std::condition_variable wake_;
    std::condition_variable laneDone_;
    bool stopping_ = false;
    std::set<std::string> reportedMissing_;  // guarded by runMutex_
    std::thread thread_;
};

}  // namespace sealserver
