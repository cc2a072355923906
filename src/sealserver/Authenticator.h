#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sealserver/ServerConfig.h"

namespace sealserver {

/// Checks "X-ApiKey" header values against the configured accounts.
class Authenticator {
public:
    explicit Authenticator(std::vector<AccountConfig> accounts);

    /// The account whose API key and credential the header value
    /// ("<apiKey> <apiCredential>") carries, or nullptr. Every account is
    /// compared, by digest and in constant time, whatever matches.
    const AccountConfig* authenticate(std::string_view headerValue) const;

    const std::vector<AccountConfig>& accounts() const { return accounts_; }

private:
    std::vector<AccountConfig> accounts_;
    std::vector<sealformat::Digest> keyDigests_;  // parallel to accounts_
};

}  // namespace sealserver
