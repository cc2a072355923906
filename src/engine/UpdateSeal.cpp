#include <system_error>

#include "core/AtomicFile.h"
#include "engine/FilesystemScanner.h"
#include "engine/SealFiles.h"

void FilesystemScanner::updateSeal(FileToSeal& file, const nlohmann::json& seal) { updateSeals({{&file, &seal}}); }

void FilesystemScanner::updateSeals(const std::vector<std::pair<FileToSeal*, const nlohmann::json*>>& updates) {
    // Every seal is judged before its file is written: a malformed seal must
    // not land in a seal file, where the next scan would take it for sealed.
    std::vector<bool> complete;
    std::vector<std::filesystem::path> written;
    complete.reserve(updates.size());
    written.reserve(updates.size());
    for (const auto& [file, seal] : updates) {
        complete.push_back(SealFiles::isComplete(*seal, "the answer for " + file->path.string()));
        file->seal = *seal;
        writeFileAtomically(file->sealFile, SealFiles::toText(*seal), Durability::Unsynced);
        written.push_back(file->sealFile);
    }
    // The state file is the only way back to a seal: it goes only once the
    // seal is on disk. One flush for the whole batch instead of one per file.
    syncFileSystemsOf(written);
    for (size_t i = 0; i < updates.size(); ++i) {
        FileToSeal& file = *updates[i].first;
        if (complete[i]) {
            std::filesystem::remove(file.stateFile);
            ui.setValidityStatus(file.path, UIInterface::ValidityStatus::Valid);
        } else {
            SealFiles::writeStateFile(file);
        }
    }
}
