// FilesystemScanner::archiveSeals and discardSeals: whole-directory
// operations on the companion files.

#include <string>
#include <utility>
#include <vector>

#include "core/ProcessingException.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "engine/PathQuoting.h"
#include "engine/ZipWriter.h"

namespace fs = std::filesystem;

namespace {

constexpr char kEntryRoot[] = "sealarchive/";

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

}  // namespace

void FilesystemScanner::archiveSeals(const fs::path& directory) {
    // Companions are regular files; a link could pull any file of the
    // system into the archive, so links and devices are left out.
    std::vector<std::pair<fs::path, std::string>> entries;
    auto gather = [&](const fs::path& file, bool isCompanion) {
        if (isCompanion && fs::is_regular_file(fs::symlink_status(file)))
            entries.emplace_back(file, entryNameFor(file));
    };
    // Written under the walk's lock: a scan of a tree around this one takes
    // an archive's temporary for a killed run's. Until commit() the archive
    // lies under a temporary name ending in ".seal", so that no scan takes
    // it for a file to seal; an error or a stop drops it and leaves any
    // earlier archive as it was.
    auto write = [&] {
        ZipWriter zip(directory / CompanionFiles::kSealArchiveName,
                      CompanionFiles::kSealArchiveTemporaryEnding);
        for (const auto& [file, entryName] : entries) {
            const int code = zip.addFile(file, entryName);
            if (code != 0)
                throw ProcessingException("Cannot add file " + quotedPath(file) + " to zip. Error code was " +
                                          std::to_string(code) + ".");
        }
        zip.commit();
    };
    walkFiles(directory, gather, {}, write);
}

void FilesystemScanner::discardSeals(const fs::path& directory) {
    walkFiles(
        directory,
        [&](const fs::path& file, bool isCompanion) {
            if (!isCompanion) {
                ui.setValidityStatus(file, UIInterface::ValidityStatus::Unknown);
                return;
            }
            fs::remove(file);  // gone already is fine; other errors end the walk
        },
        // Temporary companions and archives of runs killed mid-write.
        CompanionFiles::removeIfLeftover);
}
