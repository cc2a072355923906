#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/FileDescriptor.h"
#include "engine/DirectoryWalker.h"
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
    /// The same for a regular file that a walk is visiting (see
    /// forEachSealedFile), with the same result as check(entry.path): its
    /// companions are looked for in the listing the walk read, and opened by
    /// name in the entry's open directory. That spares some ten lookups of
    /// the whole path per file, half the time of an offline check.
    FileResult check(const WalkEntry& entry);

private:
    struct Site;

    // From the seal on: `size` is the file's as just queried, `file` its open
    // descriptor when the walk opened it (else it is opened here).
    void checkSealed(const Site& site, const std::string& sealName, bool ownSeal, FileDescriptor file,
                     off_t size, FileResult& result);
    void checkProofs(const Site& site, const std::string& sealText, FileResult& result);
    void checkSignature(const Site& site, FileResult& result);
    void listPreviousSeals(const Site& site, FileResult& result);

    AnchorLookup& sources_;
    const PublicKey* publicKey_;
    std::string sealText_;  // the last seal read, its storage kept
};

}  // namespace sealcheck
