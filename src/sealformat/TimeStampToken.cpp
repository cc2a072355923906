/*
 * Builds RFC 3161 time-stamp requests and checks the answers and stored tokens with OpenSSL. A
 * request carries an imprint and a nonce; acceptTimeStampResponse matches both against the answer,
 * while verifyTimeStampToken works on a stored token and has no nonce to compare. Both decode the
 * DER, collect the details with describe and pass them to fullProblem, which returns an empty
 * string or the first reason for refusal. Chain checks need a CA file and use the token's own time
 * instead of the current one.
 */
#include "sealformat/TimeStampToken.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

namespace sealformat {
namespace {

// The free function is a template argument, so the deleter holds no state and each OpenSSL type
// gets its own owning pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Request = Owned<TS_REQ, TS_REQ_free>;
using Response = Owned<TS_RESP, TS_RESP_free>;
using Token = Owned<PKCS7, PKCS7_free>;
using TokenInfo = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using Imprint = Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using Algorithm = Owned<X509_ALGOR, X509_ALGOR_free>;
using Integer = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using Store = Owned<X509_STORE, X509_STORE_free>;
using StoreContext = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using VerifyContext = Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using Bio = Owned<BIO, BIO_free_all>;
using Number = Owned<BIGNUM, BN_free>;

// Frees the list but not the certificates in it, because PKCS7_get0_signers only lends them.
// sk_X509_pop_free would release certificates the token still owns.
void freeCertificateList(STACK_OF(X509) * list) { sk_X509_free(list); }
using Signers = Owned<STACK_OF(X509), freeCertificateList>;

// Returns the newest entry of OpenSSL's per-thread error queue and empties the queue, so that a
// later failure does not report an old error. The result is empty when nothing was queued.
std::string lastOpenSslError() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return "";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The whole of `bytes` as one DER object; nullptr when they are not exactly that.
template <typename Object, Object* (*Decode)(Object**, const unsigned char**, long), void (*Free)(Object*)>
Owned<Object, Free> decodeWhole(const std::vector<uint8_t>& bytes) {
    // The decoder moves this pointer past what it consumed, which is why a copy of the start
    // address is passed.
    const unsigned char* at = bytes.data();
    Owned<Object, Free> object(Decode(nullptr, &at, static_cast<long>(bytes.size())));
    ERR_clear_error();
    // Leftover bytes mean the input was more than one object: if 100 bytes come in and the object
    // ends after 90, the result is nullptr.
    if (object && at != bytes.data() + bytes.size()) object.reset();
    return object;
}

template <typename Object, int (*Encode)(const Object*, unsigned char**)>
std::vector<uint8_t> encode(Object* object) {
    // With a null output pointer the i2d function allocates the buffer itself, so it has to be
    // released with OPENSSL_free after copying.
    unsigned char* out = nullptr;
    const int length = Encode(object, &out);
    if (length <= 0)
        throw TimeStampError("A time-stamping structure cannot be encoded: " + lastOpenSslError());
    std::vector<uint8_t> bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

uint64_t secondsOf(const ASN1_TIME* time) {
    std::tm parts{};
    // The null test matters because ASN1_TIME_to_tm would fill in the current time for a null
    // argument.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        throw TimeStampError("A time in the token cannot be read.");
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
    return static_cast<uint64_t>(timegm(&parts));
}

// GeneralizedTime may carry fractions of a second ("20260101120000.25Z").
uint64_t millisOf(const ASN1_GENERALIZEDTIME* time, std::string& text) {
    text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                static_cast<size_t>(ASN1_STRING_length(time)));
    uint64_t millis = secondsOf(time) * 1000;
    // The fourteen digits YYYYMMDDHHMMSS fill indexes 0 to 13, so a fraction has its dot at index
    // 14 and its first digit at 15.
    if (text.size() > 15 && text[14] == '.') {
        // The weights run 100, 10, 1 and then 0, which ends the loop. A fraction of .25 adds 200 +
        // 50 = 250 ms, and .1239 adds 123 because further digits are dropped.
        uint64_t scale = 100;
        for (size_t i = 15; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && scale > 0;
             ++i, scale /= 10)
            millis += static_cast<uint64_t>(text[i] - '0') * scale;
    }
    return millis;
}

std::string subjectOf(X509* certificate) {
    Bio out(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    // data points into the BIO's own memory, so the text is copied before out is destroyed.
    return std::string(data, static_cast<size_t>(length));
}

// The one certificate that signed the token, from those it carries.
X509* signerOf(PKCS7* token) {
    // Without extra certificates as second argument, the signer is looked up among those embedded
    // in the token. The returned pointer is borrowed and is valid only as long as the token.
    Signers signers(PKCS7_get0_signers(token, nullptr, 0));
    ERR_clear_error();
    if (!signers || sk_X509_num(signers.get()) != 1) return nullptr;
    return sk_X509_value(signers.get(), 0);
}

TimeStampTokenInfo describe(PKCS7* token, TS_TST_INFO* info) {
    TimeStampTokenInfo result;
    // Encoding the token by itself gives the same kind of bytes whether it came alone or inside a
    // response.
    result.token = encode<PKCS7, i2d_PKCS7>(token);
    result.genTimeMillis = millisOf(TS_TST_INFO_get_time(info), result.genTimeText);
    Number serial(ASN1_INTEGER_to_BN(TS_TST_INFO_get_serial(info), nullptr));
    if (serial) {
        // BN_bn2hex allocates the text, so it is copied and then freed with OpenSSL's own
        // function.
        char* hex = BN_bn2hex(serial.get());
        result.serialHex = hex;
        OPENSSL_free(hex);
    }
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    const ASN1_OCTET_STRING* digest = TS_MSG_IMPRINT_get_msg(imprint);
    // Both the algorithm and the length must fit before 32 bytes are copied. Otherwise imprint
    // stays empty, and tokenProblem turns that into a reason.
    if (OBJ_obj2nid(algorithm) == NID_sha256 && ASN1_STRING_length(digest) == 32) {
        Digest value{};
        std::copy_n(ASN1_STRING_get0_data(digest), 32, value.begin());
        result.imprint = value;
    }
    if (X509* signer = signerOf(token)) result.signer = subjectOf(signer);
    return result;
}

// The token and its TSTInfo from DER; throws for anything else.
std::pair<Token, TokenInfo> parseToken(const std::vector<uint8_t>& bytes) {
    Token token = decodeWhole<PKCS7, d2i_PKCS7, PKCS7_free>(bytes);
    if (!token || !PKCS7_type_is_signed(token.get()))
        throw TimeStampError("The bytes are no RFC 3161 time-stamp token.");
    // This decodes the signed content into a new object with its own lifetime, hence a separate
    // owner next to the token.
    TokenInfo info(PKCS7_to_TS_TST_INFO(token.get()));
    ERR_clear_error();
    if (!info) throw TimeStampError("The token carries no time-stamp information.");
    return {std::move(token), std::move(info)};
}

Store loadStore(const std::string& caFile) {
    Store store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), caFile.c_str()) != 1) {
        ERR_clear_error();
        throw TimeStampError("The CA file " + caFile + " cannot be read as PEM certificates.");
    }
    return store;
}

