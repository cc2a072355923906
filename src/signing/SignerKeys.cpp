// Key creation, import and export of Signer.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <array>

#include "core/ProcessingException.h"
#include "signing/OpenSslHandles.h"
#include "signing/Signer.h"

using signing::EncoderContextPtr;
using signing::OpenSslBytesPtr;
using signing::ParamBuildPtr;
using signing::ParamPtr;
using signing::PkeyContextPtr;
using signing::PkeyPtr;

namespace {

// The length alone selects the raw form in importPrivateKey, so input of exactly this size is
// never tried as DER.
constexpr std::size_t kRawPrivateKeySize = 32;

// ECPrivateKey (version 1, named curve secp256k1, no public key) around a raw
// 32-byte scalar: header, scalar, trailer.
constexpr std::array<uint8_t, 7> kRawKeyDerHeader{0x30, 0x2E, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr std::array<uint8_t, 9> kRawKeyDerTrailer{0xA0, 0x07, 0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x0A};

// Holds private key bytes and wipes them when done.
class SecretBytes {
public:
    // Takes the vector by value and moves it in, so a temporary passed here is adopted without
    // another copy of the key bytes.
    explicit SecretBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // The reference is valid only while this object lives.
    const std::vector<uint8_t>& get() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Does not check the length of the scalar; importPrivateKey calls it only for 32 bytes. The result
// is then 7 + 32 + 9 = 48 bytes long.
std::vector<uint8_t> wrapRawPrivateKey(const std::vector<uint8_t>& scalar) {
    std::vector<uint8_t> der(kRawKeyDerHeader.begin(), kRawKeyDerHeader.end());
    der.insert(der.end(), scalar.begin(), scalar.end());
    der.insert(der.end(), kRawKeyDerTrailer.begin(), kRawKeyDerTrailer.end());
    return der;
}

// Empties OpenSSL's error queue before throwing, so that the failure reported here does not show
// up in a later error description. Handles held by smart pointers in the caller are released as
// the exception unwinds.
[[noreturn]] void fail(const char* message) {
    ERR_clear_error();
    throw ProcessingException(message);
}

}  // namespace

void Signer::freeKey(EVP_PKEY* keyToFree) { EVP_PKEY_free(keyToFree); }

EVP_PKEY* Signer::importPrivateKey(const std::vector<uint8_t>& privateKey) {
    lowLevelInitialize();
    const SecretBytes der(privateKey.size() == kRawPrivateKeySize ? wrapRawPrivateKey(privateKey)
                                                                  : privateKey);
    // d2i_PrivateKey moves this pointer past the bytes it consumed, so it has to be a separate
    // variable and not the start of the buffer.
    const unsigned char* position = der.get().data();
    PkeyPtr imported(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &position, static_cast<long>(der.get().size())));
    if (!imported) fail("Unable to import private key.");
    // Rejects trailing bytes: if a 48-byte key is followed by 2 more, decoding succeeds but the
    // pointer stops 2 bytes before the end.
    if (position != der.get().data() + der.get().size()) fail("Unexpected import pointer change.");

    // A scalar of zero or not below the group order decodes but cannot sign;
    // reject it here rather than at the first signature.
    PkeyContextPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, imported.get(), nullptr));
    if (!check || EVP_PKEY_private_check(check.get()) != 1) fail("Unable to import private key.");
    // Ownership passes to the caller here; on the failure paths above, the smart pointer frees the
    // key.
    return imported.release();
}

int Signer::getCurveNidFromKey(EVP_PKEY* keyToRead) {
    char groupName[100] = {0};
    size_t length = 0;
    // A null key is reported with the same message as a key without a readable group name. A name
    // that fills the buffer, 99 characters or more, is refused as well, so the lookup below does
    // not work on a name that may be cut off.
    if (keyToRead == nullptr ||
        EVP_PKEY_get_utf8_string_param(keyToRead, OSSL_PKEY_PARAM_GROUP_NAME, groupName, sizeof groupName,
                                       &length) != 1 ||
        length >= sizeof groupName - 1)
        fail("Cannot get elliptic curve group name from key. Possibly the key is in the wrong format.");
    const int nid = OBJ_txt2nid(groupName);
    if (nid == NID_undef) fail("Cannot map group name to nid.");
    return nid;
}

Signer::ExportedKey Signer::createSignAndVerifyKey() {
    lowLevelInitialize();
    PkeyPtr created(EVP_PKEY_new());
    if (!created) fail("Cannot allocate signature key.");
    PkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    // EVP_PKEY_generate fills the object it is given and allocates one only for a null pointer.
    // Passing the existing object leaves ownership with created, which frees it after the export.
    EVP_PKEY* generated = created.get();
    // The order matters: the context must be set up for key generation before it accepts a curve,
    // and the curve must be set before generating. The short-circuit evaluation stops at the first
    // step that fails.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_secp256k1) != 1 ||
        EVP_PKEY_generate(context.get(), &generated) != 1)
        fail("Cannot generate EC key.");
    return exportPrivateKey(created.get());
}

