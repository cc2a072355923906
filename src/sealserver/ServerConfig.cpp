/*
 * Turns a JSON value into a ServerConfig, stopping with a ConfigError at the first value it
 * refuses. configFromJson() starts from the struct's defaults, overwrites what the JSON gives,
 * passes nested parts to the helpers in the anonymous namespace and ends with validateConfig().
 * JSON types, unknown members and duplicates are checked while reading; limits that hold however a
 * value was set are in validateConfig(), which a caller can run again after changing the result.
 * No state outlives a call, so a throw leaves no half-filled configuration behind.
 */
#include "sealserver/ServerConfig.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <set>

#include "core/JsonMembers.h"
#include "core/XdgDirectories.h"
#include "sealserver/DevelopmentConfig.h"
#include "sealserver/store/PostgresConnection.h"

namespace sealserver {
namespace {

using nlohmann::json;

// Marked noreturn because it only throws; stringMember() hands it to JsonMembers as the handler
// that turns a fault's message into a ConfigError.
[[noreturn]] void raiseConfigError(const std::string& message) { throw ConfigError(message); }

// Returns the fallback when the lookup yields no member. Callers pass either a default to keep or
// an empty string that they then judge themselves.
std::string stringMember(const json& object, const char* name, const std::string& fallback) {
    const JsonMembers members(
        "",
        [](const std::string&, const JsonMemberFault& fault) {
            return "\"" + fault.name + "\" must be a string.";
        },
        raiseConfigError);
    const json* found = members.optional(object, name, JsonKind::String);
    return found == nullptr ? fallback : found->get<std::string>();
}

// "every" (the default) or {"atLeast": N}.
CompletionPolicy completionFromJson(const std::string& account, const json& entry) {
    // Built up front because one message serves both a wrong shape and a number out of range.
    const std::string wrong =
        "Account \"" + account + "\": \"completeWhen\" is \"every\" or {\"atLeast\": N} with N at least 1.";
    // The empty braces leave atLeast at 0, which means every source. That is why an explicit
    // {"atLeast": 0} is refused below instead of silently meaning the same.
    if (entry == "every") return {};
    // The order matters: the type and the presence of the member are established before its value
    // is read. The size test refuses extra members, and 2.0 fails because it is not a JSON
    // integer. N may be 1 to 1000, so {"atLeast": 2} gives 2 and 1001 is refused.
    if (!entry.is_object() || entry.size() != 1 || !entry.contains("atLeast") ||
        !entry["atLeast"].is_number_integer() || entry["atLeast"].get<int64_t>() < 1 ||
        entry["atLeast"].get<int64_t>() > 1000)
        throw ConfigError(wrong);
    return {static_cast<size_t>(entry["atLeast"].get<int64_t>())};
}

// Compares explicit ASCII ranges, so the result does not depend on the locale. A colon is refused,
// which keeps the separator of "rfc3161:<authority>" out of the name itself.
bool isAuthorityName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

std::vector<TimeStampAuthorityConfig> authoritiesFromJson(const json& entries) {
    if (!entries.is_array()) throw ConfigError("\"timeStampAuthorities\" must be an array.");
    std::vector<TimeStampAuthorityConfig> authorities;
    std::set<std::string> names;
    for (const auto& entry : entries) {
        if (!entry.is_object())
            throw ConfigError("Every entry of \"timeStampAuthorities\" must be an object.");
        // Unknown members are refused because a misspelt "caFile" would otherwise leave the field
        // empty, and an empty one means that no signer certificate is checked.
        for (const auto& [name, value] : entry.items())
            if (name != "name" && name != "url" && name != "caFile")
                throw ConfigError("A time-stamping authority has the unknown member \"" + name + "\".");
        TimeStampAuthorityConfig authority{stringMember(entry, "name", ""), stringMember(entry, "url", ""),
                                           stringMember(entry, "caFile", "")};
        if (!isAuthorityName(authority.name))
            throw ConfigError(
                "A time-stamping authority needs a \"name\" of 1 to 64 letters, digits, . _ or -.");
        // insert() reports false in its second part when the name was already there. The
        // comparison is exact, so "A" and "a" count as two names.
        if (!names.insert(authority.name).second)
            throw ConfigError("Two time-stamping authorities are named \"" + authority.name + "\".");
        if (authority.url.rfind("http://", 0) != 0 && authority.url.rfind("https://", 0) != 0)
            throw ConfigError("The time-stamping authority \"" + authority.name +
                              "\" needs a \"url\" starting with http:// or https://.");
        authorities.push_back(std::move(authority));
    }
    return authorities;
}

// Reads the name first so that later messages can quote it. The name may be empty; uniqueness of
// the API key is left to configFromJson(), which sees all accounts.
AccountConfig accountFromJson(const json& entry) {
    if (!entry.is_object()) throw ConfigError("Every entry of \"accounts\" must be an object.");
    AccountConfig account;
    account.name = stringMember(entry, "name", "");
    account.apiKey = stringMember(entry, "apiKey", "");
    if (account.apiKey.empty() || account.apiKey.find_first_of(" \t\r\n") != std::string::npos)
        throw ConfigError("Account \"" + account.name + "\" needs an \"apiKey\" without blanks.");
    // Refused outright rather than ignored, so that a configuration holding the plain credential
    // does not go unnoticed.
    if (entry.contains("apiCredential"))
        throw ConfigError("Account \"" + account.name +
                          "\": give \"credentialSha256\", never the credential itself.");
    const auto digest = sealformat::digestFromHex(stringMember(entry, "credentialSha256", ""));
    if (!digest)
        throw ConfigError("Account \"" + account.name + "\" needs \"credentialSha256\" as 64 hex digits.");
    account.credentialSha256 = *digest;
    // The presence test must come first: operator[] on a const json has undefined behaviour for a
    // missing key.
    if (!entry.contains("sourcesOfTruth") || !entry["sourcesOfTruth"].is_array() ||
        entry["sourcesOfTruth"].empty())
        throw ConfigError("Account \"" + account.name + "\" needs a non-empty \"sourcesOfTruth\" array.");
    std::set<std::string> seen;
    for (const auto& source : entry["sourcesOfTruth"]) {
        if (!source.is_string() ||
            (source != kDevLedgerSource && source != kEthereumSource && source != kTimeStampSource))
            throw ConfigError("Account \"" + account.name + "\": sources of truth are \"" + kDevLedgerSource +
                              "\", \"" + kEthereumSource + "\" and \"" + kTimeStampSource + "\".");
        // A repeated source is dropped and the first position kept, since the order is the proof
        // order: ["ethereum", "devledger", "ethereum"] becomes ethereum, devledger.
        if (seen.insert(source.get<std::string>()).second)
            account.sourcesOfTruth.push_back(source.get<std::string>());
    }
    if (entry.contains("completeWhen"))
        account.completion = completionFromJson(account.name, entry["completeWhen"]);
    return account;
}

// Checks members and types only; whether kind and conninfo fit together is decided by
// validateConfig().
StoreConfig storeFromJson(const json& entry) {
    if (!entry.is_object()) throw ConfigError("\"store\" must be an object.");
    for (const auto& [name, value] : entry.items())
        if (name != "kind" && name != "conninfo" && name != "pool")
            throw ConfigError("\"store\" has the unknown member \"" + name + "\".");
    StoreConfig store;
    const std::string kind = stringMember(entry, "kind", "sqlite");
    if (kind == "postgresql")
        store.kind = StoreConfig::Kind::Postgresql;
    else if (kind != "sqlite")
        throw ConfigError("The store's \"kind\" is \"sqlite\" or \"postgresql\".");
    store.conninfo = stringMember(entry, "conninfo", "");
    if (entry.contains("pool")) {
        if (!entry["pool"].is_number_integer()) throw ConfigError("The store's \"pool\" must be an integer.");
        const auto pool = entry["pool"].get<int64_t>();
        // Out-of-range values become 0, which validateConfig() refuses. Testing before the cast
        // keeps a negative number from turning into a huge size_t: -1 and 300 both end as 0, while
        // 16 stays 16.
        store.pool = pool < 1 || pool > 256 ? 0 : static_cast<size_t>(pool);
    }
    return store;
}

}  // namespace

ServerConfig configFromJson(const json& config) {
    if (!config.is_object()) throw ConfigError("The configuration must be a JSON object.");
    ServerConfig result;
    // Passing the current value as the fallback is what keeps the default when the member is
    // absent.
    result.listenAddress = stringMember(config, "listen", result.listenAddress);
    if (config.contains("port")) {
        if (!config["port"].is_number_integer()) throw ConfigError("\"port\" must be an integer.");
        result.port = config["port"].get<int>();
    }
    result.basePath = stringMember(config, "basePath", result.basePath);
    if (config.contains("dataDir")) result.dataDir = stringMember(config, "dataDir", "");
    if (config.contains("anchorIntervalSeconds")) {
        if (!config["anchorIntervalSeconds"].is_number())
            throw ConfigError("\"anchorIntervalSeconds\" must be a number.");
        const double seconds = config["anchorIntervalSeconds"].get<double>();
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. The bound also keeps the conversion below small.
        if (!(seconds > 0 && seconds <= 86400))
            throw ConfigError("\"anchorIntervalSeconds\" must lie above 0 and at most 86400.");
        // Rounds to whole milliseconds: 2.5 gives 2500. A value such as 0.0004 passes the range
        // test but rounds to 0, and validateConfig() then refuses it.
        result.anchorInterval = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    if (config.contains("anchorAttemptSeconds")) {
        if (!config["anchorAttemptSeconds"].is_number())
            throw ConfigError("\"anchorAttemptSeconds\" must be a number.");
        const double seconds = config["anchorAttemptSeconds"].get<double>();
        if (!(seconds > 0 && seconds <= 86400))
            throw ConfigError("\"anchorAttemptSeconds\" must lie above 0 and at most 86400.");
        result.anchorAttempt = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    if (config.contains("ethereum")) {
        const json& eth = config["ethereum"];
        if (!eth.is_object()) throw ConfigError("\"ethereum\" must be an object.");
        result.ethereum.rpcUrl = stringMember(eth, "rpcUrl", "");
        result.ethereum.fromAccount = stringMember(eth, "account", "");
    }
    if (config.contains("timeStampAuthorities"))
        result.timeStampAuthorities = authoritiesFromJson(config["timeStampAuthorities"]);
    if (config.contains("store")) result.store = storeFromJson(config["store"]);
    if (!config.contains("accounts") || !config["accounts"].is_array())
        throw ConfigError("The configuration needs an \"accounts\" array.");
    std::set<std::string> keys;
    for (const auto& entry : config["accounts"]) {
        result.accounts.push_back(accountFromJson(entry));
        // The account is already in the result here, but the throw discards the whole result. The
        // message names the later account and does not print the key.
        if (!keys.insert(result.accounts.back().apiKey).second)
            throw ConfigError("Two accounts share the API key of \"" + result.accounts.back().name + "\".");
    }
    // Must come last: it needs the accounts filled in, and it is what turns a pool of 0 into an
    // error.
    validateConfig(result);
    return result;
}

// The built-in text passes through the same checks as a user's configuration. Malformed JSON would
// surface as the parser's own exception, not as ConfigError.
ServerConfig developmentConfig() { return configFromJson(json::parse(embedded::developmentConfigJson())); }

// Only computes the path; it does not create the directory.
std::filesystem::path defaultDataDir() {
    const std::optional<std::filesystem::path> dataHome = XdgDirectories::dataHome();
    if (!dataHome) throw ConfigError("Neither XDG_DATA_HOME nor HOME is set; give --data-dir.");
    return *dataHome / "quorvantis-sealserver";
}

// Changes nothing, but does touch the file system to try the CA files. It does not repeat the
// duplicate checks for API keys and authority names made while parsing.
void validateConfig(const ServerConfig& config) {
    if (config.listenAddress.empty()) throw ConfigError("The listen address must not be empty.");
    if (config.port < 0 || config.port > 65535) throw ConfigError("The port must lie in 0..65535.");
    // The base path becomes part of the routes: keep it to plain path characters.
    const std::string& base = config.basePath;
    // The empty case is tested first because front() and back() need at least one character. A
    // lone "/" is refused, as it also ends with one; "/platform" passes.
    if (!base.empty() && (base.front() != '/' || base.back() == '/'))
        throw ConfigError("The base path must be empty or start with \"/\" and not end with \"/\".");
    for (char c : base) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.';
        if (!plain) throw ConfigError("The base path may hold only letters, digits and / - _ .");
    }
    if (config.anchorInterval.count() <= 0) throw ConfigError("The anchor interval must be positive.");
    if (config.anchorAttempt.count() <= 0)
        throw ConfigError("The anchoring attempt's duration must be positive.");
    if (config.accounts.empty()) throw ConfigError("The configuration has no accounts.");
    // Opening the file is the whole test; the temporary stream closes it again at once. An empty
    // caFile is skipped because it is a valid choice.
    for (const auto& authority : config.timeStampAuthorities)
        if (!authority.caFile.empty() && !std::ifstream(authority.caFile))
            throw ConfigError("The CA file " + authority.caFile + " of the time-stamping authority \"" +
                              authority.name + "\" cannot be read.");
    // Applies to both kinds of store, so a bad pool is refused for SQLite as well.
    if (config.store.pool < 1 || config.store.pool > 256)
        throw ConfigError("The store's \"pool\" must lie in 1..256.");
    if (config.store.kind == StoreConfig::Kind::Postgresql) {
        if (config.store.conninfo.empty())
            throw ConfigError("A PostgreSQL store needs a \"conninfo\" (or --store-conninfo).");
        checkConninfo(config.store.conninfo);
    } else if (!config.store.conninfo.empty()) {
        // Refusing it instead of ignoring it catches a configuration that gives a conninfo but
        // forgets "kind", which would otherwise quietly use SQLite.
        throw ConfigError("A \"conninfo\" is for a PostgreSQL store only.");
    }
}

}  // namespace sealserver
