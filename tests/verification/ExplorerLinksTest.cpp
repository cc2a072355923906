/*
 * Checks how a chain name and a transaction id become a block explorer link, and where the base
 * addresses come from. Built-in bases serve the known chains, a JSON settings file can replace
 * some of them, and a malformed file is refused with a ProcessingException. The last test follows
 * XDG_CONFIG_HOME and HOME to the user's own settings file, setting both variables itself wherever
 * the outcome depends on them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/ProcessingException.h"
#include "engine/ExplorerLinks.h"
#include "support/EnvironmentVariable.h"
#include "support/TestSupport.h"

using testsupport::EnvironmentVariable;
using testsupport::ScratchDir;
using testsupport::writeFile;

TEST(ExplorerLinks, DefaultsGiveTheTransactionPageOfEachKnownChain) {
    const ExplorerLinks links;
    const struct {
        const char* chain;
        const char* link;
    } cases[] = {
        {"Ethereum.4", "https://rinkeby.etherscan.io/tx/0xab"},
        {"Ethereum.1", "https://etherscan.io/tx/0xab"},
        {"Bitcoin.main", "https://www.blockchain.com/btc/tx/0xab"},
        {"Bitcoin.test", "https://www.blockchain.com/btc-testnet/tx/0xab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        EXPECT_EQ(links.transactionLink(c.chain, "0xab"), std::optional<std::string>(c.link));
    }
    // Names must match exactly: another network number, different case, a missing network part and
    // an empty name each give an empty optional, not a guessed link.
    for (const char* unknown : {"Ethereum.5", "bitcoin.main", "Bitcoin", "DevLedger.local", ""})
        EXPECT_FALSE(links.transactionLink(unknown, "0xab")) << unknown;
}

TEST(ExplorerLinks, SettingsFileOverridesSomeChainsAndKeepsTheOthers) {
    ScratchDir dir;
    // One base ends in a slash and the other does not; both links below must still have a single
    // slash at the joint.
    writeFile(dir / "explorers.json",
              R"({"Ethereum.4":"https://sepolia.example.org/","Bitcoin.test":"http://btc.local"})");
    const ExplorerLinks links = ExplorerLinks::fromFile(dir / "explorers.json");
    EXPECT_EQ(links.transactionLink("Ethereum.4", "x"), "https://sepolia.example.org/tx/x");
    // Only the base is replaced. The chain's own part, btc-testnet, is still appended, so a
    // setting must not include it.
    EXPECT_EQ(links.transactionLink("Bitcoin.test", "x"), "http://btc.local/btc-testnet/tx/x");
    EXPECT_EQ(links.transactionLink("Ethereum.1", "x"), "https://etherscan.io/tx/x");

    // A missing file means no overrides and is no error, unlike a malformed one.
    EXPECT_EQ(ExplorerLinks::fromFile(dir / "missing.json").transactionLink("Ethereum.1", "x"),
              "https://etherscan.io/tx/x");
}

TEST(ExplorerLinks, MalformedSettingsFileIsAnErrorNamingTheFile) {
    // The brackets balance, so the text is well-formed JSON and only its depth of 100000 can be
    // the reason for refusing it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char* content;
        const char* problem;
    } cases[] = {
        {"{\"Ethereum.4\": ", "not valid JSON"},
        {deep.c_str(), "nested more than 512 levels deep"},
        {"[\"https://x\"]", "JSON object"},
        {R"({"Ethereum.3":"https://x"})", "unknown chain \"Ethereum.3\""},
        {R"({"Ethereum.4":42})", "\"Ethereum.4\""},
        {R"({"Bitcoin.main":"javascript:alert(1)//"})", "\"Bitcoin.main\""},
        {R"({"Bitcoin.main":"file:///etc"})", "\"Bitcoin.main\""},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        // Cut to 80 characters, or the deep case would put 200000 brackets into the trace.
        SCOPED_TRACE(std::string(c.content).substr(0, 80));
        writeFile(dir / "explorers.json", c.content);
        try {
            ExplorerLinks::fromFile(dir / "explorers.json");
            ADD_FAILURE() << "accepted";
        } catch (const ProcessingException& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find((dir / "explorers.json").string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        }
    }
}

TEST(ExplorerLinks, SettingsFileLocationFollowsTheXdgRules) {
    {
        EnvironmentVariable xdg("XDG_CONFIG_HOME", "/cfg");
        EnvironmentVariable home("HOME", "/home/u");
        EXPECT_EQ(ExplorerLinks::settingsFile(), "/cfg/quorvantis/explorers.json");
    }
    {
        EnvironmentVariable xdg("XDG_CONFIG_HOME", "relative/cfg");  // ignored: not absolute
        EnvironmentVariable home("HOME", "/home/u");
        EXPECT_EQ(ExplorerLinks::settingsFile(), "/home/u/.config/quorvantis/explorers.json");
    }
    {
        EnvironmentVariable xdg("XDG_CONFIG_HOME", std::nullopt);
        EnvironmentVariable home("HOME", std::nullopt);
        // With neither variable there is no place to look: the path is empty, and loading the user
        // settings falls back to the built-in bases.
        EXPECT_TRUE(ExplorerLinks::settingsFile().empty());
        EXPECT_EQ(ExplorerLinks::fromUserSettings().transactionLink("Bitcoin.main", "x"),
                  "https://www.blockchain.com/btc/tx/x");
    }
    {
        ScratchDir dir;
        writeFile(dir / "quorvantis" / "explorers.json", R"({"Ethereum.1":"https://mainnet.example"})");
        EnvironmentVariable xdg("XDG_CONFIG_HOME", dir.path().string());
        EXPECT_EQ(ExplorerLinks::fromUserSettings().transactionLink("Ethereum.1", "t"),
                  "https://mainnet.example/tx/t");
    }
}
