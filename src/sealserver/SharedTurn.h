#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sealserver/SealStore.h"
#include "sealserver/SourceOfTruth.h"

namespace sealserver {

/// The leader's RoundWriter, shared by the anchoring thread and the lanes of
/// the sources: the writer serves one call at a time, and every round write
/// still goes through it, so the store's fencing holds for all of them. Once
/// one call has found the turn lost, every later call throws LeadershipLost
/// at once. Held by shared_ptr: a lane still in a source's call keeps it
/// alive after the anchoring thread has let the turn go.
class SharedTurn {
public:
    explicit SharedTurn(std::unique_ptr<RoundWriter> writer) : writer_(std::move(writer)) {}

    /// work(RoundWriter&) under the turn's lock. Throws LeadershipLost.
    template <typename Work>
    auto with(Work&& work) -> decltype(work(std::declval<RoundWriter&>())) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lost_) throw LeadershipLost(*lost_);
        try {
            return work(*writer_);
        } catch (const LeadershipLost& lost) {
            lost_ = lost.what();
            throw;
        }
    }

    void keepTurn() {
        with([](RoundWriter& writer) { writer.keepTurn(); });
    }

private:
    std::mutex mutex_;
    std::unique_ptr<RoundWriter> writer_;  // guarded by mutex_
    std::optional<std::string> lost_;      // why the turn ended; guarded by mutex_
};

/// The store's side of one anchoring, for the source that writes it.
class TurnJournal : public AnchorJournal {
public:
    TurnJournal(SharedTurn& turn, const PendingAnchor& pending) : turn_(turn), pending_(pending) {}
    std::optional<std::string> sentTransaction() override {
        return turn_.with([&](RoundWriter& writer) { return writer.sentTransaction(pending_); });
    }
    void noteSentTransaction(const std::string& transaction) override {
        turn_.with([&](RoundWriter& writer) { writer.noteSentTransaction(pending_, transaction); });
    }
    void keepTurn() override { turn_.keepTurn(); }

private:
    SharedTurn& turn_;
    const PendingAnchor& pending_;
};

}  // namespace sealserver