// The checks every token must pass; "" when it does, else the reason.
std::string tokenProblem(PKCS7* token, const TimeStampTokenInfo& info, const Digest& imprint) {
    if (!info.imprint) return "The token's imprint is not a SHA-256 value.";
    if (*info.imprint != imprint)
        return "The token's imprint " + toHex(*info.imprint) + " is not the value " + toHex(imprint) + ".";
    X509* signer = signerOf(token);
    if (signer == nullptr) return "The token carries no certificate of its signer.";
    if (X509_check_purpose(signer, X509_PURPOSE_TIMESTAMP_SIGN, 0) != 1) {
        ERR_clear_error();
        return "The signer's certificate lacks the critical time-stamping extended key usage.";
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signerInfos = PKCS7_get_signer_info(token);
    if (signerInfos == nullptr || sk_PKCS7_SIGNER_INFO_num(signerInfos) != 1)
        return "The token does not have exactly one signature.";
    // Sets up a BIO chain that hashes the content as it passes through.
    Bio content(PKCS7_dataInit(token, nullptr));
    if (!content) return "The token's signed content cannot be read.";
    char buffer[4096];
    // The data itself is discarded; reading to the end is what completes the digest that
    // PKCS7_signatureVerify takes from the chain. Without this loop the signature would be
    // compared with a digest of nothing.
    while (BIO_read(content.get(), buffer, sizeof buffer) > 0) {
    }
    const int verified =
        PKCS7_signatureVerify(content.get(), token, sk_PKCS7_SIGNER_INFO_value(signerInfos, 0), signer);
    ERR_clear_error();
    if (verified != 1) return "The token's signature does not verify with its signer's certificate.";
    return "";
}

// The signer's chain to the CAs of `store`, every certificate judged at `atSeconds`.
std::string chainProblem(PKCS7* token, X509_STORE* store, uint64_t atSeconds) {
    // Not null here, because fullProblem calls this only after tokenProblem has found a signer.
    X509* signer = signerOf(token);
    StoreContext context(X509_STORE_CTX_new());
    // The token's own certificates serve as possible links of the chain, while the CAs it may end
    // at come from store.
    if (!context || X509_STORE_CTX_init(context.get(), store, signer, token->d.sign->cert) != 1)
        return "The signer's certificate chain cannot be checked.";
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_TIMESTAMP_SIGN);
    // OpenSSL would otherwise use the current time, and a token would fail as soon as a
    // certificate of its chain expired.
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context.get()), static_cast<time_t>(atSeconds));
    if (X509_verify_cert(context.get()) == 1) return "";
    const int error = X509_STORE_CTX_get_error(context.get());
    // Borrowed from the context, so the message has to be built while the context still exists.
    X509* failing = X509_STORE_CTX_get_current_cert(context.get());
    ERR_clear_error();
    std::string reason = X509_verify_cert_error_string(error);
    // These two errors depend on the date, so the message names the certificate and its validity
    // period; other errors use OpenSSL's own wording.
    if ((error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID) &&
        failing != nullptr)
        return "The certificate " + subjectOf(failing) + " was not valid at the token's time " +
               utcText(atSeconds * 1000) + " (valid from " +
               utcText(secondsOf(X509_get0_notBefore(failing)) * 1000) + " to " +
               utcText(secondsOf(X509_get0_notAfter(failing)) * 1000) + ").";
    return "The signer's certificate does not lead to a trusted authority: " + reason + ".";
}

