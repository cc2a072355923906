/*
 * Checks how the configuration and data directories follow from the environment: an absolute XDG
 * variable is taken as it is, otherwise a default below HOME applies, otherwise there is no
 * result. Each row gives both XDG variables the same value and asks for both directories. An empty
 * variable, HOME included, counts as unset.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/XdgDirectories.h"
#include "support/EnvironmentVariable.h"

namespace fs = std::filesystem;
using testsupport::EnvironmentVariable;

namespace {

TEST(XdgDirectoriesTest, AnAbsoluteVariableWinsElseHomeElseNothing) {
    using Value = std::optional<std::string>;
    const struct {
        const char* name;
        Value variable;
        Value home;
        std::optional<fs::path> config;
        std::optional<fs::path> data;
    } cases[] = {
        {"variable set", "/x", "/home/u", fs::path("/x"), fs::path("/x")},
        {"variable relative", "rel/x", "/home/u", fs::path("/home/u/.config"),
         fs::path("/home/u/.local/share")},
        {"variable empty", "", "/home/u", fs::path("/home/u/.config"), fs::path("/home/u/.local/share")},
        {"variable unset", std::nullopt, "/home/u", fs::path("/home/u/.config"),
         fs::path("/home/u/.local/share")},
        {"home empty", std::nullopt, "", std::nullopt, std::nullopt},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional unsets the variable. The three objects live for one pass of the loop,
        // so each row sets up its own environment.
        EnvironmentVariable home("HOME", c.home);
        EnvironmentVariable config("XDG_CONFIG_HOME", c.variable);
        EnvironmentVariable data("XDG_DATA_HOME", c.variable);
        EXPECT_EQ(XdgDirectories::configHome(), c.config);
        EXPECT_EQ(XdgDirectories::dataHome(), c.data);
    }
}

}  // namespace
