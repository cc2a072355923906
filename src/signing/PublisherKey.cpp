/*
 * Parses an Ed25519 public key from base64 text and checks detached signatures with it. The object
 * owns a raw key pointer, which moves hand over and the destructor frees; each check makes its own
 * digest context, so concurrent checks share only the key.
 */
#include "signing/PublisherKey.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <utility>

#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "signing/OpenSslHandles.h"

PublisherKey PublisherKey::fromText(const std::string& text) {
    // Built up front because undecodable text and a wrong key structure both throw it.
    const ProcessingException notAKey("The publisher key is not an Ed25519 public key in base64 DER form.");
    std::string base64 = text;
    Util::trim(base64);
    const std::optional<std::vector<uint8_t>> der = CryptUtil::base64DecodeStrict(base64);
    if (!der || der->empty()) throw notAKey;
    const unsigned char* cursor = der->data();
    signing::PkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der->size())));
    ERR_clear_error();
    // Trailing bytes after the structure mean the text is something else.
    if (!key || cursor != der->data() + der->size() || !EVP_PKEY_is_a(key.get(), "ED25519")) throw notAKey;
    // release() passes ownership from the handle to the new object, so the key is freed once.
    return PublisherKey(key.release());
}

// The source is left with null, which EVP_PKEY_free accepts, so it can still be destroyed.
PublisherKey::PublisherKey(PublisherKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

// After the swap `other` holds the old key and frees it in its destructor; assigning an object to
// itself changes nothing.
PublisherKey& PublisherKey::operator=(PublisherKey&& other) noexcept {
    std::swap(key_, other.key_);
    return *this;
}

PublisherKey::~PublisherKey() { EVP_PKEY_free(key_); }

bool PublisherKey::verifies(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) const {
    signing::DigestContextPtr context(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself: no digest is named, and only the
    // one-shot call is allowed.
    if (!context ||
        EVP_DigestVerifyInit_ex(context.get(), nullptr, nullptr, nullptr, nullptr, key_, nullptr) != 1) {
        ERR_clear_error();
        throw ProcessingException("Cannot check the publisher's signature.");
    }
    // Never a null pointer, even for empty input.
    static const unsigned char kNothing = 0;
    const unsigned char* message = data.empty() ? &kNothing : data.data();
    const unsigned char* signatureBytes = signature.empty() ? &kNothing : signature.data();
    const int result =
        EVP_DigestVerify(context.get(), signatureBytes, signature.size(), message, data.size());
    ERR_clear_error();
    // 1 means a match. Zero and negative results, such as for a signature of the wrong length,
    // both count as no match.
    return result == 1;
}
