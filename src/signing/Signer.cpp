/*
 * Signs byte streams and files with a private key and checks signatures, in both cases over
 * SHA-256. Signing feeds the same bytes to two digest contexts in step, one for the plain hash and
 * one for the signature, and finalize returns both results. The needsInit flag ties the calls
 * together: while it is set, the next update or finalize runs initDigest first, and finalize sets
 * it again. signFile opens the file and hands its descriptor to signOpenFile, which runs that
 * whole cycle itself. Verification works in a local context and shares only the key with signing.
 */
#include "signing/Signer.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <sstream>

#include "core/FileDescriptor.h"
#include "core/ProcessingException.h"
#include "signing/OpenSslHandles.h"

using signing::DigestContextPtr;
using signing::PkeyPtr;

namespace {

constexpr std::size_t kVerifyBlockSize = 10240;
// Signing reads blocks of this many digests' worth of bytes.
constexpr std::size_t kSignBlockDigests = 1000;

[[noreturn]] void cannotReadForSigning(const std::filesystem::path& file) {
    throw ProcessingException("signFile: Cannot read file " + file.string() + " .");
}

// "error=0x..: <text> lib:<lib> reason:<reason>." for OpenSSL's oldest queued error.
std::string describeFirstOpenSslError() {
    // ERR_get_error removes the oldest entry from the thread's queue. The entries after it are
    // dropped by ERR_clear_error below, so a later OpenSSL failure is not described by leftovers
    // of this one.
    const unsigned long code = ERR_get_error();
    char text[256] = {0};
    ERR_error_string_n(code, text, sizeof text);
    std::ostringstream out;
    out << "error=0x" << std::hex << code << ": " << text;
    // Either lookup gives null when OpenSSL has no text for the code, and that part is then left
    // out.
    if (const char* lib = ERR_lib_error_string(code)) out << " lib:" << lib;
    if (const char* reason = ERR_reason_error_string(code)) out << " reason:" << reason;
    out << ".";
    ERR_clear_error();
    return out.str();
}

}  // namespace

