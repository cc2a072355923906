#include <sys/stat.h>

#include <system_error>

#include "core/AtomicFile.h"
#include "core/PrintableName.h"
#include "core/ProcessingException.h"
#include "engine/FilesystemScanner.h"
#include "engine/PassedOverFiles.h"
#include "engine/SealFiles.h"
#include "engine/StableHash.h"

namespace {

// The file still is what its hash was confirmed for.
bool unchangedSince(const FileToSeal& file, const FileStatus& confirmed) {
    struct stat info;
    return ::stat(file.path.c_str(), &info) == 0 && FileStatus::of(info) == confirmed;
}

}  // namespace

void FilesystemScanner::updateSeal(FileToSeal& file, const nlohmann::json& seal) {
    updateSeals({{&file, &seal}});
}

void FilesystemScanner::updateSeals(const std::vector<std::pair<FileToSeal*, const nlohmann::json*>>& updates,
                                    const std::vector<FileStatus>* confirmed, PassedOverFiles* problems) {
    // Within a scan a seal that cannot be stored is one file's problem;
    // updateSeal on its own reports it to its caller.
    // Called inside a handler: `throw;` rethrows the error being handled.
    auto problem = [problems](const FileToSeal& file, const std::exception& error) {
        if (problems == nullptr) throw;
        problems->add(file.path, error);
    };
    // Every seal is judged before its file is written: a malformed seal must
    // not land in a seal file, where the next scan would take it for sealed.
    std::vector<FileToSeal*> written;
    std::vector<bool> complete;
    std::vector<std::filesystem::path> sealFiles;
    written.reserve(updates.size());
    complete.reserve(updates.size());
    sealFiles.reserve(updates.size());
    for (size_t i = 0; i < updates.size(); ++i) {
        FileToSeal& file = *updates[i].first;
        const nlohmann::json& seal = *updates[i].second;
        // Changed since its hash was confirmed: the next scan registers it.
        if (confirmed != nullptr && !unchangedSince(file, (*confirmed)[i])) continue;
        try {
            const bool isComplete = SealFiles::isComplete(seal, "the answer for " + quotedPath(file.path));
            file.seal = seal;
            writeFileAtomically(file.sealFile, SealFiles::toText(seal), Durability::Unsynced);
            written.push_back(&file);
            complete.push_back(isComplete);
            sealFiles.push_back(file.sealFile);
        } catch (const ProcessingException& error) {
            problem(file, error);
        }
    }
    // The state file is the only way back to a seal: it goes only once the
    // seal is on disk. One flush for the whole batch instead of one per file.
    syncFileSystemsOf(sealFiles);
    for (size_t i = 0; i < written.size(); ++i) {
        FileToSeal& file = *written[i];
        try {
            if (complete[i]) {
                std::filesystem::remove(file.stateFile);
                ui.setValidityStatus(file.path, UIInterface::ValidityStatus::Valid);
            } else {
                SealFiles::writeStateFile(file);
            }
        } catch (const ProcessingException& error) {
            problem(file, error);
        } catch (const std::system_error& error) {
            problem(file, error);
        }
    }
}
