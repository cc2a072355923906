// FilesystemScanner::archiveSeals and discardSeals: whole-directory
// operations on the companion files.

#include "core/PrintableName.h"
#include "core/ProcessingException.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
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
    // Until commit() the archive lies under a temporary name ending in
    // ".seal", so that no scan takes it for a file to seal; an error or a
    // stop drops it and leaves any earlier archive as it was.
    ZipWriter zip(directory / CompanionFiles::kSealArchiveName, CompanionFiles::kSealArchiveTemporaryEnding);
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
    if (complete) zip.commit();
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
