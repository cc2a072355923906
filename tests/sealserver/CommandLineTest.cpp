#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ServerTestSupport.h"
#include "core/OptionTable.h"
#include "sealserver/CommandLine.h"
#include "support/EnvironmentVariable.h"
#include "support/TestSupport.h"

using namespace sealserver;

namespace {

ServerConfig resolve(const std::vector<std::string>& args) { return resolveConfig(parseCommandLine(args)); }

}  // namespace

TEST(CommandLine, NoArgumentsServeTheDevelopmentDefaults) {
    testsupport::ScratchDir dir;
    const testsupport::EnvironmentVariable dataHome("XDG_DATA_HOME", dir.path().string());
    const auto config = resolve({});
    EXPECT_EQ(config.listenAddress, "127.0.0.1");
    EXPECT_EQ(config.port, 8780);
    EXPECT_EQ(config.basePath, "/platform");
    EXPECT_EQ(config.dataDir, dir.path() / "quorvantis-sealserver");
    EXPECT_EQ(config.anchorInterval, std::chrono::seconds(2));
    EXPECT_TRUE(config.ethereum.rpcUrl.empty());
    EXPECT_EQ(config.accounts.size(), 3u);
}

TEST(CommandLine, OptionsOverrideEachSetting) {
    const auto config =
        resolve({"--listen", "0.0.0.0", "--port=0", "--base-path", "/x/y.z", "--data-dir", "/tmp/d",
                 "--anchor-interval", "0.25", "--ethereum-rpc", "http://127.0.0.1:8545"});
    EXPECT_EQ(config.listenAddress, "0.0.0.0");
    EXPECT_EQ(config.port, 0);
    EXPECT_EQ(config.basePath, "/x/y.z");
    EXPECT_EQ(config.dataDir, "/tmp/d");
    EXPECT_EQ(config.anchorInterval, std::chrono::milliseconds(250));
    EXPECT_EQ(config.ethereum.rpcUrl, "http://127.0.0.1:8545");
    EXPECT_TRUE(parseCommandLine({"--help"}).help);
}

TEST(CommandLine, AnEmptyBasePathPutsTheApiAtTheRoot) {
    EXPECT_EQ(resolve({"--base-path="}).basePath, "");
    EXPECT_EQ(resolve({"--base-path", ""}).basePath, "");
}

TEST(CommandLine, RejectsBadOptionsNamingTheMistake) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bogus"}, "Unknown option --bogus."},
        {{"serve"}, "Unexpected argument serve."},
        {{"--port"}, "The option --port needs a value."},
        {{"--data-dir="}, "The option --data-dir needs a value."},
        {{"--help=yes"}, "The option --help takes no value."},
        {{"--port", "70000"},
         "The value of the option --port is not valid. A port is a number from 0 to 65535."},
        {{"--port", "8a"},
         "The value of the option --port is not valid. A port is a number from 0 to 65535."},
        {{"--port=-1"}, "The value of the option --port is not valid. A port is a number from 0 to 65535."},
        {{"--anchor-interval", "0"}, "The value of the option --anchor-interval is not valid."},
        {{"--anchor-interval", "x"}, "The value of the option --anchor-interval is not valid."},
    };
    for (const auto& c : cases) {
        try {
            parseCommandLine(c.args);
            ADD_FAILURE() << "accepted " << c.args[0];
        } catch (const OptionError& error) {
            EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message);
        }
    }
}

TEST(CommandLine, RejectsOptionValuesTheConfigurationCannotTake) {
    const std::vector<std::vector<std::string>> cases = {
        {"--base-path", "/a b"},
        {"--base-path", "/x/"},
        {"--base-path", "x"},
        {"--config", "/nonexistent/c.json"},
    };
    for (const auto& args : cases) EXPECT_THROW(resolve(args), ConfigError) << args[0] << " " << args[1];
}

