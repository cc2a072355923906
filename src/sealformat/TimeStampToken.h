#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sealformat/Digest.h"

namespace sealformat {

/// BLOCKCHAIN general name of a proof anchored in an RFC 3161 time-stamp
/// token; its instance name is the authority's name.
inline constexpr const char* kTimeStampGeneralName = "RFC3161";
/// The BLOCKCHAIN member holding such a proof's token (DER, base64).
inline constexpr const char* kTimeStampTokenMember = "timeStampToken";

/// A time-stamping answer or token that cannot be used; what() is one
/// English sentence naming what is wrong. OpenSSL's TS API stays inside
/// TimeStampToken.cpp.
class TimeStampError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// What a token says, read without checking it.
struct TimeStampTokenInfo {
    std::vector<uint8_t> token;  // the DER ContentInfo (what `openssl ts -token_in` reads)
    uint64_t genTimeMillis = 0;  // milliseconds since the epoch
    std::string genTimeText;     // the GeneralizedTime as written, e.g. "20260101120000Z"
    std::string serialHex;
    std::optional<Digest> imprint;  // nullopt when the imprint is not SHA-256
    std::string signer;             // the signer certificate's subject, one line; empty when absent
};

/// A DER TimeStampReq (RFC 3161) for the SHA-256 `imprint` with `nonce`,
/// asking for the signer's certificate in the answer.
std::vector<uint8_t> timeStampRequest(const Digest& imprint, uint64_t nonce);
/// 64 random bits from the system's generator, never 0.
uint64_t randomNonce();

/// Checks an authority's DER TimeStampResp to timeStampRequest(imprint,
/// nonce) before it is kept: status granted (with or without
/// modifications), the imprint and nonce as sent, a signature that verifies
/// with the signer's certificate, which carries the critical time-stamping
/// extended key usage and, with `caFile` (PEM, may be empty for none), leads
/// to one of its certificates. Returns the token. Throws TimeStampError.
TimeStampTokenInfo acceptTimeStampResponse(const std::vector<uint8_t>& response, const Digest& imprint,
                                           uint64_t nonce, const std::string& caFile);

/// The token's details, unchecked. Throws TimeStampError for bytes that are
/// no time-stamp token.
TimeStampTokenInfo readTimeStampToken(const std::vector<uint8_t>& token);

/// The outcome of checking a token offline.
struct TimeStampVerdict {
    bool valid = false;
    std::string reason;  // why not, one sentence, when !valid
    TimeStampTokenInfo info;
    /// When valid and the signer's certificate has expired since genTime: its end, ms since the epoch.
    std::optional<uint64_t> signerExpiredAt;
};

/// Checks `token` without any network: its imprint is `imprint`, its
/// signature verifies, the signer's certificate carries the critical
/// time-stamping usage and its chain leads to a certificate of `caFile`
/// (PEM), every certificate checked at the token's genTime rather than now.
/// A certificate that expired after genTime leaves the token valid
/// (signerExpiredAt says since when). Throws TimeStampError only when the
/// CA file cannot be read; a bad token is a verdict.
TimeStampVerdict verifyTimeStampToken(const std::vector<uint8_t>& token, const Digest& imprint,
                                      const std::string& caFile, uint64_t nowMillis);

/// "2026-01-01 12:00:00 UTC" for milliseconds since the epoch.
std::string utcText(uint64_t millis);

}  // namespace sealformat
