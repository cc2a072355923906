/*
 * Makes a small certificate chain with OpenSSL, sets up a TS_RESP_CTX with it, and answers
 * time-stamp requests through that responder. HTTP requests reach respond() through the service's
 * handler, while stamp() builds a request itself and calls respond() directly. Misbehaviour is put
 * in at different points: in the responder's setup, in the request before it is answered, in the
 * finished token, or in the HTTP reply. The keys and the context have to be complete before the
 * service starts, because its handler uses them.
 */
#include "support/TestTimeStampAuthority.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/HostileService.h"

namespace testsupport {
namespace {

// Turns a failed OpenSSL step into a std::runtime_error that carries the oldest error in the
// thread's OpenSSL queue. The condition is evaluated before the call, so the queue already holds
// the step's error.
void need(bool ok, const char* what) {
    if (!ok) {
        char text[256] = "";
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        throw std::runtime_error(std::string("test TSA: ") + what + ": " + text);
    }
}

EVP_PKEY* newKey(TestTimeStampAuthority::Key kind) {
    EVP_PKEY* key = kind == TestTimeStampAuthority::Key::Rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    need(key != nullptr, "key");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    need(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "extension");
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named CN=`name`, issued by `issuer` (itself when null).
X509* newCertificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, long serial,
                     int64_t notBefore, int64_t notAfter, bool authority) {
    X509* cert = X509_new();
    need(cert != nullptr, "certificate");
    // The field counts from zero, so 2 means X.509 version 3, the version that allows the
    // extensions added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    need(ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(notBefore)) != nullptr, "notBefore");
    need(ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(notAfter)) != nullptr, "notAfter");
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1,
                               -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509* signer = issuer != nullptr ? issuer : cert;
    // This identifier is a hash of the public key, so the key must be set by now. It also has to
    // precede the authority key identifier: in a self-signed certificate signer is cert itself,
    // and "keyid:always" fails unless the issuer already carries its identifier.
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    if (authority) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
        // RFC 3161 wants this usage critical and alone, and OpenSSL's responder checks it when it
        // is given the signer certificate.
        addExtension(cert, signer, NID_ext_key_usage, "critical,timeStamping");
    }
    need(X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

void writePem(const std::filesystem::path& file, X509* cert) {
    BIO* out = BIO_new_file(file.c_str(), "w");
    need(out != nullptr && PEM_write_bio_X509(out, cert) == 1, "writing a certificate");
    BIO_free(out);
}

}  // namespace

struct TestTimeStampAuthority::Keys {
    EVP_PKEY* caKey = nullptr;
    X509* ca = nullptr;
    EVP_PKEY* signerKey = nullptr;
    EVP_PKEY* otherKey = nullptr;
    X509* signer = nullptr;
    X509* impostor = nullptr;  // the signer's name and serial number on another key
    TS_RESP_CTX* context = nullptr;
    long serial = 0;
    // OpenSSL's free functions accept null, so this also cleans up after a constructor that threw
    // halfway. The context holds references of its own to the signer's certificate and key, so the
    // order here is free.
    ~Keys() {
        TS_RESP_CTX_free(context);
        X509_free(signer);
        X509_free(impostor);
        X509_free(ca);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(signerKey);
        EVP_PKEY_free(otherKey);
    }
};

namespace {

// The responder frees the number it is given, so a new object is made for each token. The counter
// starts at 0 and is raised first, which makes the first serial number 1.
ASN1_INTEGER* nextSerial(TS_RESP_CTX*, void* data) {
    auto* keys = static_cast<TestTimeStampAuthority::Keys*>(data);
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, ++keys->serial);
    return serial;
}

// OpenSSL's responder answers "rejection" itself when it gets no serial number.
ASN1_INTEGER* noSerial(TS_RESP_CTX*, void*) { return nullptr; }

int fixedTime(TS_RESP_CTX*, void* data, long* seconds, long* micros) {
    *seconds = static_cast<long>(*static_cast<int64_t*>(data));
    *micros = 0;
    return 1;
}

}  // namespace

