#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "sealcheck/AnchorLookup.h"

namespace sealcheck {

/// Checks proofs anchored in a time-stamp token (RFC 3161) by the token
/// alone, without any network: the path must reach the token's imprint, its
/// signature verify, and its signer's chain lead to a CA of `caFile`, each
/// certificate judged at the token's genTime (sealformat::verifyTimeStampToken).
/// The time attested is genTime; an authority certificate that has expired
/// since is a note on a verified proof, not a failure.
class TimeStampLookup : public AnchorLookup {
public:
    /// `caFile` empty: no CA was given, and the proofs are not checked.
    /// `nowMillis` gives the present (tests fix it).
    explicit TimeStampLookup(std::filesystem::path caFile, std::function<uint64_t()> nowMillis = {});

    void check(const sealformat::ParsedProof& proof, ProofResult& result) override;

private:
    std::filesystem::path caFile_;
    std::function<uint64_t()> now_;
};

}  // namespace sealcheck
