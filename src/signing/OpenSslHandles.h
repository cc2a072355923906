/*
 * Gives each OpenSSL type used here a stateless deleter and a unique_ptr alias, so that an early
 * return or an exception frees the object. unique_ptr skips the deleter for null, so the result of
 * a failed OpenSSL call can be wrapped first and tested afterwards.
 */
#pragma once

// Owning handles for OpenSSL objects. Internal to the signing module: include
// only from .cpp files so that OpenSSL stays behind the public headers.

#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace signing {

// EVP_PKEY is reference-counted: this gives up one reference, and the key goes away with the last
// one.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EncoderContextFree {
    void operator()(OSSL_ENCODER_CTX* context) const { OSSL_ENCODER_CTX_free(context); }
};
struct ParamBuildFree {
    void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
// OPENSSL_free is a macro and has no address to pass as a deleter, hence the wrapper.
struct OpenSslBytesFree {
    void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;
using EncoderContextPtr = std::unique_ptr<OSSL_ENCODER_CTX, EncoderContextFree>;
using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, ParamFree>;
using OpenSslBytesPtr = std::unique_ptr<unsigned char, OpenSslBytesFree>;

}  // namespace signing
