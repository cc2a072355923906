/*
 * Loads a public key from a file or from bytes, trying DER first and PEM second, and hands
 * signature checks on to Signer. The resulting object owns the OpenSSL key.
 */
#include "signing/PublicKey.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "signing/Signer.h"

// Defined here because the header only declares EVP_PKEY and does not include OpenSSL.
void PublicKey::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

PublicKey PublicKey::fromFile(const std::filesystem::path& file) {
    std::vector<uint8_t> bytes;
    try {
        bytes = Util::readFileAsBinary(file);
    } catch (const ProcessingException&) {
        throw ProcessingException("Cannot read the public key file " + file.string() + " .");
    }
    return fromBytes(bytes, file.string());
}

PublicKey PublicKey::fromBytes(const std::vector<uint8_t>& bytes, const std::string& origin) {
    EVP_PKEY* key = nullptr;
    if (!bytes.empty()) {
        const unsigned char* cursor = bytes.data();
        // d2i_PUBKEY moves `cursor` past what it parsed and leaves `bytes` alone, which makes the
        // comparison below possible.
        key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(bytes.size()));
        // DER must be the whole file: trailing bytes mean it is something else.
        if (key != nullptr && cursor != bytes.data() + bytes.size()) {
            EVP_PKEY_free(key);
            key = nullptr;
        }
        if (key == nullptr) {
            // The BIO reads straight from `bytes` without copying, so it must be freed before they
            // go.
            BIO* memory = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
            if (memory != nullptr) key = PEM_read_bio_PUBKEY(memory, nullptr, nullptr, nullptr);
            BIO_free(memory);
        }
    }
    // A failed DER attempt leaves entries in the thread's OpenSSL error queue even when PEM then
    // succeeds; later calls must not find them.
    ERR_clear_error();
    if (key == nullptr)
        throw ProcessingException("The file " + origin + " holds no public key in PEM or DER form.");
    return PublicKey(key);
}

bool PublicKey::verify(std::istream& data, const std::vector<uint8_t>& signature) const {
    return Signer::verifyWithKey(key_.get(), data, signature);
}
