#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class HostileService;

/// A certificate authority and a time-stamping authority made at test time,
/// answering RFC 3161 requests over HTTP on a loopback port. The answers
/// come from OpenSSL's own responder (TS_RESP_CTX), so that what the code
/// under test accepts is judged against logic nobody here wrote; on request
/// the authority misbehaves in one chosen way.
class TestTimeStampAuthority {
public:
    enum class Key { Rsa, Ec };
    enum class Answer {
        Good,
        WrongImprint,     // a token, well signed, for another value
        WrongNonce,       // a token, well signed, with another nonce
        Rejection,        // status "rejection"
        NoCriticalUsage,  // signed by a certificate whose time-stamping usage is not critical
        OtherKey,         // carries, as its signer's, a certificate for another key
        Huge,             // an answer without end
        Trickling,        // a byte every 2 seconds
        Http500,
    };
    struct Options {
        Key key = Key::Rsa;
        Answer answer = Answer::Good;
        /// The signer certificate's validity in seconds since the epoch;
        /// by default from a day ago to a year ahead.
        std::optional<int64_t> notBefore{};
        std::optional<int64_t> notAfter{};
        /// The tokens' genTime in seconds since the epoch; now by default.
        std::optional<int64_t> genTime{};
    };

    /// Writes the CA's certificate to `dir`/ca.pem (and the signer's to
    /// `dir`/tsa.pem) and starts serving. Throws std::runtime_error.
    TestTimeStampAuthority(const std::filesystem::path& dir, Options options);
    ~TestTimeStampAuthority();
    TestTimeStampAuthority(const TestTimeStampAuthority&) = delete;
    TestTimeStampAuthority& operator=(const TestTimeStampAuthority&) = delete;

    std::string url() const;
    std::filesystem::path caFile() const { return caFile_; }
    /// Requests answered (or misanswered) so far.
    std::size_t requests() const { return requests_; }
    /// A token (DER) for the SHA-256 `imprint`, as the authority would give
    /// it over HTTP, without the round trip; for checks of tokens offline.
    std::vector<unsigned char> stamp(const std::array<unsigned char, 32>& imprint);

    struct Keys;  // the keys and certificates, OpenSSL inside the .cpp

private:
    std::string respond(const std::string& request);

    Options options_;
    std::filesystem::path caFile_;
    std::unique_ptr<Keys> keys_;
    std::atomic<std::size_t> requests_{0};
    std::unique_ptr<HostileService> service_;  // last: serves on its own thread
};

}  // namespace testsupport