// Encodes in two passes: the first call, with a null buffer, returns the length, and the second
// writes into a buffer of exactly that size. The second value returned is the key size in bits,
// not the length of the DER.
Signer::ExportedKey Signer::exportPrivateKey(EVP_PKEY* keyToExport) {
    const int bits = EVP_PKEY_get_bits(keyToExport);
    const int announced = i2d_PrivateKey(keyToExport, nullptr);
    if (announced <= 0) fail("Key export length is zero.");
    std::vector<uint8_t> der(static_cast<std::size_t>(announced));
    // i2d_PrivateKey advances this pointer while writing, which allows the end position to be
    // checked below.
    unsigned char* position = der.data();
    const int written = i2d_PrivateKey(keyToExport, &position);
    if (written != announced) {
        // The buffer may already hold private key bytes, so it is wiped before fail throws and the
        // vector's memory is released.
        OPENSSL_cleanse(der.data(), der.size());
        fail("Key export lengths are not equal.");
    }
    if (position != der.data() + der.size()) {
        OPENSSL_cleanse(der.data(), der.size());
        fail("Export key data pointer has unexpected value.");
    }
    return {std::move(der), bits};
}

Signer::ExportedKey Signer::exportPrivateKey() { return exportPrivateKey(key); }

std::vector<uint8_t> Signer::exportPublicKey(EVP_PKEY* keyToExport, bool asSubjectPublicKeyInfo) {
    // The form chosen here must match the one in the second call, since the buffer is sized for
    // it. For a 256-bit curve the uncompressed raw point takes 1 + 32 + 32 = 65 bytes. Nothing is
    // wiped on failure, because the data is public.
    const int announced =
        asSubjectPublicKeyInfo ? i2d_PUBKEY(keyToExport, nullptr) : i2d_PublicKey(keyToExport, nullptr);
    if (announced <= 0) fail("Key export length is zero.");
    std::vector<uint8_t> der(static_cast<std::size_t>(announced));
    unsigned char* position = der.data();
    const int written =
        asSubjectPublicKeyInfo ? i2d_PUBKEY(keyToExport, &position) : i2d_PublicKey(keyToExport, &position);
    if (written != announced) fail("Key export lengths are not equal.");
    return der;
}

std::vector<uint8_t> Signer::exportPublicKey() { return exportPublicKey(key, true); }

// Separates two kinds of failure: an unknown curve or a failed set-up throws, while a point that
// is empty, does not decode or fails the public key check gives null. Callers must therefore test
// the result before using it.
EVP_PKEY* Signer::importPublicKey(const std::vector<uint8_t>& point, int curveNid) {
    lowLevelInitialize();
    // Only curves OpenSSL can build a group for are accepted.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(curveNid);
    if (group == nullptr) fail("Cannot create EC group.");
    // The group served only to test the curve id; the key is built from the curve's name.
    EC_GROUP_free(group);
    const char* groupName = OBJ_nid2sn(curveNid);
    if (groupName == nullptr) fail("Cannot create EC group.");

    ParamBuildPtr builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1)
        fail("Cannot set EC group.");
    // The builder only refers to the pushed bytes, so point must stay unchanged up to this call,
    // which copies them into the parameter array.
    ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    if (!params) fail("Cannot set EC group.");

    PkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1) fail("Cannot assign EC key.");
    EVP_PKEY* decoded = nullptr;
    // The empty check comes first, so an empty point returns null without reaching the decoder.
    if (point.empty() || EVP_PKEY_fromdata(context.get(), &decoded, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // Taking ownership before the check means that a rejected key is freed on return.
    PkeyPtr imported(decoded);
    // The point at infinity decodes too, but is no public key.
    PkeyContextPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, imported.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return imported.release();
}

std::vector<uint8_t> Signer::exportPublicKeyAsPEM() {
    EncoderContextPtr context(
        OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", nullptr));
    // OpenSSL can return a context even when no encoder fits the key and format, so the count is
    // checked as well.
    if (!context || OSSL_ENCODER_CTX_get_num_encoders(context.get()) == 0)
        fail("Cannot create encoder context.");
    unsigned char* encoded = nullptr;
    size_t length = 0;
    if (OSSL_ENCODER_to_data(context.get(), &encoded, &length) != 1) fail("Cannot encode public key to PEM.");
    // With a null pointer passed in, OpenSSL allocates the output itself. This owner frees it
    // after the return value has been copied from it, also when that copy throws.
    const OpenSslBytesPtr owned(encoded);
    return std::vector<uint8_t>(encoded, encoded + length);
}

std::string Signer::getKeyInfo() {
    // The id was read from the key in the constructor. For secp256k1 the result is "Elliptic curve
    // secp256k1".
    const char* name = OBJ_nid2ln(curveNid);
    return std::string("Elliptic curve ") + (name != nullptr ? name : "unknown");
}
