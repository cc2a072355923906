#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WalkEntry;

/// Names and file-system queries for the companion files of a sealed file F:
/// F.seal, the hidden .<name>.sealstate beside F, F.ssig and F.previous.<n>.seal.
namespace CompanionFiles {

/// D/.N.sealstate for D/N; .N.sealstate when F has no directory part.
std::filesystem::path stateFileOf(const std::filesystem::path& file);
std::filesystem::path sealFileOf(const std::filesystem::path& file);
std::filesystem::path signatureFileOf(const std::filesystem::path& file);
/// F.previous.<number>.seal
std::filesystem::path previousSealOf(const std::filesystem::path& file, unsigned number);

/// Modification time of `file` (following links), or nullopt when nothing
/// is there. Other failures raise std::filesystem::filesystem_error. No
/// exception on the common "missing" path: the scan calls this per file.
std::optional<timespec> modificationTime(const std::filesystem::path& file);
/// The same for a plain path text: no path object is built on the hot path.
std::optional<timespec> modificationTimeOf(const std::string& file);

/// stateFileOf as text, for a path text with or without a directory part.
std::string stateFileTextOf(const std::string& file);

/// True when an entry of any kind (a dangling link included) has this name.
bool entryExists(const std::filesystem::path& file);

/// Strictly earlier, to the nanosecond.
bool isEarlier(const timespec& a, const timespec& b);

/// The names of the files the companion `name` may belong to, among names
/// to be sealed: F for F.seal, .F.sealstate, F.ssig and F.sealevidence; for
/// F.previous.<n>.seal both F.previous.<n> and F. Empty for any other name
/// and for the atomic writer's temporaries.
std::vector<std::string_view> ownersOfCompanion(std::string_view name);

/// True for "F.previous.<n>.seal" (n a decimal number, F not empty): a seal
/// of an earlier version, kept on purpose.
bool isPreviousSealName(std::string_view name);

/// True when the walk stands on a regular file that is a companion none of
/// whose files the directory lists: its file was deleted or renamed. An
/// entry of any kind under the file's name (a folder, a link) counts as the
/// file. Asks only the directory's listing.
bool isOrphanedCompanion(const WalkEntry& entry);

/// isOrphanedCompanion for a seal F.seal, not a previous seal: the seal of a
/// file that is gone, as reports show it.
bool isOrphanedSeal(const WalkEntry& entry);

/// The seal archive inside a sealed directory, and the ending of the name it
/// has while being written: a ".seal" ending keeps scans from sealing it.
inline constexpr const char* kSealArchiveName = "sealarchive.zip";
inline constexpr const char* kSealArchiveTemporaryEnding = ".seal";

/// True for a temporary companion or seal archive that a crashed writer left
/// behind (an AtomicFile's temporary, see atomicTemporaryNameFor, whose name
/// ends like the companion it stands for), and not for the real companion of
/// an existing file that happens to look like one.
bool isLeftoverTemporary(const std::filesystem::path& file);

/// Removes the entry the walk stands on when it is such a leftover. Called
/// under the directory's lock only: unlocked, it could take another scan's
/// temporary in mid-write for a leftover.
void removeIfLeftover(const WalkEntry& entry);

}  // namespace CompanionFiles
