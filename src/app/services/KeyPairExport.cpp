/*
 * Writes a signer's key pair as three files and turns hex text into key bytes. All three encodings
 * are obtained before the first write, so a signer that throws leaves the directory untouched. The
 * files are then written one after another, and a failed write can leave the earlier ones in
 * place.
 */
#include "app/services/KeyPairExport.h"

#include "core/AtomicFile.h"
#include "core/Util.h"
#include "signing/Signer.h"

namespace KeyPairExport {

// exportKeyPair picks these names by index, so their order must match its writes.
std::vector<std::filesystem::path> fileNames(const std::string& prefix) {
    return {prefix + ".signaturekey.public.der", prefix + ".signaturekey.public.pem",
            prefix + ".signaturekey.private.der"};
}

void exportKeyPair(Signer& signer, const std::filesystem::path& directory, const std::string& prefix) {
    const std::vector<std::filesystem::path> names = fileNames(prefix);
    const std::vector<uint8_t> publicDer = signer.exportPublicKey();
    const std::vector<uint8_t> publicPem = signer.exportPublicKeyAsPEM();
    const std::vector<uint8_t> privateDer = signer.exportPrivateKey().first;
    writeFileAtomically(directory / names[0], publicDer.data(), publicDer.size(), Durability::Synced);
    writeFileAtomically(directory / names[1], publicPem.data(), publicPem.size(), Durability::Synced);
    writeFileAtomically(directory / names[2], privateDer.data(), privateDer.size(), Durability::Synced,
                        FileAccess::OwnerOnly);
}

std::vector<uint8_t> keyFromHexText(std::string text) {
    // The parameter is a copy, so trimming it in place does not alter the caller's text.
    Util::trim(text);
    return Util::fromHex(text);
}

}  // namespace KeyPairExport