// The real program: a command line or configuration it cannot use ends it
// with status 3 and two lines, before it binds or creates anything.
TEST(CommandLine, TheServiceEndsWithTheUsageStatusAndTwoLines) {
    testsupport::ScratchDir dir;
    const struct {
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{"--prot", "8780"}, "quorvantis-sealserver: Unknown option --prot."},
        {{"--config", (dir / "none.json").string()},
         "quorvantis-sealserver: Cannot read the configuration file " + (dir / "none.json").string() + "."},
    };
    for (const auto& c : cases) {
        const auto run = testsupport::runProgram(testsupport::binPath("quorvantis-sealserver"), c.args, "",
                                                 {}, {"XDG_DATA_HOME=" + dir.path().string()});
        EXPECT_EQ(run.exitStatus, 3) << run.err;
        EXPECT_EQ(run.err, c.firstLine + "\nRun quorvantis-sealserver --help for the options.\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "quorvantis-sealserver"));
    const auto help = testsupport::runProgram(testsupport::binPath("quorvantis-sealserver"), {"-h"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out, usageText());
    EXPECT_NE(help.out.find("\n  --port N "), std::string::npos) << help.out;
}

TEST(CommandLine, DevelopmentAccountsHoldTheDigestsOfThePresetCredentials) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/config/presets.json");
    const auto presets = nlohmann::json::parse(in);
    std::vector<nlohmann::json> pairs(presets["presets"].begin(), presets["presets"].end());
    pairs.push_back(presets["examples"]);
    const auto config = developmentConfig();
    ASSERT_EQ(config.accounts.size(), pairs.size());
    for (const auto& pair : pairs) {
        const auto key = pair["apiKey"].get<std::string>();
        const auto credential = pair["apiCredential"].get<std::string>();
        bool found = false;
        for (const auto& account : config.accounts) {
            if (account.apiKey != key) continue;
            found = true;
            EXPECT_EQ(sealformat::toHex(account.credentialSha256), sealtest::hashHex(credential)) << key;
        }
        EXPECT_TRUE(found) << key;
    }
}

TEST(CommandLine, ConfigurationFileIsReadAndOptionsWinOverIt) {
    testsupport::ScratchDir dir;
    const nlohmann::json file = {{"listen", "127.0.0.2"},
                                 {"port", 9000},
                                 {"basePath", ""},
                                 {"anchorIntervalSeconds", 5},
                                 {"ethereum", {{"rpcUrl", "http://127.0.0.1:1"}, {"account", "0xabc"}}},
                                 {"accounts",
                                  {{{"name", "n"},
                                    {"apiKey", "k"},
                                    {"credentialSha256", sealtest::hashHex("c")},
                                    {"sourcesOfTruth", {"devledger"}}}}}};
    testsupport::writeFile(dir / "c.json", file.dump());
    const auto config =
        resolve({"--config", (dir / "c.json").string(), "--port", "9001", "--data-dir", "/tmp/x"});
    EXPECT_EQ(config.listenAddress, "127.0.0.2");
    EXPECT_EQ(config.port, 9001);
    EXPECT_EQ(config.basePath, "");
    EXPECT_EQ(config.anchorInterval, std::chrono::seconds(5));
    EXPECT_EQ(config.ethereum.fromAccount, "0xabc");
    ASSERT_EQ(config.accounts.size(), 1u);
    EXPECT_EQ(config.accounts[0].apiKey, "k");
}

TEST(CommandLine, RejectsUnusableConfigurationFiles) {
    const nlohmann::json goodAccount = {
        {"apiKey", "k"}, {"credentialSha256", sealtest::hashHex("c")}, {"sourcesOfTruth", {"devledger"}}};
    auto with = [&](const char* member, const nlohmann::json& value) {
        auto account = goodAccount;
        account[member] = value;
        return nlohmann::json{{"accounts", {account}}};
    };
    const std::vector<nlohmann::json> cases = {
        nlohmann::json::array(),
        nlohmann::json::object(),                         // no accounts
        {{"accounts", nlohmann::json::array()}},          // none
        with("apiCredential", "c"),                       // a credential in clear
        with("credentialSha256", "abc"),                  // not a digest
        with("apiKey", "a b"),                            // blank in the key
        with("sourcesOfTruth", {"bitcoin"}),              // unknown source
        with("sourcesOfTruth", nlohmann::json::array()),  // no source
        {{"accounts", {goodAccount, goodAccount}}},       // key twice
        {{"port", "80"}, {"accounts", {goodAccount}}},    // wrong type
        {{"anchorIntervalSeconds", -1}, {"accounts", {goodAccount}}},
        {{"anchorAttemptSeconds", 0}, {"accounts", {goodAccount}}},
        with("completeWhen", "sometimes"),
        with("completeWhen", {{"atLeast", 0}}),
        with("completeWhen", {{"atLeast", 2}, {"or", 3}}),
        {{"timeStampAuthorities", {{{"name", "a b"}, {"url", "http://127.0.0.1:1"}}}},
         {"accounts", {goodAccount}}},
        {{"timeStampAuthorities", {{{"name", "a"}, {"url", "ftp://tsa"}}}}, {"accounts", {goodAccount}}},
        {{"timeStampAuthorities",
          {{{"name", "a"}, {"url", "http://x"}}, {{"name", "a"}, {"url", "http://y"}}}},
         {"accounts", {goodAccount}}},  // a name twice
        {{"timeStampAuthorities", {{{"name", "a"}, {"url", "http://x"}, {"caFile", "/no/such/ca.pem"}}}},
         {"accounts", {goodAccount}}},
        {{"timeStampAuthorities", {{{"name", "a"}, {"url", "http://x"}, {"key", "k"}}}},
         {"accounts", {goodAccount}}},
    };
    for (const auto& config : cases) EXPECT_THROW(configFromJson(config), ConfigError) << config.dump();
}
