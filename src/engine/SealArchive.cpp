// FilesystemScanner::archiveSeals and discardSeals: whole-directory
// operations on the companion files.

#include <cstdio>
#include <random>
#include <system_error>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "engine/PathQuoting.h"
#include "engine/ZipWriter.h"

namespace fs = std::filesystem;

namespace {

constexpr char kArchiveName[] = "sealarchive.zip";
constexpr char kEntryRoot[] = "sealarchive/";
// The archive is built under ".sealarchive.zip.~<12 hex digits>.tmp.seal":
// hidden, and ending in ".seal" so that no scan takes it for a file to seal.
constexpr char kTemporaryPrefix[] = ".sealarchive.zip.~";
constexpr char kTemporarySuffix[] = ".tmp.seal";
constexpr size_t kRandomDigits = 12;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

fs::path temporaryArchiveName(const fs::path& directory) {
    static const char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::string name = kTemporaryPrefix;
    for (size_t i = 0; i < kRandomDigits; ++i) name += kHex[device() % 16];
    return directory / (name + kTemporarySuffix);
}

// An archive that an interrupted archiveSeals left behind.
bool isArchiveLeftover(const fs::path& file) {
    const std::string name = file.filename().string();
    const std::string prefix = kTemporaryPrefix;
    const std::string suffix = kTemporarySuffix;
    if (name.size() != prefix.size() + kRandomDigits + suffix.size()) return false;
    if (!Util::startsWith(name, prefix) || !Util::endsWith(name, suffix)) return false;
    for (size_t i = prefix.size(); i < prefix.size() + kRandomDigits; ++i)
        if (!isLowerHex(name[i])) return false;
    // Not the seal of a real file that happens to carry such a name.
    return !CompanionFiles::entryExists(file.parent_path() / name.substr(0, name.size() - 5));
}

// "sealarchive/" and the companion's path without its root. Paths that climb
// with ".." are made absolute first, so that no entry can point outside the
// folder it is extracted into.
std::string entryNameFor(const fs::path& companion) {
    fs::path normal = companion.lexically_normal();
    for (const fs::path& part : normal) {
        if (part == "..") {
            normal = fs::absolute(companion).lexically_normal();
            break;
        }
    }
    return kEntryRoot + normal.relative_path().generic_string();
}

// Temporary companions and archives of runs that were killed mid-write.
void removeLeftovers(const fs::path& directory) {
    for (auto it = fs::recursive_directory_iterator(directory); it != fs::recursive_directory_iterator();
         ++it) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        const fs::path& file = it->path();
        if (CompanionFiles::isLeftoverTemporary(file) || isArchiveLeftover(file)) fs::remove(file);
    }
}

}  // namespace

void FilesystemScanner::archiveSeals(const fs::path& directory) {
    const fs::path archive = directory / kArchiveName;
    const fs::path temporary = temporaryArchiveName(directory);
    {
        // The writer removes the temporary unless it is closed successfully,
        // so an error or a stop leaves any earlier archive as it was.
        ZipWriter zip(temporary);
        // The walk's own answer: once it has released the scanner, the stop
        // request may already be withdrawn by the one who made it.
        const bool complete = forEachFile(directory, [&](const fs::path& file, bool isCompanion) {
            if (!isCompanion) return;
            // Companions are regular files; a link could pull any file of the
            // system into the archive, so links and devices are left out.
            if (!fs::is_regular_file(fs::symlink_status(file))) return;
            const int code = zip.addFile(file, entryNameFor(file));
            if (code != 0)
                throw ProcessingException("Cannot add file " + quotedPath(file) + " to zip. Error code was " +
                                          std::to_string(code) + ".");
        });
        if (!complete) return;
        zip.close();
    }
    if (std::rename(temporary.c_str(), archive.c_str()) != 0) {
        const std::error_code error(errno, std::generic_category());
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw ProcessingException("Cannot move the seal archive into place as " + quotedPath(archive) + ": " +
                                  error.message() + ".");
    }
}

void FilesystemScanner::discardSeals(const fs::path& directory) {
    const bool complete = forEachFile(directory, [&](const fs::path& file, bool isCompanion) {
        if (!isCompanion) {
            ui.setValidityStatus(file, UIInterface::ValidityStatus::Unknown);
            return;
        }
        fs::remove(file);  // gone already is fine; other errors end the walk
    });
    if (!complete) return;
    removeLeftovers(directory);
}
