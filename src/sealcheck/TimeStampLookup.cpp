/*
 * Judges a proof by the time-stamp token its anchor carries. The token must first match the hash
 * the seal names; then its verification against the CA file decides the verdict, and the token's
 * own time becomes the attested time.
 */
#include "sealcheck/TimeStampLookup.h"

#include <cctype>
#include <chrono>

#include "sealformat/TimeStampToken.h"

namespace sealcheck {
namespace {

// The checker's reasons are clauses: "the token's imprint ..." without a full stop.
std::string asClause(std::string sentence) {
    // "The token is bad." becomes "the token is bad"; a sentence starting with "OpenSSL" keeps its
    // capital.
    if (!sentence.empty() && sentence.back() == '.') sentence.pop_back();
    if (!sentence.empty() && std::isupper(static_cast<unsigned char>(sentence[0])) &&
        sentence.rfind("OpenSSL", 0) != 0)
        sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
    return sentence;
}

uint64_t systemMillis() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// An empty function is replaced by the system clock, so now_ can be called without a test.
TimeStampLookup::TimeStampLookup(std::filesystem::path caFile, std::function<uint64_t()> nowMillis)
    : caFile_(std::move(caFile)), now_(nowMillis ? std::move(nowMillis) : systemMillis) {}

void TimeStampLookup::check(const sealformat::ParsedProof& proof, ProofResult& result) {
    const sealformat::Anchor& anchor = *proof.anchor;
    if (caFile_.empty()) {
        result.verdict = Verdict::NotChecked;
        result.reason = "no CA certificates of time-stamping authorities were given (--tsa-ca FILE)";
        return;
    }
    const auto& token = anchor.timeStampToken;
    // Compared as text, so the seal must spell the hash exactly as toHex does.
    if (sealformat::toHex(sealformat::sha256(token.data(), token.size())) != anchor.blockChainId) {
        result.verdict = Verdict::Failed;
        result.reason = "the seal names the token " + anchor.blockChainId + " but carries another";
        return;
    }
    try {
        const auto verdict =
            sealformat::verifyTimeStampToken(token, proof.anchoredValue, caFile_.string(), now_());
        if (!verdict.valid) {
            result.verdict = Verdict::Failed;
            result.reason = asClause(verdict.reason);
            return;
        }
        result.verdict = Verdict::Verified;
        result.attestedTimeMs = verdict.info.genTimeMillis;
        // Expiry adds a note and leaves the verdict Verified.
        if (verdict.signerExpiredAt)
            result.note = "the authority's certificate has expired since " +
                          sealformat::utcText(*verdict.signerExpiredAt) + "; the token was valid when issued";
    } catch (const sealformat::TimeStampError& error) {
        // An exception means no judgement was reached, so the proof is not checked; an invalid
        // token, by contrast, has failed above.
        result.verdict = Verdict::NotChecked;
        result.reason = asClause(error.what());
    }
}

}  // namespace sealcheck