void Signer::lowLevelInitialize() {
    static std::once_flag initialized;
    std::call_once(initialized, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
}

Signer::Signer(const std::vector<uint8_t>& privateKey) {
    lowLevelInitialize();
    // Local owners hold everything until the end, because the destructor does not run when a
    // constructor throws. The members take over only after the last step that can fail.
    PkeyPtr imported(importPrivateKey(privateKey));
    const int nid = getCurveNidFromKey(imported.get());
    DigestContextPtr sign(EVP_MD_CTX_new());
    if (!sign) throw ProcessingException("Cannot create digest context for signing.");
    DigestContextPtr hash(EVP_MD_CTX_new());
    if (!hash) throw ProcessingException("Cannot create digest context for hashing.");

    key = imported.release();
    curveNid = nid;
    signContext = sign.release();
    hashContext = hash.release();
}

Signer::~Signer() {
    EVP_MD_CTX_free(hashContext);
    EVP_MD_CTX_free(signContext);
    EVP_PKEY_free(key);
}

void Signer::initDigest() {
    // Reset first so that a signature abandoned half-way leaves nothing behind.
    EVP_MD_CTX_reset(signContext);
    EVP_MD_CTX_reset(hashContext);
    // Set before the two initialisations, so that if either fails the next update or finalize
    // starts over instead of using a half-prepared pair.
    needsInit = true;
    if (EVP_DigestInit_ex(hashContext, EVP_sha256(), nullptr) != 1 ||
        EVP_DigestSignInit(signContext, nullptr, EVP_sha256(), nullptr, key) != 1) {
        ERR_clear_error();
        throw ProcessingException("Cannot initialize signing.");
    }
    needsInit = false;
}

void Signer::update(const void* data, size_t length) {
    if (needsInit) initDigest();
    // Both contexts must receive the same bytes in the same order, otherwise the returned hash
    // would not belong to the signed data.
    if (EVP_DigestUpdate(hashContext, data, length) != 1 ||
        EVP_DigestSignUpdate(signContext, data, length) != 1) {
        ERR_clear_error();
        throw ProcessingException("Cannot update to sign message.");
    }
}

void Signer::update(const std::vector<uint8_t>& data) { update(data.data(), data.size()); }

Signer::SignatureAndHash Signer::finalize() {
    if (needsInit) initDigest();  // nothing fed: the signature of no bytes
    // Whatever happens below, the next data starts a new signature.
    needsInit = true;

    std::vector<uint8_t> hash(EVP_MAX_MD_SIZE);
    unsigned int hashLength = 0;
    if (EVP_DigestFinal_ex(hashContext, hash.data(), &hashLength) != 1) {
        ERR_clear_error();
        throw ProcessingException("Cannot finalize signature.");
    }
    // The buffer has room for OpenSSL's largest digest, 64 bytes; SHA-256 fills 32 of them, so it
    // is cut to 32.
    hash.resize(hashLength);

    size_t announced = 0;
    // With a null buffer this call only reports an upper bound for the size. For a 256-bit curve
    // that is 72 bytes; when neither number in the signature needs a leading zero byte, 70 or
    // fewer are produced.
    if (EVP_DigestSignFinal(signContext, nullptr, &announced) != 1 || announced == 0) {
        ERR_clear_error();
        throw ProcessingException("Cannot determine size of signature.");
    }
    std::vector<uint8_t> signature(announced);
    size_t produced = announced;
    if (EVP_DigestSignFinal(signContext, signature.data(), &produced) != 1 || produced > announced) {
        ERR_clear_error();
        throw ProcessingException("Cannot finalize signature.");
    }
    signature.resize(produced);  // DER signatures are often shorter than announced
    return {std::move(signature), std::move(hash)};
}

Signer::SignatureAndHash Signer::signFile(const std::filesystem::path& file) {
    const FileDescriptor input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // A file that cannot be read must not yield the signature of no bytes.
    if (!input.valid()) cannotReadForSigning(file);
    return signOpenFile(input.get(), file);
}

Signer::SignatureAndHash Signer::signOpenFile(int fd, const std::filesystem::path& file) {
    // Only a read-ahead hint; its result is ignored because reading works without it, for example
    // on a pipe.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // Always a fresh signature, even if an earlier one was abandoned.
    initDigest();
    // 1000 digests of 32 bytes give blocks of 32000 bytes. A 70000-byte regular file is typically
    // read as 32000, 32000 and 6000 bytes, then 0 for its end.
    const std::size_t blockSize = kSignBlockDigests * static_cast<std::size_t>(EVP_MD_get_size(EVP_sha256()));
    std::vector<uint8_t> buffer(blockSize);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // The blocks fed so far belong to an abandoned signature. Without this, a later update
            // on the same object would continue from them.
            needsInit = true;
            cannotReadForSigning(file);
        }
        update(buffer.data(), static_cast<size_t>(got));
    }
    return finalize();
}

bool Signer::verify(std::istream& data, const std::vector<uint8_t>& signature) {
    return verifyWithKey(key, data, signature);
}

bool Signer::verifyWithKey(EVP_PKEY* key, std::istream& data, const std::vector<uint8_t>& signature) {
    DigestContextPtr context(EVP_MD_CTX_new());
    if (!context) throw ProcessingException("Cannot create digest context for verification.");
    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ERR_clear_error();
        throw ProcessingException("Cannot initialize digest for hashing.");
    }
    if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        throw ProcessingException("Cannot initialize digest for verification, " +
                                  describeFirstOpenSslError());

    // A stream that cannot be read (a file that failed to open, a read error)
    // never confirms a signature: it would otherwise be checked against
    // partial or empty content.
    if (!data) return false;
    std::vector<char> buffer(kVerifyBlockSize);
    // The last short read sets both eof and fail but still delivers bytes, so gcount decides what
    // is fed. For 25000 bytes the reads give 10240, 10240 and 4520, and then the loop ends.
    while (!data.eof() && !data.fail()) {
        data.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = data.gcount();
        if (data.bad()) return false;
        if (got > 0 && EVP_DigestVerifyUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1) {
            ERR_clear_error();
            throw ProcessingException("Cannot update digest for verification.");
        }
    }

    ERR_clear_error();
    const int result = EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size());
    // A malformed signature leaves decoding errors behind; they are not ours to report.
    ERR_clear_error();
    // The result is 1 for a match, 0 for a mismatch and may be negative for other errors, such as
    // a signature that does not parse. Comparing with 1 turns the last two into false; a plain
    // conversion to bool would accept negative values.
    return result == 1;
}
