#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sealcheck/AnchorLookup.h"
#include "sealcheck/CheckResult.h"

class PublicKey;

namespace sealcheck {

/// Checks one file against its seal without the sealing service: hashes the
/// file, evaluates every proof, and asks the sources of truth about the
/// anchors; checks the signature file with the public key when one is given,
/// and lists the previous seals. Only reads: nothing is written or removed.
class FileCheck {
public:
    /// Neither argument is owned; `publicKey` may be null (signatures are then
    /// reported as not checked).
    FileCheck(AnchorLookup& sources, const PublicKey* publicKey) : sources_(sources), publicKey_(publicKey) {}

    /// `name` is the file, or its ".seal" or ".ssig" companion standing for
    /// it; `sealFile`, when given, replaces the file's own seal (to prove an
    /// old version with a previous seal). Problems with the file or its seal
    /// become a failed result with the reason; nothing is thrown for them.
    FileResult check(const std::string& name,
                     const std::optional<std::filesystem::path>& sealFile = std::nullopt);

private:
    void checkProofs(const std::string& sealText, FileResult& result);
    void checkSignature(const std::filesystem::path& file, FileResult& result);
    void listPreviousSeals(const std::filesystem::path& file, FileResult& result);

    AnchorLookup& sources_;
    const PublicKey* publicKey_;
};

}  // namespace sealcheck