// OpenSSL's own verification of the token (signature, signing-certificate
// attribute, chain), with the chain judged at `atSeconds`.
std::string openSslProblem(PKCS7* token, const std::string& caFile, uint64_t atSeconds) {
    VerifyContext context(TS_VERIFY_CTX_new());
    Store store = loadStore(caFile);
    // Set on the store because the verification creates its chain context internally and takes its
    // parameters from there.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), static_cast<time_t>(atSeconds));
    // The imprint and nonce are not among these flags: tokenProblem compares the imprint and
    // acceptTimeStampResponse the nonce.
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_SIGNATURE | TS_VFY_VERSION);
    TS_VERIFY_CTX_set_store(context.get(), store.release());  // the context owns it now
    if (TS_RESP_verify_token(context.get(), token) == 1) return "";
    return "OpenSSL does not verify the token: " + lastOpenSslError() + ".";
}

std::string fullProblem(PKCS7* token, const TimeStampTokenInfo& info, const Digest& imprint,
                        const std::string& caFile) {
    std::string problem = tokenProblem(token, info, imprint);
    // An empty caFile skips both chain checks, so an empty result then says nothing about who
    // issued the signer's certificate.
    if (problem.empty() && !caFile.empty()) {
        const uint64_t at = info.genTimeMillis / 1000;
        // The temporary store lives until the call returns. openSslProblem loads the file again
        // because it gives its store away to the verify context.
        problem = chainProblem(token, loadStore(caFile).get(), at);
        if (problem.empty()) problem = openSslProblem(token, caFile, at);
    }
    return problem;
}

}  // namespace

std::vector<uint8_t> timeStampRequest(const Digest& imprint, uint64_t nonce) {
    Request request(TS_REQ_new());
    Imprint message(TS_MSG_IMPRINT_new());
    Algorithm algorithm(X509_ALGOR_new());
    Integer number(ASN1_INTEGER_new());
    // The null checks come first, so the setters after them run only on allocated objects. The set
    // functions for algorithm, imprint and nonce store copies, which leaves the local owners to
    // free their own.
    if (!request || !message || !algorithm || !number ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
        TS_MSG_IMPRINT_set_algo(message.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(message.get(), const_cast<unsigned char*>(imprint.data()),
                               static_cast<int>(imprint.size())) != 1 ||
        TS_REQ_set_version(request.get(), 1) != 1 ||
        TS_REQ_set_msg_imprint(request.get(), message.get()) != 1 ||
        ASN1_INTEGER_set_uint64(number.get(), nonce) != 1 ||
        TS_REQ_set_nonce(request.get(), number.get()) != 1 || TS_REQ_set_cert_req(request.get(), 1) != 1)
        throw TimeStampError("A time-stamp request cannot be built: " + lastOpenSslError());
    return encode<TS_REQ, i2d_TS_REQ>(request.get());
}

uint64_t randomNonce() {
    uint64_t nonce = 0;
    // Draws again in the rare case of 0, so the result is never 0.
    while (nonce == 0)
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&nonce), sizeof nonce) != 1)
            throw TimeStampError("The system's random generator gives no nonce.");
    return nonce;
}

