#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

/// A public key on its own, as the preferences export it (PEM "PUBLIC KEY" or
/// SubjectPublicKeyInfo DER), for checking signature files without the
/// private key.
class PublicKey {
public:
    /// Reads `file`. Throws ProcessingException "Cannot read the public key
    /// file <path> ." or "The file <path> holds no public key in PEM or DER
    /// form." for anything else, a private key included.
    static PublicKey fromFile(const std::filesystem::path& file);
    /// The same for key bytes; `origin` names them in the error.
    static PublicKey fromBytes(const std::vector<uint8_t>& bytes, const std::string& origin);

    /// True when `signature` (DER ECDSA over SHA-256) signs the rest of
    /// `data`; a wrong, malformed or unreadable input gives false.
    bool verify(std::istream& data, const std::vector<uint8_t>& signature) const;

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    explicit PublicKey(EVP_PKEY* key) : key_(key) {}

    std::unique_ptr<EVP_PKEY, Free> key_;
};
