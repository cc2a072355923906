/*
 * Has an authority stamp one value: anchor() builds a request with a nonce, posts it, has the
 * answer checked against the same value and nonce, and returns the token as an Anchor. A failed
 * post and a refused answer both leave as AnchorError, which stands for an attempt that can be
 * repeated.
 */
#include "sealserver/TimeStampSource.h"

#include "client/PeerText.h"
#include "sealformat/TimeStampToken.h"
#include "sealserver/ServerConfig.h"

namespace sealserver {

TransferLimits TimeStampSource::defaultLimits() {
    TransferLimits limits;
    limits.maxBodyBytes = kMaxAnswerBytes;
    limits.deadline = kCallDeadline;
    return limits;
}

TimeStampSource::TimeStampSource(std::string name, const std::string& url, std::string caFile,
                                 const TransferLimits& limits)
    : name_(std::move(name)), caFile_(std::move(caFile)), poster_(url, "time-stamping authority", limits) {}

std::string TimeStampSource::name() const { return std::string(kTimeStampSource) + ":" + name_; }

sealformat::Anchor TimeStampSource::anchor(const sealformat::Digest& value, AnchorJournal&,
                                           AttemptDeadline deadline) {
    const std::string prefix = "Time-stamping authority " + name_ + ": ";
    try {
        // Drawn anew for each attempt and given to both the request and the check, so that an
        // answer to an earlier request does not pass for this one.
        const uint64_t nonce = sealformat::randomNonce();
        const auto answer =
            poster_.post("application/timestamp-query", sealformat::timeStampRequest(value, nonce), deadline);
        const auto token = sealformat::acceptTimeStampResponse(answer, value, nonce, caFile_);
        const auto id = sealformat::sha256(token.token.data(), token.token.size());
        return {sealformat::kTimeStampGeneralName, name_, sealformat::toHex(id), token.genTimeMillis,
                token.token};
    } catch (const sealformat::TimeStampError& error) {
        throw AnchorError(prefix + error.what());
    } catch (const ProcessingException& error) {
        throw AnchorError(prefix + PeerText::excerpt(error.what(), 2 * PeerText::kExcerptBytes));
    }
}

}  // namespace sealserver
