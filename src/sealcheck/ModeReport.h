#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/DirectoryWalker.h"
#include "sealcheck/CheckResult.h"
#include "sealcheck/SealReading.h"

namespace sealcheck {

/// What --save-evidence or --export-ots did with one proof of a file.
struct ProofOutcome {
    size_t number = 0;
    std::string facts;  // "Ethereum 4, block 12, hash 0x..." or "Local devledger, record 3"
    Verdict verdict = Verdict::Verified;
    std::string text;  // for Verified: what was done ("saved"); else the reason
};

/// What it did with one file: `written` is the companion written, if any.
struct FileOutcome {
    std::string file;
    std::string written;
    Verdict verdict = Verdict::Verified;
    std::string reason;  // a file-level failure
    std::vector<ProofOutcome> proofs;
};

/// One line per file, "F: <what was done or why not>", and an indented line
/// per proof; or, in JSON Lines, {"file","proofs":[{"facts","proof",
/// "reason","status"}],"reason","status","written"}, status "done",
/// "pending", "not checked" or "failed".
void writeOutcome(std::ostream& out, bool json, const FileOutcome& outcome, const std::string& done);

/// Calls `each` for every path that names a file (`walked` null), and for
/// every file below a directory (the scan's walk and file filter) that has a
/// seal, with the walk's entry for it (valid during the call). A directory
/// that cannot be read raises ProcessingException.
void forEachSealedFile(const std::vector<std::string>& paths,
                       const std::function<void(const std::string& file, const WalkEntry* walked)>& each);

/// The file's present SHA-256 and its seal, read for --save-evidence and
/// --export-ots: sets `outcome` failed (and returns false) when the file
/// is missing, cannot be read, has no seal, a malformed one, or changed.
bool readSealedFile(const std::string& file, FileOutcome& outcome, std::string& sha256, ReadSeal& seal);

/// "Ethereum 4, transaction 0x..." / "Local devledger, record <hash>": a
/// proof as its seal names it.
std::string namedAnchor(const sealformat::ParsedProof& proof);

}  // namespace sealcheck
