#pragma once

#include <filesystem>
#include <string>
#include <vector>

class Signer;

/// The signing key pair as three files, named after the application:
/// <prefix>.signaturekey.public.der (SubjectPublicKeyInfo),
/// <prefix>.signaturekey.public.pem (the same, PEM) and
/// <prefix>.signaturekey.private.der (ECPrivateKey, readable by the owner
/// only from its creation on).
namespace KeyPairExport {

/// The three file names for `prefix`, in the order above.
std::vector<std::filesystem::path> fileNames(const std::string& prefix);

/// Writes the three files into `directory`, each replaced atomically, in the
/// order above. Throws ProcessingException "Cannot write key file <path> ."
/// for the first that cannot be written; files written before it stay.
void exportKeyPair(Signer& signer, const std::filesystem::path& directory, const std::string& prefix);

/// The bytes of a private key pasted as hexadecimal text: white space at
/// both ends is ignored. Throws the hex decoder's ProcessingException.
std::vector<uint8_t> keyFromHexText(std::string text);

}  // namespace KeyPairExport
