/*
 * Turns command-line arguments into a validated server configuration in two steps.
 * parseCommandLine() runs them through an option table whose handlers fill a CommandLineOptions,
 * and resolveConfig() lays the options that were given over a configuration file or the built-in
 * development settings. usageText() builds its option lines from the same table, so a new row is
 * both accepted and documented.
 */
#include "sealserver/CommandLine.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/OptionTable.h"

namespace sealserver {
namespace {

int parsePort(const std::string& text) {
    int port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars accepts no leading blank or plus sign, and the end check refuses trailing text:
    // "80x" stops at the x and is rejected. "65536" parses but fails the range test.
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        throw MalformedValue("A port is a number from 0 to 65535.");
    return port;
}

double parseSeconds(const std::string& text) {
    double seconds = 0;
    std::istringstream in(text);
    in >> seconds;
    // Without the eof test, "1.5s" would pass as 1.5. A trailing blank is refused for the same
    // reason, while leading blanks are skipped by the extraction.
    if (!in || !in.eof() || !(seconds > 0 && seconds <= 86400))
        throw MalformedValue("The interval is a number of seconds above 0 and at most 86400.");
    return seconds;
}

std::string parseMigrationSource(const std::string& text) {
    // The prefix is 7 characters long: "sqlite:/tmp/a.db" yields "/tmp/a.db", and "sqlite:" alone
    // is refused because no path is left.
    if (text.rfind("sqlite:", 0) != 0 || text.size() == 7)
        throw MalformedValue("The store to copy is given as sqlite:PATH.");
    return text.substr(7);
}

// The service's options, one row each, filling `options`.
OptionTable serviceOptions(CommandLineOptions& options) {
    // The handlers capture `options` by reference, so the table must not be read after that object
    // is gone.
    OptionTable table;
    table.value("--listen", "ADDR", "address to bind (default 127.0.0.1)",
                [&options](const std::string& value) { options.listenAddress = value; });
    table.value("--port", "N", "port (default 8780; 0 picks a free port)",
                [&options](const std::string& value) { options.port = parsePort(value); });
    // An empty base path puts the API at the root: /API/v8/.
    table.add({"--base-path",
               {},
               OptionTable::Value::MayBeEmpty,
               "PATH",
               "path before /API/v8/ (default /platform)",
               [&options](const std::string& value) {
                   options.basePath = value;
                   return std::size_t{0};
               }});
    table.value("--data-dir", "DIR", "data directory (default $XDG_DATA_HOME/quorvantis-sealserver)",
                [&options](const std::string& value) { options.dataDir = value; });
    table.value("--config", "FILE", "JSON configuration file (default: built-in development accounts)",
                [&options](const std::string& value) { options.configFile = value; });
    table.value(
        "--anchor-interval", "SECS", "seconds between anchoring rounds (default 2)",
        [&options](const std::string& value) { options.anchorIntervalSeconds = parseSeconds(value); });
    table.value("--anchor-attempt", "SECS",
                "longest one anchoring attempt in one source may take (default 60)",
                [&options](const std::string& value) { options.anchorAttemptSeconds = parseSeconds(value); });
    table.value("--ethereum-rpc", "URL", "also anchor to the Ethereum node at URL (JSON-RPC)",
                [&options](const std::string& value) { options.ethereumRpc = value; });
    table.value("--store-conninfo", "INFO",
                "keep the state in PostgreSQL, shared by instances (libpq, no password)",
                [&options](const std::string& value) { options.storeConninfo = value; });
    table.value("--store-migrate", "sqlite:PATH",
                "copy the SQLite store PATH into the empty PostgreSQL store, then exit",
                [&options](const std::string& value) { options.storeMigrate = parseMigrationSource(value); });
    table.value("--export-devledger", "FILE", "write the development ledger to FILE, then exit",
                [&options](const std::string& value) { options.exportDevLedger = value; });
    table.flag("--help", "show this text", [&options] { options.help = true; }).alias("-h", "--help");
    table.flag("--version", "show the version", [&options] { options.version = true; });
    return table;
}

}  // namespace

CommandLineOptions parseCommandLine(const std::vector<std::string>& args) {
    CommandLineOptions options;
    serviceOptions(options).read(args);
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
            // Rethrown as ConfigError, so that a syntax error reaches the caller as the same type
            // as an unreadable file, with the file's name added.
            throw ConfigError("The configuration file " + *options.configFile +
                              " is not valid JSON: " + error.what());
        }
        config = configFromJson(json);
    } else {
        config = developmentConfig();
    }
    // From here on an option counts when it is present, whatever its value: port 0 and an empty
    // base path both replace what the file says.
    if (options.listenAddress) config.listenAddress = *options.listenAddress;
    if (options.port) config.port = *options.port;
    if (options.basePath) config.basePath = *options.basePath;
    if (options.dataDir) config.dataDir = *options.dataDir;
    // llround takes the nearest whole millisecond where a plain cast would cut off the fraction:
    // 1.0006 seconds become 1001 ms, not 1000.
    if (options.anchorIntervalSeconds)
        config.anchorInterval =
            std::chrono::milliseconds(std::llround(*options.anchorIntervalSeconds * 1000));
    if (options.anchorAttemptSeconds)
        config.anchorAttempt = std::chrono::milliseconds(std::llround(*options.anchorAttemptSeconds * 1000));
    if (options.ethereumRpc) config.ethereum.rpcUrl = *options.ethereumRpc;
    // Giving a connection also switches the store kind, whichever one the file chose.
    if (options.storeConninfo) {
        config.store.kind = StoreConfig::Kind::Postgresql;
        config.store.conninfo = *options.storeConninfo;
    }
    // Tested on the merged configuration, so a PostgreSQL store named in the file satisfies
    // --store-migrate without --store-conninfo.
    if (options.storeMigrate && config.store.kind != StoreConfig::Kind::Postgresql)
        throw ConfigError("--store-migrate copies into a PostgreSQL store; give --store-conninfo.");
    // Filled in after the merge, so the default applies only when neither the file nor an option
    // names a directory.
    if (config.dataDir.empty()) config.dataDir = defaultDataDir();
    // Comes last so that the overrides and the default directory are validated along with the
    // file's values.
    validateConfig(config);
    return config;
}

std::string usageText() {
    // Only gives the table's handlers something to refer to; no arguments are read here, so its
    // members stay unset.
    CommandLineOptions unused;
    return "Usage: " + std::string(kProgramName) +
           " [OPTION...]\n"
           "A local sealing service for development and tests.\n"
           "\n" +
           serviceOptions(unused).helpText() +
           "\n"
           "Exit status: 0 stopped by SIGINT or SIGTERM, 1 the service failed, 3 the\n"
           "command line or the configuration cannot be used.\n";
}

}  // namespace sealserver
