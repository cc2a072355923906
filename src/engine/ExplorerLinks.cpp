/*
 * Builds links to transaction pages from a fixed table of chains and a map of base addresses.
 * Construction fills the map from the table, and a settings file then replaces single entries
 * after each has been checked. The map therefore has a base for each chain of the table, however
 * the object was made. A link is the base, the chain's path and the id joined as they stand, so
 * slashes are settled when a base is stored.
 */
#include "engine/ExplorerLinks.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "core/JsonNesting.h"
#include "core/PrintableName.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "core/XdgDirectories.h"

namespace {

struct KnownChain {
    const char* name;
    const char* defaultBase;
    const char* transactionPath;
};

// The explorer paths are fixed per chain; only the base address is a setting.
constexpr KnownChain kKnownChains[] = {
    {"Ethereum.4", "https://rinkeby.etherscan.io", "/tx/"},
    {"Ethereum.1", "https://etherscan.io", "/tx/"},
    {"Bitcoin.main", "https://www.blockchain.com", "/btc/tx/"},
    {"Bitcoin.test", "https://www.blockchain.com", "/btc-testnet/tx/"},
};

// The result points into the constant table, so it stays valid for the whole run.
const KnownChain* findChain(const std::string& name) {
    for (const KnownChain& chain : kKnownChains)
        if (name == chain.name) return &chain;
    return nullptr;
}

std::string withoutTrailingSlashes(std::string base) {
    while (Util::endsWith(base, "/")) base.pop_back();
    return base;
}

}  // namespace

ExplorerLinks::ExplorerLinks() {
    for (const KnownChain& chain : kKnownChains) baseAddresses_[chain.name] = chain.defaultBase;
}

ExplorerLinks ExplorerLinks::fromUserSettings() {
    std::filesystem::path file = settingsFile();
    // An empty path means that no settings location is known, and the defaults stand.
    return file.empty() ? ExplorerLinks() : fromFile(file);
}

std::filesystem::path ExplorerLinks::settingsFile() {
    const std::optional<std::filesystem::path> configHome = XdgDirectories::configHome();
    return configHome ? *configHome / "quorvantis" / "explorers.json" : std::filesystem::path();
}

ExplorerLinks ExplorerLinks::fromFile(const std::filesystem::path& file) {
    ExplorerLinks links;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        // exists() also returns false when the query itself fails, for instance in a folder that
        // may not be searched. Taking that for a missing file would silently drop the user's
        // addresses.
        if (error && error != std::errc::no_such_file_or_directory)
            throw ProcessingException("Cannot read the explorer settings file " + quotedPath(file) + ".");
        return links;
    }
    const std::string where = "The explorer settings file " + quotedPath(file);
    std::string text;
    try {
        text = Util::readFileAsText(file);
    } catch (const ProcessingException&) {
        throw ProcessingException("Cannot read the explorer settings file " + quotedPath(file) + ".");
    }
    JsonNesting::require(text, where);
    nlohmann::json settings;
    try {
        settings = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error&) {
        throw ProcessingException(where + " is not valid JSON.");
    }
    if (!settings.is_object())
        throw ProcessingException(where + " must hold a JSON object mapping chain names to addresses.");
    // Overrides go into the local object, so a bad entry throws before the caller gets a partly
    // changed set.
    for (const auto& [chain, base] : settings.items()) {
        if (findChain(chain) == nullptr)
            throw ProcessingException(where + " names the unknown chain \"" + chain + "\".");
        // Links are opened by the user: only web addresses are acceptable.
        if (!base.is_string() || !(Util::startsWith(base.get<std::string>(), "https://") ||
                                   Util::startsWith(base.get<std::string>(), "http://")))
            throw ProcessingException(where + " gives no http or https address for \"" + chain + "\".");
        links.baseAddresses_[chain] = withoutTrailingSlashes(base.get<std::string>());
    }
    return links;
}

std::optional<std::string> ExplorerLinks::transactionLink(const std::string& chainName,
                                                          const std::string& encodedId) const {
    const KnownChain* chain = findChain(chainName);
    if (chain == nullptr) return std::nullopt;
    // at() finds an entry here: the constructor added one for each chain that findChain() knows.
    return baseAddresses_.at(chainName) + chain->transactionPath + encodedId;
}
