/*
 * Resolves which service to contact and with which credentials, and builds the client from the
 * result. The option handlers only store what the command line gave. settings() merges that with
 * the environment and the first preset on its first call and keeps the merged copy, so the command
 * line must be read completely before settings() or connect() is called.
 */
#include "command/ServiceSession.h"

#include <cstdlib>

#include "client/TransferLimits.h"

namespace {

std::optional<std::string> fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the preset stays in force.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

void ServiceSession::addOptions(OptionTable& table) {
    // The handlers hold this object's address, so it must stay in place while the table is in use.
    table.value("--server", "URL", "the sealing service (default $QUORVANTIS_SERVER, else the preset)",
                [this](const std::string& value) { server_ = value; });
    table.value("--api-key", "KEY", "its API key (default $QUORVANTIS_API_KEY)",
                [this](const std::string& value) { apiKey_ = value; });
    table.value("--api-credential", "CREDENTIAL", "its API credential (default $QUORVANTIS_API_CREDENTIAL)",
                [this](const std::string& value) { apiCredential_ = value; });
}

const APIConfiguration& ServiceSession::settings() {
    if (!settings_) {
        APIConfiguration settings = APICaller::getConfigurations().front();
        // Only the presence of an option is tested: one given with an empty value still wins over
        // the environment and the preset.
        auto choose = [](std::string& field, const std::optional<std::string>& option, const char* variable) {
            if (option)
                field = *option;
            else if (std::optional<std::string> value = fromEnvironment(variable))
                field = *value;
        };
        choose(settings.serverURL, server_, kServerVariable);
        choose(settings.apiKey, apiKey_, kApiKeyVariable);
        choose(settings.apiCredential, apiCredential_, kApiCredentialVariable);
        settings_ = settings;
    }
    return *settings_;
}

std::unique_ptr<APICaller> ServiceSession::connect(UIInterface& ui, bool verbose) {
    const APIConfiguration& chosen = settings();
    auto caller =
        std::make_unique<APICaller>(chosen.serverURL, chosen.apiKey, chosen.apiCredential, verbose, ui);
    caller->setLimits(TransferLimits::fromEnvironment());
    return caller;
}
