#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "sealformat/Seal.h"

namespace sealcheck {

/// An individual seal read for checking.
struct ReadSeal {
    std::vector<sealformat::ParsedProof> proofs;  // at least one, all from the same document hash
    bool complete = false;                        // every proof anchored
};

/// How much of a seal parsing works out.
enum class SealEvaluation {
    Proofs,  // every proof's anchoredValue is evaluated from its operations
    Shape,   // the format is checked whole, but only completeness, the document
             // hash and the anchors are sure to be kept: path, declaredAnchor and
             // anchoredValue may be left unset
};

/// Parses seal text for checking. A proof whose operations do not reach its
/// ANCHOR_SHA256 value is kept (the checker fails it); everything else that
/// breaks the format throws ProcessingException "The seal file <origin> is
/// malformed: <where and which member>." A seal without proofs, or whose
/// proofs start from different document hashes, is malformed too. Whether a
/// seal is malformed does not depend on `evaluation`.
ReadSeal parseSealText(std::string_view text, const std::string& origin,
                       SealEvaluation evaluation = SealEvaluation::Proofs);

/// Seal files are small; a larger one is refused instead of being read whole.
inline constexpr size_t kMaxSealBytes = 64u << 20;

/// Reads the seal file `name`, relative to the open directory `directoryFd`
/// (AT_FDCWD: relative to the working directory), into `text`. Throws
/// ProcessingException naming `shownAs` when it cannot be read or is larger
/// than kMaxSealBytes.
void readSealText(int directoryFd, const std::string& name, const std::string& shownAs, std::string& text);

/// The same for a seal file already open as `fd` (not closed here) whose
/// size `sizeHint` was just queried: a regular file is then read with one
/// call in the usual case.
void readSealText(int fd, size_t sizeHint, const std::string& shownAs, std::string& text);

/// Reads and parses `sealFile`. Throws ProcessingException naming the file
/// when it cannot be read, and as parseSealText.
ReadSeal readSealFile(const std::filesystem::path& sealFile);

}  // namespace sealcheck