TestTimeStampAuthority::TestTimeStampAuthority(const std::filesystem::path& dir, Options options)
    : options_(std::move(options)), caFile_(dir / "ca.pem"), keys_(std::make_unique<Keys>()) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    Keys& k = *keys_;
    k.caKey = newKey(options_.key);
    k.ca = newCertificate(k.caKey, "Sigil Vault Test Root", nullptr, nullptr, 1, now - 10 * 365 * 86400,
                          now + 10 * 365 * 86400, true);
    k.signerKey = newKey(options_.key);
    k.otherKey = newKey(options_.key);
    k.signer = newCertificate(k.signerKey, "Sigil Vault Test TSA", k.ca, k.caKey, 2,
                              options_.notBefore.value_or(now - 86400),
                              options_.notAfter.value_or(now + 365 * 86400), false);
    // Issuer, name and serial number 2 are the same as the signer's. A token refers to its
    // signer's certificate by issuer and serial number, so this one is found in its place although
    // the signature does not fit its key.
    k.impostor = newCertificate(k.otherKey, "Sigil Vault Test TSA", k.ca, k.caKey, 2,
                                options_.notBefore.value_or(now - 86400),
                                options_.notAfter.value_or(now + 365 * 86400), false);
    writePem(caFile_, k.ca);
    writePem(dir / "tsa.pem", k.signer);

    k.context = TS_RESP_CTX_new();
    need(k.context != nullptr, "responder");
    need(TS_RESP_CTX_set_signer_cert(k.context, k.signer) == 1, "signer certificate");
    need(TS_RESP_CTX_set_signer_key(k.context, k.signerKey) == 1, "signer key");
    need(TS_RESP_CTX_set_signer_digest(k.context, EVP_sha256()) == 1, "signer digest");
    ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.4146.2.3", 1);
    need(TS_RESP_CTX_set_def_policy(k.context, policy) == 1, "policy");
    ASN1_OBJECT_free(policy);
    need(TS_RESP_CTX_add_md(k.context, EVP_sha256()) == 1, "digest");
    TS_RESP_CTX_set_serial_cb(k.context, options_.answer == Answer::Rejection ? noSerial : nextSerial, &k);
    // The callback is given a pointer into options_, so the value must stay in place as long as
    // the context is used.
    if (options_.genTime) TS_RESP_CTX_set_time_cb(k.context, fixedTime, &*options_.genTime);
    if (options_.answer == Answer::NoCriticalUsage) {
        // The responder refuses such a certificate, so it is given a good one
        // that loses the criticality of its usage afterwards.
        const int at = X509_get_ext_by_NID(k.signer, NID_ext_key_usage, -1);
        need(at >= 0 && X509_EXTENSION_set_critical(X509_get_ext(k.signer, at), 0) == 1, "usage");
        // Clearing the flag changes the signed part of the certificate, so the CA has to sign it
        // again. The context refers to this same X509 object, so its tokens carry the changed
        // certificate.
        need(X509_sign(k.signer, k.caKey, EVP_sha256()) > 0, "re-signing");
    }

    service_ = std::make_unique<HostileService>([this](HostileService::Connection& c) {
        ++requests_;
        switch (options_.answer) {
            case Answer::Huge:
                if (c.send(HostileService::headers())) c.repeat(std::string(64 * 1024, 'x'));
                return;
            case Answer::Trickling:
                if (c.send(HostileService::headers(1000))) c.repeat(" ", std::chrono::seconds(2));
                return;
            case Answer::Http500:
                c.send(HostileService::answer("500 Internal Server Error", "the authority is down"));
                return;
            default:
                break;
        }
        // A match at 120 means that the body starts at 124, past the blank line; without a match
        // an empty request is passed on.
        const auto body = c.request().find("\r\n\r\n");
        const std::string reply = respond(body == std::string::npos ? "" : c.request().substr(body + 4));
        c.send(HostileService::answer("200 OK", reply, "X-Note: application/timestamp-reply\r\n"));
    });
}

TestTimeStampAuthority::~TestTimeStampAuthority() { service_.reset(); }

std::string TestTimeStampAuthority::url() const { return service_->url(); }

