#include <system_error>

#include "engine/FilesystemScanner.h"
#include "engine/SealFiles.h"

void FilesystemScanner::updateSeal(FileToSeal& file, const nlohmann::json& seal) {
    // Judged before anything is written: a malformed seal must not land in
    // the seal file, where the next scan would take it for an up-to-date seal.
    const bool complete = SealFiles::isComplete(seal, "the answer for " + file.path.string());
    file.seal = seal;
    SealFiles::writeSealFile(file.sealFile, seal);
    if (complete) {
        std::filesystem::remove(file.stateFile);
        ui.setValidityStatus(file.path, UIInterface::ValidityStatus::Valid);
    } else {
        SealFiles::writeStateFile(file);
    }
}
