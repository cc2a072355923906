#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <utility>
#include <vector>

// OpenSSL's opaque handle types, declared the way OpenSSL declares them so
// that this header does not pull in OpenSSL.
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_ctx_st EVP_MD_CTX;

/// Holds one elliptic-curve private key and signs whole files with ECDSA over
/// SHA-256 (DER Ecdsa-Sig-Value); also creates keys and converts them between
/// their stored forms. Every failure raises ProcessingException. Key material
/// is never logged or printed.
///
/// One signature at a time per object: concurrent signFile/update calls on one
/// Signer are not allowed; verify() uses its own context and may run beside them.
class Signer {
public:
    /// Private key DER bytes and the key size in bits (256 for secp256k1).
    using ExportedKey = std::pair<std::vector<uint8_t>, int>;
    /// Signature bytes (DER) and the SHA-256 (32 bytes) of the signed data.
    using SignatureAndHash = std::pair<std::vector<uint8_t>, std::vector<uint8_t>>;

    /// Imports `privateKey`: exactly 32 bytes are a raw secp256k1 scalar,
    /// anything else is an ECPrivateKey DER of any named curve.
    /// Throws "Unable to import private key." / "Unexpected import pointer change."
    /// and the curve-id errors of getCurveNidFromKey.
    explicit Signer(const std::vector<uint8_t>& privateKey);
    ~Signer();
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    /// Initialises the crypto library; only the first call does anything.
    static void lowLevelInitialize();

    /// A new key from the raw 32-byte or DER form (see the constructor).
    /// The caller owns the key (release it with freeKey).
    static EVP_PKEY* importPrivateKey(const std::vector<uint8_t>& privateKey);
    /// OpenSSL's curve id of the key's group.
    static int getCurveNidFromKey(EVP_PKEY* key);
    /// Releases a key returned by the static import functions; null is ignored.
    static void freeKey(EVP_PKEY* key);

    /// Starts a new signature (resets both digests).
    void initDigest();
    /// Feeds bytes to the signature under way, starting one when needed.
    void update(const void* data, size_t length);
    void update(const std::vector<uint8_t>& data);
    /// Ends the signature under way; the next update starts a fresh one.
    SignatureAndHash finalize();

    /// Signs the whole file in constant memory; the hash is the file's SHA-256.
    /// Throws ProcessingException naming the file when it cannot be opened or read.
    SignatureAndHash signFile(const std::filesystem::path& file);
    /// The same for what can be read from the open descriptor `fd` from its
    /// current offset on; the descriptor stays open, `file` names it in errors.
    SignatureAndHash signOpenFile(int fd, const std::filesystem::path& file);

    /// True when `signature` is a valid signature of the rest of `data` under
    /// this Signer's key. A wrong or malformed signature gives false, not an
    /// error; only set-up failures of the crypto library raise.
    bool verify(std::istream& data, const std::vector<uint8_t>& signature);
    /// The same under any key holding a public part (not owned).
    static bool verifyWithKey(EVP_PKEY* key, std::istream& data, const std::vector<uint8_t>& signature);

    /// Generates a new secp256k1 key and returns its private DER and size.
    static ExportedKey createSignAndVerifyKey();
    /// Private key DER (ECPrivateKey) of the given key / of this Signer's key.
    static ExportedKey exportPrivateKey(EVP_PKEY* key);
    ExportedKey exportPrivateKey();

    /// SubjectPublicKeyInfo DER when `asSubjectPublicKeyInfo`, otherwise the
    /// raw EC point octets (65 bytes, 0x04 X Y, for keys made here).
    static std::vector<uint8_t> exportPublicKey(EVP_PKEY* key, bool asSubjectPublicKeyInfo);
    /// SubjectPublicKeyInfo DER of this Signer's key.
    std::vector<uint8_t> exportPublicKey();

    /// A public key from raw point octets on curve `curveNid` (caller owns it,
    /// release with freeKey); null when the point does not decode.
    static EVP_PKEY* importPublicKey(const std::vector<uint8_t>& point, int curveNid);

    /// The public key as PEM text ("-----BEGIN PUBLIC KEY-----" ...), lines
    /// ending in a line feed.
    std::vector<uint8_t> exportPublicKeyAsPEM();

    /// "Elliptic curve " + the curve's long name, "Elliptic curve unknown"
    /// when the curve has no name.
    std::string getKeyInfo();

private:
    EVP_PKEY* key = nullptr;
    int32_t curveNid = 0;
    EVP_MD_CTX* signContext = nullptr;
    EVP_MD_CTX* hashContext = nullptr;
    bool needsInit = true;
};
