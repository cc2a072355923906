#include "sealcheck/CheckOptions.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/JsonNesting.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "core/XdgDirectories.h"

namespace sealcheck {

namespace {

bool isWebAddress(const std::string& url) {
    return Util::startsWith(url, "http://") || Util::startsWith(url, "https://");
}

void requireWebAddress(const std::string& url, const std::string& where) {
    if (!isWebAddress(url)) throw UsageError(where + " is not an http:// or https:// URL: " + url);
}

}  // namespace

CheckOptions parseCommandLine(const std::vector<std::string>& args) {
    CheckOptions options;
    const std::map<std::string, bool*> flags = {
        {"--help", &options.help}, {"--json", &options.json}, {"--hash", &options.hash}};
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || !Util::startsWith(arg, "--")) {
            options.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (auto flag = flags.find(name); flag != flags.end()) {
            if (equals != std::string::npos) throw UsageError("The option " + name + " takes no value.");
            *flag->second = true;
            continue;
        }
        static const char* const kValued[] = {"--ethereum-rpc", "--ledger", "--public-key", "--seal"};
        if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued))
            throw UsageError("Unknown option " + name + ".");
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            throw UsageError("The option " + name + " needs a value.");
        }
        if (value.empty()) throw UsageError("The option " + name + " needs a value.");
        if (name == "--ethereum-rpc") {
            requireWebAddress(value, "The node address of --ethereum-rpc");
            options.ethereumRpc = value;
        } else if (name == "--ledger") {
            options.ledger = value;
        } else if (name == "--public-key") {
            options.publicKey = value;
        } else {
            options.seal = value;
        }
    }
    if (options.help) return options;
    if (options.paths.empty()) throw UsageError("Name at least one file or directory to check.");
    if (options.seal && options.paths.size() != 1)
        throw UsageError("--seal checks exactly one file against the seal it names.");
    return options;
}

std::filesystem::path settingsFile() {
    const std::optional<std::filesystem::path> config = XdgDirectories::configHome();
    return config ? *config / "quorvantis" / "sealcheck.json" : std::filesystem::path();
}

void applySettings(CheckOptions& options, const std::filesystem::path& file) {
    std::error_code error;
    if (file.empty() || (!std::filesystem::exists(file, error) && !error)) return;
    const std::string where = "The settings file " + file.string();
    std::string text;
    try {
        text = Util::readFileAsText(file);
    } catch (const ProcessingException&) {
        throw UsageError(where + " cannot be read.");
    }
    if (JsonNesting::depthOf(text, 1) > 1) throw UsageError(where + " must hold one JSON object of strings.");
    const nlohmann::json settings = nlohmann::json::parse(text, nullptr, false);
    if (!settings.is_object()) throw UsageError(where + " must hold one JSON object of strings.");
    auto text_of = [&](const char* name) -> std::optional<std::string> {
        auto it = settings.find(name);
        if (it == settings.end()) return std::nullopt;
        if (!it->is_string() || it->get_ref<const std::string&>().empty())
            throw UsageError(where + ": \"" + name + "\" must be a non-empty string.");
        return it->get<std::string>();
    };
    for (const auto& [name, value] : settings.items())
        if (name != "ethereumRpc" && name != "ledger" && name != "publicKey")
            throw UsageError(where + " has the unknown member \"" + name + "\".");
    if (auto url = text_of("ethereumRpc"); url && !options.ethereumRpc) {
        requireWebAddress(*url, where + ": \"ethereumRpc\"");
        options.ethereumRpc = *url;
    }
    if (auto ledger = text_of("ledger"); ledger && !options.ledger) options.ledger = *ledger;
    if (auto key = text_of("publicKey"); key && !options.publicKey) options.publicKey = *key;
}

std::string usageText() {
    return "Usage: quorvantis-sealcheck [OPTIONS] FILE|DIR...\n"
           "\n"
           "Checks files against their seals without the sealing service: hashes each\n"
           "file, evaluates every proof of FILE.seal and looks the anchor up in its source\n"
           "of truth. For a directory, reports the state of every file below it without\n"
           "changing anything.\n"
           "\n"
           "  --ethereum-rpc URL   Ethereum node (JSON-RPC over http or https) to look up\n"
           "                       transactions; only transaction ids and block numbers are sent\n"
           "  --ledger PATH        development ledger file to look up its records\n"
           "  --public-key FILE    public key (PEM or DER) to check FILE.ssig signatures\n"
           "  --seal SEALFILE      check the one FILE against SEALFILE (e.g. a previous seal)\n"
           "  --hash               directories: also compare each sealed file's content\n"
           "  --json               one JSON object per line instead of the explanation\n"
           "  --help               this text\n"
           "\n"
           "Settings: $XDG_CONFIG_HOME/quorvantis/sealcheck.json may give \"ethereumRpc\",\n"
           "\"ledger\" and \"publicKey\"; options win.\n"
           "\n"
           "Exit status: 0 every file verified (directories: every file sealed), 1 a file\n"
           "failed or has changed, 2 nothing failed but something is pending, unsealed or\n"
           "could not be checked, 3 the command line or a setting is wrong.\n";
}

}  // namespace sealcheck
