#pragma once

#include <cstdint>
#include <string>
#include <vector>

// OpenSSL's opaque key type, declared the way OpenSSL declares it so that
// this header does not pull in OpenSSL.
typedef struct evp_pkey_st EVP_PKEY;

/// The Ed25519 public key of a software publisher, which checks the detached
/// signatures published beside its release packages. Immutable once made;
/// verifies() may run on several threads at once. Move-only.
class PublisherKey {
public:
    /// Reads the key from its text form: the base64 of its DER
    /// SubjectPublicKeyInfo, which is the one line between "-----BEGIN PUBLIC
    /// KEY-----" and "-----END PUBLIC KEY-----" of its PEM file. Blanks and
    /// line breaks around it are ignored. Throws ProcessingException "The
    /// publisher key is not an Ed25519 public key in base64 DER form." for
    /// any other text, other key types included.
    static PublisherKey fromText(const std::string& text);

    PublisherKey(PublisherKey&& other) noexcept;
    PublisherKey& operator=(PublisherKey&& other) noexcept;
    ~PublisherKey();

    /// True when `signature` (64 bytes) is the publisher's Ed25519 signature
    /// of exactly `data`; false for every other signature, of any length.
    /// Never throws for a bad signature: only when the crypto library cannot
    /// run a check at all ("Cannot check the publisher's signature.").
    bool verifies(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) const;

private:
    explicit PublisherKey(EVP_PKEY* key) : key_(key) {}
    EVP_PKEY* key_;
};
