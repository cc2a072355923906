#pragma once

#include <atomic>
#include <string>

#include "client/HttpPoster.h"
#include "client/TransferLimits.h"
#include "sealserver/SourceOfTruth.h"

namespace sealserver {

/// Anchors in a time-stamp token (RFC 3161) of one time-stamping authority:
/// a TimeStampReq for the round's root as the SHA-256 imprint, with a random
/// nonce and the signer's certificate asked for, POSTed as
/// application/timestamp-query. The answer is checked before it is kept
/// (sealformat::acceptTimeStampResponse: status, imprint, nonce, signature,
/// the signer's critical time-stamping usage, and the chain to `caFile` when
/// one is given). Each post is bounded by `limits` and by the attempt's
/// deadline; nothing is remembered between attempts, since asking again for
/// a token is harmless.
class TimeStampSource : public SourceOfTruth {
public:
    /// Answers are small: a token with its certificate is a few KiB.
    static constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds kCallDeadline = std::chrono::seconds(30);

    /// `name` is the authority's name in the configuration; `caFile` a PEM
    /// file of the certificates its signer must lead to, or empty. Throws
    /// ProcessingException for a URL that is not http(s).
    TimeStampSource(std::string name, const std::string& url, std::string caFile,
                    const TransferLimits& limits = defaultLimits());

    static TransferLimits defaultLimits();

    /// "rfc3161:" + the authority's name.
    std::string name() const override;
    /// "RFC3161", the authority's name, the token's SHA-256 in hex, its
    /// genTime and the token. Throws AnchorError, its message starting
    /// "Time-stamping authority <name>: ", when the post fails or the answer
    /// is refused.
    sealformat::Anchor anchor(const sealformat::Digest& value, AnchorJournal& journal,
                              AttemptDeadline deadline) override;
    using SourceOfTruth::anchor;
    void cancel() override { poster_.cancel(); }

private:
    std::string name_;
    std::string caFile_;
    HttpPoster poster_;
};

}  // namespace sealserver