std::string TestTimeStampAuthority::respond(const std::string& requestBytes) {
    std::string request = requestBytes;
    // Both faults are put into the request, before the responder sees it, so the token is
    // consistent in itself and differs only from what the client asked for.
    if (options_.answer == Answer::WrongImprint || options_.answer == Answer::WrongNonce) {
        const unsigned char* at = reinterpret_cast<const unsigned char*>(request.data());
        TS_REQ* parsed = d2i_TS_REQ(nullptr, &at, static_cast<long>(request.size()));
        need(parsed != nullptr, "request");
        if (options_.answer == Answer::WrongImprint) {
            ASN1_OCTET_STRING* digest = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(parsed));
            std::vector<unsigned char> other(ASN1_STRING_get0_data(digest),
                                             ASN1_STRING_get0_data(digest) + ASN1_STRING_length(digest));
            // One flipped bit, such as 0x3a becoming 0x3b, gives another value of the same length,
            // which the responder still accepts as a SHA-256 imprint.
            other[0] ^= 0x01;
            ASN1_OCTET_STRING_set(digest, other.data(), static_cast<int>(other.size()));
        } else {
            ASN1_INTEGER* nonce = ASN1_INTEGER_new();
            ASN1_INTEGER_set_uint64(nonce, 12345);
            TS_REQ_set_nonce(parsed, nonce);
            ASN1_INTEGER_free(nonce);
        }
        unsigned char* out = nullptr;
        const int length = i2d_TS_REQ(parsed, &out);
        request.assign(reinterpret_cast<char*>(out), static_cast<size_t>(length));
        OPENSSL_free(out);
        TS_REQ_free(parsed);
    }
    BIO* in = BIO_new_mem_buf(request.data(), static_cast<int>(request.size()));
    TS_RESP* response = TS_RESP_create_response(keys_->context, in);
    BIO_free(in);
    need(response != nullptr, "response");
    if (options_.answer == Answer::OtherKey) {
        // The responder signs only with its certificate's key, so the token
        // is made to carry, in place of the signer's certificate, one that
        // names the signer but holds another key.
        STACK_OF(X509)* certificates = TS_RESP_get_token(response)->d.sign->cert;
        // The token holds the signer's certificate only if the request asked for it, so this kind
        // of answer needs a request with that flag set, as stamp() makes.
        need(certificates != nullptr && sk_X509_num(certificates) == 1, "token certificates");
        X509_free(sk_X509_value(certificates, 0));
        // The stack owns a reference to each certificate in it. The old one is released above, and
        // the impostor gains one here, because TS_RESP_free() drops it below while keys_ keeps its
        // own.
        X509_up_ref(keys_->impostor);
        sk_X509_set(certificates, 0, keys_->impostor);
    }
    unsigned char* out = nullptr;
    const int length = i2d_TS_RESP(response, &out);
    TS_RESP_free(response);
    std::string reply(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    return reply;
}

}  // namespace testsupport

namespace testsupport {

// Goes through respond(), so faults made there or in the responder's setup apply, while the
// HTTP-only ones (Huge, Trickling, Http500) give an ordinary token. With Rejection there is no
// token and it throws. requests_ is not raised.
std::vector<unsigned char> TestTimeStampAuthority::stamp(const std::array<unsigned char, 32>& imprint) {
    TS_REQ* request = TS_REQ_new();
    TS_MSG_IMPRINT* message = TS_MSG_IMPRINT_new();
    X509_ALGOR* algorithm = X509_ALGOR_new();
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    TS_MSG_IMPRINT_set_algo(message, algorithm);
    TS_MSG_IMPRINT_set_msg(message, const_cast<unsigned char*>(imprint.data()),
                           static_cast<int>(imprint.size()));
    TS_REQ_set_version(request, 1);
    // This copies the imprint, so its algorithm and digest must be set before the call, and
    // message is still freed below.
    TS_REQ_set_msg_imprint(request, message);
    TS_REQ_set_cert_req(request, 1);
    unsigned char* out = nullptr;
    const int length = i2d_TS_REQ(request, &out);
    const std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    X509_ALGOR_free(algorithm);
    TS_MSG_IMPRINT_free(message);
    TS_REQ_free(request);

    const std::string answer = respond(bytes);
    const unsigned char* at = reinterpret_cast<const unsigned char*>(answer.data());
    TS_RESP* response = d2i_TS_RESP(nullptr, &at, static_cast<long>(answer.size()));
    need(response != nullptr && TS_RESP_get_token(response) != nullptr, "token");
    unsigned char* token = nullptr;
    const int tokenLength = i2d_PKCS7(TS_RESP_get_token(response), &token);
    std::vector<unsigned char> result(token, token + tokenLength);
    OPENSSL_free(token);
    TS_RESP_free(response);
    return result;
}

}  // namespace testsupport
