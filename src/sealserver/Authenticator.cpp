/*
 * Finds the account for an API key and credential by comparing SHA-256 digests. The constructor
 * hashes the configured keys once; each lookup hashes both halves of the header value and walks
 * the whole account list.
 */
#include "sealserver/Authenticator.h"

#include <openssl/crypto.h>

namespace sealserver {
namespace {

sealformat::Digest digestOf(std::string_view text) {
    return sealformat::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

Authenticator::Authenticator(std::vector<AccountConfig> accounts) : accounts_(std::move(accounts)) {
    for (const auto& account : accounts_) keyDigests_.push_back(digestOf(account.apiKey));
}

const AccountConfig* Authenticator::authenticate(std::string_view headerValue) const {
    // Splits at the first blank, so a credential may itself contain blanks but a key cannot.
    const auto blank = headerValue.find(' ');
    if (blank == std::string_view::npos) return nullptr;
    const auto key = digestOf(headerValue.substr(0, blank));
    const auto credential = digestOf(headerValue.substr(blank + 1));
    const AccountConfig* found = nullptr;
    for (size_t i = 0; i < accounts_.size(); ++i) {
        const bool keyMatches = CRYPTO_memcmp(key.data(), keyDigests_[i].data(), key.size()) == 0;
        const bool credentialMatches =
            CRYPTO_memcmp(credential.data(), accounts_[i].credentialSha256.data(), credential.size()) == 0;
        // The loop does not stop at a match; if two accounts match, the later one is returned.
        if (keyMatches & credentialMatches) found = &accounts_[i];
    }
    return found;
}

}  // namespace sealserver
