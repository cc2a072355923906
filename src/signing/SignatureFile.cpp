#include "signing/SignatureFile.h"

#include "core/ProcessingException.h"
#include "signing/AtomicFile.h"

namespace SignatureFile {

std::filesystem::path pathFor(const std::filesystem::path& file) {
    std::filesystem::path signatureFile = file;
    signatureFile += kSuffix;
    return signatureFile;
}

void write(const std::filesystem::path& signatureFile, const std::vector<uint8_t>& signature) {
    // Not synced: a lost signature is made again by the next scan.
    if (!AtomicFile::write(signatureFile, signature, AtomicFile::Access::Default, AtomicFile::Durability::Normal))
        throw ProcessingException("Cannot write signature file " + signatureFile.string() + " .");
}

}  // namespace SignatureFile
