/*
 * Checks where APICaller takes its API presets from and what it does with a broken presets file.
 * The fixture redirects the configuration directory to a scratch directory, so a test sees the
 * built-in presets until it writes a user file there. That file then replaces the built-in values,
 * and each lookup reads the current state, which lets a test change the file or the environment
 * between calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "client/APICaller.h"
#include "core/ProcessingException.h"
#include "support/EnvironmentVariable.h"
#include "support/TestSupport.h"

using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// Points the user configuration directory at a scratch directory and
// restores the environment afterwards.
class PresetsTest : public ::testing::Test {
protected:
    // The place where the lookup expects the file as long as XDG_CONFIG_HOME names the scratch
    // directory.
    std::filesystem::path userFile() const { return scratch / "quorvantis/presets.json"; }

    // Must stay ahead of configHome, whose initializer asks it for its path; members are
    // initialized in the order of their declaration.
    ScratchDir scratch;
    testsupport::EnvironmentVariable configHome{"XDG_CONFIG_HOME", scratch.path().string()};
    testsupport::EnvironmentVariable home{"HOME"};
};

// Fills the fields by position, so the order here has to follow the declaration of
// APIConfiguration. The value is const, so all four keys must exist: operator[] cannot add a
// missing one.
APIConfiguration fromJson(const nlohmann::json& value) {
    return {value["name"], value["serverURL"], value["apiKey"], value["apiCredential"]};
}

// Compares the presets in the program with the file in the source tree, so that an edit to one
// without the other is noticed.
TEST_F(PresetsTest, BuiltInPresetsAreThoseOfTheConfigurationFile) {
    std::ifstream source(std::string(QV_SOURCE_DIR) + "/config/presets.json");
    nlohmann::json file = nlohmann::json::parse(source);

    std::list<APIConfiguration> presets = APICaller::getConfigurations();
    // An ASSERT, because front and back below need a list that is not empty.
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets.front().name, "Ethereum Rinkeby");
    EXPECT_EQ(presets.back().name, "Ethereum Rinkeby and Bitcoin Testnet");
    EXPECT_EQ(presets.front(), fromJson(file["presets"][0]));
    EXPECT_EQ(presets.back(), fromJson(file["presets"][1]));

    APIConfiguration examples = APICaller::getConfigurationForExamplesAndHelp();
    EXPECT_EQ(examples.name, "Ethereum Rinkeby Examples and Help");
    EXPECT_EQ(examples, fromJson(file["examples"]));
    // The examples entry is kept apart and must not turn up among the presets offered for choice.
    for (const auto& preset : presets) EXPECT_NE(preset, examples);
}

TEST_F(PresetsTest, EveryCallBuildsAnIndependentList) {
    auto first = APICaller::getConfigurations();
    auto second = APICaller::getConfigurations();
    EXPECT_EQ(first, second);
    // Changes the caller's own copy; the next call must still deliver the original key.
    first.front().apiKey = "changed";
    EXPECT_NE(APICaller::getConfigurations().front().apiKey, "changed");
}

const char* kUserPresets = R"({
  "presets": [{"name": "Mine", "serverURL": "http://127.0.0.1:1/p", "apiKey": "k", "apiCredential": "c"}],
  "examples": {"name": "Ex", "serverURL": "http://example.invalid", "apiKey": "ek", "apiCredential": "ec"}
})";

TEST_F(PresetsTest, UserFileReplacesTheBuiltInPresets) {
    writeFile(userFile(), kUserPresets);
    EXPECT_EQ(APICaller::getConfigurations(),
              (std::list<APIConfiguration>{{"Mine", "http://127.0.0.1:1/p", "k", "c"}}));
    EXPECT_EQ(APICaller::getConfigurationForExamplesAndHelp(),
              (APIConfiguration{"Ex", "http://example.invalid", "ek", "ec"}));
}

// Falls back to .config below HOME. The file is written only there, so finding "Mine" proves which
// directory was used.
TEST_F(PresetsTest, WithoutXdgConfigHomeTheHomeConfigDirectoryIsUsed) {
    configHome.set(std::nullopt);
    home.set(scratch.path().string());
    writeFile(scratch / ".config/quorvantis/presets.json", kUserPresets);
    EXPECT_EQ(APICaller::getConfigurations().front().name, "Mine");

    // A relative XDG_CONFIG_HOME is not valid and is ignored.
    configHome.set("relative/dir");
    EXPECT_EQ(APICaller::getConfigurations().front().name, "Mine");
}

TEST_F(PresetsTest, MalformedUserFileIsAnErrorNamingIt) {
    // Ranges from text that is no JSON, through wrong types and an empty list, to an entry with a
    // missing or mistyped field. The last one is well-formed but nested 100000 levels deep, and
    // has to end in an ordinary exception too.
    const std::vector<std::string> contents = {
        "not json",
        "[]",
        R"({"examples": {}})",
        R"({"presets": []})",
        R"({"presets": {"name": "x"}})",
        R"({"presets": [1]})",
        R"({"presets": [{"name": "n", "serverURL": "s", "apiKey": "k"}]})",
        R"({"presets": [{"name": "n", "serverURL": "s", "apiKey": 5, "apiCredential": "c"}]})",
        R"({"presets": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
    };
    for (const std::string& content : contents) {
        // Cut to 80 characters so that the deeply nested content does not flood the test output.
        SCOPED_TRACE(content.substr(0, 80));
        writeFile(userFile(), content);
        try {
            APICaller::getConfigurations();
            ADD_FAILURE() << "accepted";
        } catch (const ProcessingException& error) {
            // Only the path is required in the message, so its wording may change freely.
            EXPECT_NE(std::string(error.what()).find(userFile().string()), std::string::npos) << error.what();
        }
        EXPECT_THROW(APICaller::getConfigurationForExamplesAndHelp(), ProcessingException);
    }
}

// The two parts are checked separately: a file without examples still serves its presets, and the
// error comes only when the examples are asked for.
TEST_F(PresetsTest, MissingExamplesOnlyFailTheExamples) {
    writeFile(userFile(),
              R"({"presets": [{"name": "n", "serverURL": "s", "apiKey": "k", "apiCredential": "c"}]})");
    EXPECT_EQ(APICaller::getConfigurations().size(), 1u);
    EXPECT_THROW(APICaller::getConfigurationForExamplesAndHelp(), ProcessingException);
}

}  // namespace
