#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "sealformat/Digest.h"
#include "sealformat/Seal.h"

namespace sealserver {

/// An anchoring attempt that failed; the value can be tried again later.
class AnchorError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// The store's memory of one anchoring while a source writes it: a source
/// that sends a transaction and then waits for its outcome notes it here
/// first, so that whoever takes the anchoring up after a crash or a change
/// of leader looks that transaction up instead of sending a second one.
class AnchorJournal {
public:
    virtual ~AnchorJournal() = default;
    /// The transaction an earlier attempt noted, if any.
    virtual std::optional<std::string> sentTransaction() = 0;
    /// Notes `transaction` as sent; throws (LeadershipLost) when this
    /// instance may no longer write.
    virtual void noteSentTransaction(const std::string& transaction) = 0;
    /// Called at least every second while the source waits, so that the
    /// turn at anchoring does not lapse; throws LeadershipLost once it has.
    virtual void keepTurn() = 0;
};

/// A journal that remembers nothing, for a single attempt on its own.
class ForgetfulJournal : public AnchorJournal {
public:
    std::optional<std::string> sentTransaction() override { return std::nullopt; }
    void noteSentTransaction(const std::string&) override {}
    void keepTurn() override {}
};

/// The end of one anchoring attempt: a source that talks to a peer bounds
/// every call by it, so that a slow or dead peer costs one attempt's time.
using AttemptDeadline = std::chrono::steady_clock::time_point;

/// How long one attempt may take unless the configuration says otherwise.
inline constexpr std::chrono::milliseconds kDefaultAttemptDuration = std::chrono::seconds(60);

/// A place where anchored values are written for good. anchor() runs on one
/// thread at a time (the source's anchoring lane); cancel() may come from any.
class SourceOfTruth {
public:
    virtual ~SourceOfTruth() = default;
    /// The name accounts use for it in the configuration.
    virtual std::string name() const = 0;
    /// Writes sealformat::anchorPayload(value) and says where and when,
    /// ending by `deadline`. Throws AnchorError (also once the deadline has
    /// passed or after cancel()).
    virtual sealformat::Anchor anchor(const sealformat::Digest& value, AnchorJournal& journal,
                                      AttemptDeadline deadline) = 0;
    /// The same with nothing remembered between attempts and the default
    /// attempt duration.
    sealformat::Anchor anchor(const sealformat::Digest& value) {
        ForgetfulJournal journal;
        return anchor(value, journal, std::chrono::steady_clock::now() + kDefaultAttemptDuration);
    }
    /// From any thread, when the service stops: ends a running attempt
    /// within about a second and every later one at once. Sources that never
    /// wait on a peer ignore it.
    virtual void cancel() {}
};

}  // namespace sealserver
