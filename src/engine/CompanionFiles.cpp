/*
 * Builds the names of a file's companions, queries times and existence, and recognises temporaries
 * that a writer left behind. The name functions work on text alone, without touching the disk. For
 * cleanup, removeIfLeftover filters the walk's entry cheaply, isLeftoverTemporary judges the name
 * and looks for an owner, and only then is the entry unlinked.
 */
#include "engine/CompanionFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/AtomicFile.h"
#include "core/Util.h"
#include "engine/DirectoryWalker.h"

namespace fs = std::filesystem;

namespace CompanionFiles {

namespace {

constexpr std::array<std::string_view, 4> kCompanionExtensions = {".seal", ".sealstate", ".ssig",
                                                                  ".sealevidence"};

}  // namespace

fs::path stateFileOf(const fs::path& file) {
    std::string name = "." + file.filename().string() + ".sealstate";
    if (!file.has_parent_path()) return fs::path(name);
    return file.parent_path() / name;
}

std::string stateFileTextOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return "." + file + ".sealstate";
    std::string state;
    // 11 is the added dot plus the ten characters of ".sealstate". For "a/b.txt" the slash is at
    // 1, giving "a/" + "." + "b.txt" + ".sealstate".
    state.reserve(file.size() + 11);
    state.append(file, 0, slash + 1).append(".").append(file, slash + 1).append(".sealstate");
    return state;
}

fs::path sealFileOf(const fs::path& file) { return fs::path(file.native() + ".seal"); }

fs::path signatureFileOf(const fs::path& file) { return fs::path(file.native() + ".ssig"); }

fs::path previousSealOf(const fs::path& file, unsigned number) {
    return fs::path(file.native() + ".previous." + std::to_string(number) + ".seal");
}

std::optional<timespec> modificationTime(const fs::path& file) { return modificationTimeOf(file.native()); }

std::optional<timespec> modificationTimeOf(const std::string& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) return info.st_mtim;
    // ENOTDIR means that a parent in the path is not a directory, so nothing can be there either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw fs::filesystem_error("Cannot query the status of the file", file,
                               std::error_code(errno, std::generic_category()));
}

bool entryExists(const fs::path& file) {
    struct stat info;
    // lstat looks at the link itself, so a dangling link counts as an entry.
    if (::lstat(file.c_str(), &info) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw fs::filesystem_error("Cannot query the status of the file", file,
                               std::error_code(errno, std::generic_category()));
}

bool isEarlier(const timespec& a, const timespec& b) {
    // Nanoseconds matter only within the same second: 5 s 900 ns is earlier than 6 s 0 ns.
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool isLeftoverTemporary(const fs::path& file) {
    const std::string name = file.filename().string();
    const std::optional<AtomicTemporaryName> parts = parseAtomicTemporaryName(name);
    if (!parts) return false;
    const std::string& ending = parts->ending;
    if (std::find(kCompanionExtensions.begin(), kCompanionExtensions.end(), ending) ==
        kCompanionExtensions.end())
        return false;
    // Names of earlier versions carry the target: a companion, or the archive.
    const bool archive = parts->target == kSealArchiveName && ending == kSealArchiveTemporaryEnding;
    // A name that carries a target must repeat the target's ending: target "a.seal" fits ending
    // ".seal", but "a.txt" does not.
    if (!parts->target.empty() && !archive && !Util::endsWith(parts->target, ending)) return false;
    // A real companion of a file with such a name is not ours to remove.
    std::string owner = name.substr(0, name.size() - ending.size());
    // A state file's name has a dot before its owner's: ".F.sealstate" is cut to ".F" above and to
    // "F" here.
    if (ending == ".sealstate") owner = owner.substr(1);
    return !entryExists(file.parent_path() / owner);
}

void removeIfLeftover(const WalkEntry& entry) {
    // Dismisses other entries before any name is parsed or the disk is asked.
    if (!entry.regularFile || entry.name.empty() || entry.name[0] != '.') return;
    // Unlinks relative to the walk's open directory, so the name must be NUL-terminated.
    if (isLeftoverTemporary(entry.path)) ::unlinkat(entry.directoryFd, entry.name.data(), 0);
}

}  // namespace CompanionFiles
