#pragma once

#include <string>

/// One way of reaching the sealing service: endpoint and credential pair.
struct APIConfiguration {
    std::string name;
    std::string serverURL;
    std::string apiKey;
    std::string apiCredential;

    bool operator==(const APIConfiguration&) const = default;
};
