/*
 * Turns the command line and the settings file into one CheckOptions. parseCommandLine() reads the
 * arguments through the table of checkOptions() and then refuses combinations that make no sense
 * together; applySettings() has to run afterwards, because it fills only what is still unset. The
 * same table supplies the option lines of the help text, so parsing and help cannot drift apart. A
 * command line or settings file that cannot be used ends in a UsageError.
 */
#include "sealcheck/CheckOptions.h"

#include <nlohmann/json.hpp>

#include "core/JsonNesting.h"
#include "core/OptionTable.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "core/XdgDirectories.h"

namespace sealcheck {

namespace {

// Looks at the scheme alone; host, port and path are not examined here.
bool isWebAddress(const std::string& url) {
    return Util::startsWith(url, "http://") || Util::startsWith(url, "https://");
}

void requireWebAddress(const std::string& url, const std::string& where) {
    if (!isWebAddress(url)) throw UsageError(where + " is not an http:// or https:// URL: " + url);
}

}  // namespace

// The handlers keep a reference to `options`, so it must outlive the returned table.
OptionTable checkOptions(CheckOptions& options) {
    OptionTable table;
    table.value("--ethereum-rpc", "URL",
                "Ethereum node (JSON-RPC over http or https) for transaction look-ups",
                [&options](const std::string& url) {
                    if (!isWebAddress(url))
                        throw MalformedValue("A node address is an http:// or https:// URL.");
                    options.ethereumRpc = url;
                    // Settings fill the same ethereumRpc field, so this flag is what still tells a
                    // node named on the command line from one named in the file.
                    options.nodeOnCommandLine = true;
                });
    table.value("--ledger", "PATH", "development ledger file to look up its records",
                [&options](const std::string& path) { options.ledger = path; });
    table.value("--public-key", "FILE", "public key (PEM or DER) to check FILE.ssig signatures",
                [&options](const std::string& path) { options.publicKey = path; });
    table.value("--tsa-ca", "FILE", "CA certificates (PEM) to check time-stamp tokens (RFC 3161) against",
                [&options](const std::string& path) { options.tsaCa = path; });
    table.value("--seal", "SEALFILE", "check the one FILE against SEALFILE (e.g. a previous seal)",
                [&options](const std::string& path) { options.seal = path; });
    // Leaves `mode` at Check: offline is a way of checking, not a run mode of its own. Code that
    // tests `mode` alone does not notice it.
    table.flag("--offline", "check FILE by FILE.sealevidence alone, without network (DIR: its sealed files)",
               [&options] {
                   options.offline = true;
                   ++options.modeOptions;
               });
    // The mode options are counted because `mode` keeps only the last one given. "--save-evidence
    // --export-ots" ends with mode ExportOts and modeOptions 2, and the count is what lets
    // parseCommandLine() refuse it.
    table.flag("--save-evidence",
               "write FILE.sealevidence from the node and the ledger (DIR: its sealed files)", [&options] {
                   options.mode = RunMode::SaveEvidence;
                   ++options.modeOptions;
               });
    table.flag("--export-ots", "write FILE.ots, the seal and its evidence as an OpenTimestamps proof",
               [&options] {
                   options.mode = RunMode::ExportOts;
                   ++options.modeOptions;
               });
    table.flag("--hash", "directories: also compare each sealed file's content",
               [&options] { options.hash = true; });
    table.flag("--json", "one JSON object per line instead of the explanation",
               [&options] { options.json = true; });
    table.flag("--help", "this text", [&options] { options.help = true; }).alias("-h", "--help");
    table.flag("--version", "the version of the program and of its libraries",
               [&options] { options.version = true; });
    return table;
}

CheckOptions parseCommandLine(const std::vector<std::string>& args) {
    CheckOptions options;
    try {
        checkOptions(options).read(args,
                                   [&options](const std::string& path) { options.paths.push_back(path); });
    } catch (const OptionError& error) {
        // Rethrown with the table's wording, so that callers have one exception type to catch for
        // a bad command line.
        throw UsageError(error.what());
    }
    // Comes before the checks below, so that "--help" alone is not refused for naming no path.
    if (options.help || options.version) return options;
    if (options.paths.empty()) throw UsageError("Name at least one file or directory to check.");
    if (options.seal && options.paths.size() != 1)
        throw UsageError("--seal checks exactly one file against the seal it names.");
    if (options.modeOptions > 1)
        throw UsageError("--save-evidence, --export-ots and --offline exclude each other.");
    // A mode other than Check means --save-evidence or --export-ots here; --offline passes this
    // test and needs the next one.
    if (options.mode != RunMode::Check && (options.seal || options.hash))
        throw UsageError("--seal and --hash belong to the check, not to --save-evidence or --export-ots.");
    if (options.offline && (options.seal || options.hash))
        throw UsageError("--seal and --hash belong to the check that asks the sources, not to --offline.");
    return options;
}

// An empty path means that no configuration folder is known; applySettings() treats it like a
// missing file.
std::filesystem::path settingsFile() {
    const std::optional<std::filesystem::path> config = XdgDirectories::configHome();
    return config ? *config / "quorvantis" / "sealcheck.json" : std::filesystem::path();
}

void applySettings(CheckOptions& options, const std::filesystem::path& file) {
    std::error_code error;
    // Only a file known to be missing is skipped. When exists() itself fails, for instance because
    // a folder may not be searched, `error` is set and the read below reports the file instead of
    // silently ignoring its settings.
    if (file.empty() || (!std::filesystem::exists(file, error) && !error)) return;
    const std::string where = "The settings file " + file.string();
    std::string text;
    try {
        text = Util::readFileAsText(file);
    } catch (const ProcessingException&) {
        throw UsageError(where + " cannot be read.");
    }
    // Measured on the raw text before parsing, so nested input is refused before a JSON tree is
    // built from it. A flat object has depth 1 and passes; {"ledger": {}} has depth 2 and does
    // not.
    if (JsonNesting::depthOf(text, 1) > 1) throw UsageError(where + " must hold one JSON object of strings.");
    // With exceptions switched off, a syntax error gives a discarded value, which is not an
    // object. The test below therefore covers broken JSON as well as a lone string or array.
    const nlohmann::json settings = nlohmann::json::parse(text, nullptr, false);
    if (!settings.is_object()) throw UsageError(where + " must hold one JSON object of strings.");
    // Separates an absent member, which gives nullopt, from an unusable one: null, a number or ""
    // throws instead of counting as unset.
    auto text_of = [&](const char* name) -> std::optional<std::string> {
        auto it = settings.find(name);
        if (it == settings.end()) return std::nullopt;
        if (!it->is_string() || it->get_ref<const std::string&>().empty())
            throw UsageError(where + ": \"" + name + "\" must be a non-empty string.");
        return it->get<std::string>();
    };
    // Unknown names are errors, so that a misspelling such as "ethereumRPC" is reported rather
    // than leaving the setting without effect.
    for (const auto& [name, value] : settings.items())
        if (name != "ethereumRpc" && name != "ledger" && name != "publicKey" && name != "tsaCa")
            throw UsageError(where + " has the unknown member \"" + name + "\".");
    // text_of() runs before the option is looked at, so a member of the wrong type is refused even
    // when the command line overrides it. The URL scheme is checked only when the setting is used.
    if (auto url = text_of("ethereumRpc"); url && !options.ethereumRpc) {
        requireWebAddress(*url, where + ": \"ethereumRpc\"");
        options.ethereumRpc = *url;
    }
    // Paths are taken as written and not joined to the settings file's folder.
    if (auto ledger = text_of("ledger"); ledger && !options.ledger) options.ledger = *ledger;
    if (auto key = text_of("publicKey"); key && !options.publicKey) options.publicKey = *key;
    if (auto ca = text_of("tsaCa"); ca && !options.tsaCa) options.tsaCa = *ca;
}

std::string usageText() {
    // The table needs an object to bind its handlers to, but no arguments are read through it
    // here.
    CheckOptions unused;
    return "Usage: " + std::string(kProgramName) +
           " [OPTION...] FILE|DIR...\n"
           "\n"
           "Checks files against their seals without the sealing service: hashes each\n"
           "file, evaluates every proof of FILE.seal and looks the anchor up in its source\n"
           "of truth (only transaction ids and block numbers are sent to a node). For a\n"
           "directory, reports the state of every file below it without changing anything.\n"
           "\n" +
           checkOptions(unused).helpText() +
           "\n"
           "Settings: $XDG_CONFIG_HOME/quorvantis/sealcheck.json may give \"ethereumRpc\",\n"
           "\"ledger\", \"publicKey\" and \"tsaCa\"; options win.\n"
           "\n"
           "Time-stamp tokens (RFC 3161) are checked offline against --tsa-ca, each\n"
           "certificate as of the token's time.\n"
           "\n"
           "Evidence: --save-evidence writes FILE.sealevidence while the node and the ledger\n"
           "answer; later, --offline proves FILE by hashing FILE, FILE.seal and that file\n"
           "alone, and --export-ots writes FILE.ots for any OpenTimestamps verifier.\n"
           "\n"
           "Exit status: 0 every file verified (directories: every file sealed), 1 a file\n"
           "failed or has changed, 2 nothing failed but something is pending, unsealed or\n"
           "could not be checked, 3 the command line, a setting or the key file is wrong.\n";
}

}  // namespace sealcheck
