#include "signing/KeyFile.h"

#include "core/ProcessingException.h"
#include "signing/AtomicFile.h"

namespace KeyFile {

void write(const std::filesystem::path& file, const std::vector<uint8_t>& keyBytes, Secrecy secrecy) {
    const AtomicFile::Access access =
        secrecy == Secrecy::Private ? AtomicFile::Access::OwnerOnly : AtomicFile::Access::Default;
    // Keys cannot be made again: they must be on disk before the name is.
    if (!AtomicFile::write(file, keyBytes, access, AtomicFile::Durability::Synced))
        throw ProcessingException("Cannot write key file " + file.string() + " .");
}

}  // namespace KeyFile
