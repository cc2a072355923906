#include "signing/SignatureFile.h"

#include "core/AtomicFile.h"
#include "core/ProcessingException.h"

namespace SignatureFile {

std::filesystem::path pathFor(const std::filesystem::path& file) {
    std::filesystem::path signatureFile = file;
    signatureFile += kSuffix;
    return signatureFile;
}

void write(const std::filesystem::path& signatureFile, const std::vector<uint8_t>& signature) {
    // Not synced: a lost signature is made again by the next scan.
    if (tryWriteFileAtomically(signatureFile, signature.data(), signature.size(), Durability::Unsynced))
        throw ProcessingException("Cannot write signature file " + signatureFile.string() + " .");
}

}  // namespace SignatureFile
