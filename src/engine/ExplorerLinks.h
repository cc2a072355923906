#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

/// Where the anchoring transactions of the known chains can be looked at in a
/// public block explorer. The base addresses have public defaults that the
/// user may override per chain in a small JSON settings file:
///   {"Ethereum.4": "https://rinkeby.example.org", "Bitcoin.main": "https://..."}
class ExplorerLinks {
public:
    /// The public default explorers.
    ExplorerLinks();

    /// The defaults overridden by the user's settings file (settingsFile()),
    /// when there is one.
    static ExplorerLinks fromUserSettings();

    /// The defaults overridden by `file`; a missing file leaves the defaults.
    /// Throws ProcessingException naming the file when it cannot be read, is
    /// not a JSON object, names an unknown chain, or gives a base address that
    /// is not a string beginning with "https://" or "http://".
    static ExplorerLinks fromFile(const std::filesystem::path& file);

    /// $XDG_CONFIG_HOME/quorvantis/explorers.json, or
    /// $HOME/.config/quorvantis/explorers.json when XDG_CONFIG_HOME is unset,
    /// empty or relative; an empty path when neither variable helps.
    static std::filesystem::path settingsFile();

    /// The transaction page of `encodedId` (already url-encoded) on the chain
    /// named general name + "." + instance name; nothing for other chains.
    std::optional<std::string> transactionLink(const std::string& chainName,
                                               const std::string& encodedId) const;

private:
    std::map<std::string, std::string> baseAddresses_;
};
