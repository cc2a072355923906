#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/APICaller.h"
#include "core/OptionTable.h"

class UIInterface;

/// Which sealing service a subcommand talks to: --server, --api-key and
/// --api-credential, else the environment (kServerVariable and the two
/// below), else the first preset configuration (presets.json).
class ServiceSession {
public:
    static constexpr const char* kServerVariable = "QUORVANTIS_SERVER";
    static constexpr const char* kApiKeyVariable = "QUORVANTIS_API_KEY";
    static constexpr const char* kApiCredentialVariable = "QUORVANTIS_API_CREDENTIAL";

    /// Adds the three option rows.
    void addOptions(OptionTable& table);

    /// The settings in force, resolved once.
    const APIConfiguration& settings();
    /// A client of the service for `ui` (which must outlive it), with the
    /// transfer limits of the environment. Throws ProcessingException.
    std::unique_ptr<APICaller> connect(UIInterface& ui, bool verbose);

private:
    std::optional<std::string> server_;
    std::optional<std::string> apiKey_;
    std::optional<std::string> apiCredential_;
    std::optional<APIConfiguration> settings_;
};
