#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "sealserver/SealStore.h"
#include "sealserver/SourceOfTruth.h"

namespace sealserver {

/// Anchors what was registered: every interval it gathers the roots that are
/// in no round yet into a new round and writes each unfinished round's root
/// to the sources of truth its items ask for. A failure is logged and tried
/// again next time; nothing registered is lost.
///
/// Where several instances share a store, each has an Anchorer but only the
/// one holding the store's turn (SealStore::tryToLead) anchors; the others
/// ask for the turn every interval and take over, at whatever step the last
/// leader left a round, once its turn has ended. The leader renews its turn
/// every second while it waits.
///
/// Threads: the anchoring thread belongs to this object. SealServer, which
/// owns the Anchorer, starts it with start() once the socket is bound and
/// ends it with stop() when serving ends (the destructor stops it too):
/// stop() wakes it from its wait between rounds, it returns after the store
/// step or anchoring under way, and stop() joins it. It is a thread of its
/// own, not a WorkQueue task, because it spends its life waiting (between
/// rounds and turn renewals), which stop() must cut short. runOnce() on
/// another thread waits for a round the thread is running, and the other
/// way round.
class Anchorer {
public:
    /// The sources are not owned; names are those of the configuration. The
    /// development ledger a store keeps itself needs no source. `clock`
    /// gives that ledger's record times (milliseconds since the epoch).
    Anchorer(SealStore& store, std::map<std::string, SourceOfTruth*> sources,
             std::chrono::milliseconds interval, std::function<uint64_t()> clock);
    ~Anchorer();
    Anchorer(const Anchorer&) = delete;
    Anchorer& operator=(const Anchorer&) = delete;

    void start();
    /// Ends the background thread after its current step; idempotent and
    /// safe from several threads at once.
    void stop();

    /// One round now, on the calling thread, if this instance has or gets
    /// the turn. Returns the anchorings written.
    size_t runOnce();

    /// Items per round: bounds the tree built in one go.
    static constexpr size_t kMaxItemsPerRound = 1'000'000;
    /// Items moved into a round per store transaction: bounds how long a
    /// request may wait for the store while a round is built.
    static constexpr size_t kItemsPerStep = 10'000;
    /// How often a leader renews its turn while it waits.
    static constexpr std::chrono::milliseconds kTurnRenewal{1000};

private:
    void loop();
    bool stopping();
    /// The writer of this instance's turn, asked for when it has none;
    /// nullptr while another instance leads.
    RoundWriter* lead();
    void keepTurn();
    /// Builds the next round (or finishes one a crash left) and closes it.
    void buildRound(RoundWriter& writer);
    size_t anchorPending(RoundWriter& writer);

    SealStore& store_;
    std::map<std::string, SourceOfTruth*> sources_;
    std::chrono::milliseconds interval_;
    std::function<uint64_t()> clock_;
    std::unique_ptr<RoundWriter> writer_;  // guarded by runMutex_
    std::mutex runMutex_;                  // one round at a time
    std::mutex mutex_;
    std::mutex joinMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::set<std::string> reportedMissing_;
    std::thread thread_;
};

}  // namespace sealserver
