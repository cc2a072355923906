/*
 * Writes a signer's key pair to disk under names built from a prefix, and turns pasted hexadecimal
 * text into key bytes.
 */
#include "keystore/KeyPairExport.h"

#include "core/Util.h"
#include "signing/KeyFile.h"
#include "signing/Signer.h"

namespace KeyPairExport {

std::vector<std::filesystem::path> fileNames(const std::string& prefix) {
    return {prefix + ".signaturekey.public.der", prefix + ".signaturekey.public.pem",
            prefix + ".signaturekey.private.der"};
}

void exportKeyPair(Signer& signer, const std::filesystem::path& directory, const std::string& prefix) {
    const std::vector<std::filesystem::path> names = fileNames(prefix);
    // The indexes rely on the order in fileNames: 0 and 1 are the public names, 2 the private one.
    // Changing one without the other would put key bytes under the wrong name.
    KeyFile::write(directory / names[0], signer.exportPublicKey(), KeyFile::Secrecy::Public);
    KeyFile::write(directory / names[1], signer.exportPublicKeyAsPEM(), KeyFile::Secrecy::Public);
    KeyFile::write(directory / names[2], signer.exportPrivateKey().first, KeyFile::Secrecy::Private);
}

std::vector<uint8_t> keyFromHexText(std::string text) {
    Util::trim(text);
    return Util::fromHex(text);
}

}  // namespace KeyPairExport
