#include "signing/KeyFile.h"

#include "core/AtomicFile.h"
#include "core/ProcessingException.h"

namespace KeyFile {

void write(const std::filesystem::path& file, const std::vector<uint8_t>& keyBytes, Secrecy secrecy) {
    const FileAccess access = secrecy == Secrecy::Private ? FileAccess::OwnerOnly : FileAccess::Default;
    // Keys cannot be made again: they must be on disk before the name is.
    if (tryWriteFileAtomically(file, keyBytes.data(), keyBytes.size(), Durability::Synced, access))
        throw ProcessingException("Cannot write key file " + file.string() + " .");
}

}  // namespace KeyFile
