#pragma once

#include <filesystem>
#include <functional>

#include "sealcheck/CheckResult.h"

namespace sealcheck {

/// Whether the tree report hashes the files it finds sealed.
enum class ContentCheck {
    Times,  // the scan's own rule: a file newer than its seal has changed
    Hash,   // also compare each sealed file's SHA-256 with its seal's
};

/// Reports the state of every file to be sealed below `root`, with the
/// scan's walk and file filter, and returns the totals:
///   sealed    a complete seal at least as new as the file (and, with
///             ContentCheck::Hash, for the file's present content);
///   pending   an incomplete seal, or a state file at least as new as the file;
///   unsealed  neither seal nor state file;
///   changed   the file is newer than its seal or state file, or (Hash) its
///             content differs from what the seal is for;
///   seal malformed  the fresh seal cannot be read or breaks the format;
///   orphaned seal   a seal F.seal (not a previous seal) with nothing named F
///             beside it: reported for F, with the times its sources of
///             truth anchored it (or, not anchored, when it was written);
///             counted apart from the files.
/// Reads only: no companion is written, removed or renamed, and no service is
/// asked. `report` is called once per file, in walk order, on the calling
/// thread. A directory that cannot be read raises
/// std::filesystem::filesystem_error.
TreeTotals reportTree(const std::filesystem::path& root, ContentCheck content,
                      const std::function<void(const TreeEntry&)>& report);

}  // namespace sealcheck
