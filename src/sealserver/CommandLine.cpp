#include "sealserver/CommandLine.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace sealserver {
namespace {

int parsePort(const std::string& text) {
    int port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        throw ConfigError("--port needs a number in 0..65535.");
    return port;
}

double parseSeconds(const std::string& text) {
    double seconds = 0;
    std::istringstream in(text);
    in >> seconds;
    if (!in || !in.eof() || !(seconds > 0 && seconds <= 86400))
        throw ConfigError("--anchor-interval needs a number of seconds above 0 and at most 86400.");
    return seconds;
}

std::string parseMigrationSource(const std::string& text) {
    if (text.rfind("sqlite:", 0) != 0 || text.size() == 7)
        throw ConfigError("--store-migrate needs sqlite:PATH, the SQLite store to copy.");
    return text.substr(7);
}

}  // namespace

CommandLineOptions parseCommandLine(const std::vector<std::string>& args) {
    CommandLineOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw ConfigError(name + " needs a value.");
            return args[++i];
        };
        if (name == "--listen")
            options.listenAddress = value();
        else if (name == "--port")
            options.port = parsePort(value());
        else if (name == "--base-path")
            options.basePath = value();
        else if (name == "--data-dir")
            options.dataDir = value();
        else if (name == "--config")
            options.configFile = value();
        else if (name == "--anchor-interval")
            options.anchorIntervalSeconds = parseSeconds(value());
        else if (name == "--ethereum-rpc")
            options.ethereumRpc = value();
        else if (name == "--store-conninfo")
            options.storeConninfo = value();
        else if (name == "--store-migrate")
            options.storeMigrate = parseMigrationSource(value());
        else if (name == "--export-devledger")
            options.exportDevLedger = value();
        else
            throw ConfigError("Unknown option " + name + ".");
    }
    return options;
}

ServerConfig resolveConfig(const CommandLineOptions& options) {
    ServerConfig config;
    if (options.configFile) {
        std::ifstream in(*options.configFile, std::ios::binary);
        if (!in) throw ConfigError("Cannot read the configuration file " + *options.configFile + ".");
        nlohmann::json json;
        try {
            json = nlohmann::json::parse(in);
        } catch (const nlohmann::json::exception& error) {
            throw ConfigError("The configuration file " + *options.configFile +
                              " is not valid JSON: " + error.what());
        }
        config = configFromJson(json);
    } else {
        config = developmentConfig();
    }
    if (options.listenAddress) config.listenAddress = *options.listenAddress;
    if (options.port) config.port = *options.port;
    if (options.basePath) config.basePath = *options.basePath;
    if (options.dataDir) config.dataDir = *options.dataDir;
    if (options.anchorIntervalSeconds)
        config.anchorInterval =
            std::chrono::milliseconds(std::llround(*options.anchorIntervalSeconds * 1000));
    if (options.ethereumRpc) config.ethereum.rpcUrl = *options.ethereumRpc;
    if (options.storeConninfo) {
        config.store.kind = StoreConfig::Kind::Postgresql;
        config.store.conninfo = *options.storeConninfo;
    }
    if (options.storeMigrate && config.store.kind != StoreConfig::Kind::Postgresql)
        throw ConfigError("--store-migrate copies into a PostgreSQL store; give --store-conninfo.");
    if (config.dataDir.empty()) config.dataDir = defaultDataDir();
    validateConfig(config);
    return config;
}

std::string usageText() {
    return "Usage: quorvantis-sealserver [options]\n"
           "A local sealing service for development and tests.\n"
           "\n"
           "  --listen ADDR            address to bind (default 127.0.0.1)\n"
           "  --port N                 port (default 8780; 0 picks a free port)\n"
           "  --base-path PATH         path before /API/v8/ (default /platform)\n"
           "  --data-dir DIR           data directory (default $XDG_DATA_HOME/quorvantis-sealserver)\n"
           "  --config FILE            JSON configuration file (default: built-in development accounts)\n"
           "  --anchor-interval SECS   seconds between anchoring rounds (default 2)\n"
           "  --ethereum-rpc URL       also anchor to the Ethereum node at URL (JSON-RPC)\n"
           "  --store-conninfo INFO    keep the state in PostgreSQL (libpq conninfo, no password:\n"
           "                           use PGPASSFILE or PGSERVICEFILE), shared by several instances\n"
           "  --store-migrate sqlite:PATH  copy the SQLite store PATH into the (empty) PostgreSQL\n"
           "                           store, keeping its ids, then exit\n"
           "  --export-devledger FILE  write the development ledger to FILE (for quorvantis-sealcheck\n"
           "                           --ledger), then exit\n"
           "  --help                   show this text\n";
}

}  // namespace sealserver