TimeStampTokenInfo acceptTimeStampResponse(const std::vector<uint8_t>& bytes, const Digest& imprint,
                                           uint64_t nonce, const std::string& caFile) {
    Response response = decodeWhole<TS_RESP, d2i_TS_RESP, TS_RESP_free>(bytes);
    if (!response) throw TimeStampError("The answer is no RFC 3161 time-stamp response.");
    TS_STATUS_INFO* status = TS_RESP_get_status_info(response.get());
    const long code = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
    // Status 0 is granted and 1 is granted with modifications; every other value is a refusal.
    if (code != 0 && code != 1) {
        std::string text;
        if (const auto* lines = TS_STATUS_INFO_get0_text(status);
            lines != nullptr && sk_ASN1_UTF8STRING_num(lines) > 0) {
            const ASN1_UTF8STRING* first = sk_ASN1_UTF8STRING_value(lines, 0);
            // The authority chooses this text, so at most 200 bytes of its first line enter the
            // message.
            text = ": " + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(first)),
                                      static_cast<size_t>(std::min(ASN1_STRING_length(first), 200)));
        }
        throw TimeStampError("The authority did not grant the time stamp (status " + std::to_string(code) +
                             text + ").");
    }
    // Both pointers belong to response and must not be freed here.
    PKCS7* token = TS_RESP_get_token(response.get());
    TS_TST_INFO* info = TS_RESP_get_tst_info(response.get());
    if (token == nullptr || info == nullptr) throw TimeStampError("The granted answer carries no token.");
    const ASN1_INTEGER* answered = TS_TST_INFO_get_nonce(info);
    uint64_t answeredNonce = 0;
    // A missing nonce, one that does not fit 64 bits and a different one are all refused. This
    // ties the answer to this request and rules out an older token for the same imprint.
    if (answered == nullptr || ASN1_INTEGER_get_uint64(&answeredNonce, answered) != 1 ||
        answeredNonce != nonce) {
        ERR_clear_error();
        throw TimeStampError("The token does not carry the nonce of the request.");
    }
    // describe has to run before the checks, as they read the imprint and genTimeMillis from its
    // result.
    TimeStampTokenInfo result = describe(token, info);
    if (const std::string problem = fullProblem(token, result, imprint, caFile); !problem.empty())
        throw TimeStampError(problem);
    return result;
}

TimeStampTokenInfo readTimeStampToken(const std::vector<uint8_t>& bytes) {
    auto [token, info] = parseToken(bytes);
    return describe(token.get(), info.get());
}

TimeStampVerdict verifyTimeStampToken(const std::vector<uint8_t>& bytes, const Digest& imprint,
                                      const std::string& caFile, uint64_t nowMillis) {
    TimeStampVerdict verdict;
    try {
        auto [token, info] = parseToken(bytes);
        // Stored before the checks, so a verdict that refuses the token still carries its details.
        verdict.info = describe(token.get(), info.get());
        verdict.reason = fullProblem(token.get(), verdict.info, imprint, caFile);
        verdict.valid = verdict.reason.empty();
        if (verdict.valid) {
            // A valid verdict implies that tokenProblem found a signer, so signerOf is not null
            // here.
            const uint64_t until = secondsOf(X509_get0_notAfter(signerOf(token.get()))) * 1000;
            // Only informative: a certificate that ended in 2025 is reported to a caller in 2026,
            // while valid stays true.
            if (until < nowMillis) verdict.signerExpiredAt = until;
        }
    } catch (const TimeStampError& error) {
        // loadStore's error is recognised by the words "CA file" in its message and passed on to
        // the caller, so that wording and this search must change together. Other errors become
        // the verdict's reason.
        if (caFile.empty() || std::string(error.what()).find("CA file") == std::string::npos) {
            verdict.valid = false;
            verdict.reason = error.what();
        } else {
            throw;
        }
    }
    return verdict;
}

std::string utcText(uint64_t millis) {
    // Whole seconds only: 1500 gives "1970-01-01 00:00:01 UTC".
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

}  // namespace sealformat
