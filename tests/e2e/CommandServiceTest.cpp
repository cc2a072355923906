// quorvantis register, get and serve, and what our programs say when the
// service does not answer or refuses, against the real local service.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "E2EFixture.h"
#include "support/SealServiceProcess.h"

namespace {

using CommandServiceTest = E2EFixture;

// Has the length and digits of a SHA-256 in hex, so it can be registered without a file behind it.
const std::string kHash(64, 'a');

// Registers a file and a bare hash in one call, then fetches both seals with one list of ids.
TEST_F(CommandServiceTest, RegisterPrintsTheRetrievalIdsAndGetFetchesTheSealsOnceAnchored) {
    testsupport::writeFile(work / "note.txt", "note");
    const auto human = quorvantis({"register", "note.txt", "--hash", kHash});
    ASSERT_EQ(human.exitStatus, 0) << human.err;
    EXPECT_NE(human.out.find("note.txt: "), std::string::npos) << human.out;
    EXPECT_NE(human.out.find(kHash + ": "), std::string::npos) << human.out;

    const auto json = quorvantis({"register", "--json", "note.txt", "--hash", kHash});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    const std::vector<nlohmann::json> registered = jsonLines(json.out);
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[0]["file"], "note.txt");
    EXPECT_EQ(registered[0]["hash"], testsupport::sha256HexOf("note"));
    EXPECT_EQ(registered[1]["hash"], kHash);
    // A hash given directly has no file to name, so the field is left out instead of being empty.
    EXPECT_FALSE(registered[1].contains("file"));
    const std::string ids = registered[0]["retrievalId"].get<std::string>() + "," +
                            registered[1]["retrievalId"].get<std::string>();

    testsupport::RunResult fetched;
    // Asks up to 100 times, 200 ms apart, so the pauses add up to 20 seconds at most. Only status
    // 2, not sealed yet, is worth another try; success and errors both leave the loop, and the
    // assertion after it tells them apart.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fetched = quorvantis({"get", "--json", ids});
        if (fetched.exitStatus != 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(fetched.exitStatus, 0) << fetched.err;
    const std::vector<nlohmann::json> seals = jsonLines(fetched.out);
    ASSERT_EQ(seals.size(), 2u);
    for (const nlohmann::json& seal : seals) {
        EXPECT_EQ(seal["complete"], true);
        EXPECT_TRUE(seal["seal"].is_object());
    }
    const auto plain = quorvantis({"get", ids});
    EXPECT_EQ(plain.exitStatus, 0);
    // Position 0 means that the output starts with the first id, so the seals come in the order
    // asked for.
    EXPECT_EQ(plain.out.find(registered[0]["retrievalId"].get<std::string>() + ": {"), 0u) << plain.out;
}

TEST_F(CommandServiceTest, AnIdNotSealedYetEndsWithStatusTwo) {
    // A service that anchors once a day: nothing it registers gets sealed here.
    auto [slow, port] = testsupport::startServerProcess(
        {"--port", "0", "--data-dir", (work / "slow").string(), "--anchor-interval", "86400"});
    // Directs the three commands below to the slow service through their environment, in place of
    // the fixture's own.
    const std::string url = "QUORVANTIS_SERVER=http://127.0.0.1:" + std::to_string(port) + "/platform";
    const auto registered = quorvantis({"register", "--json", "--hash", std::string(64, 'b')}, {}, {url});
    ASSERT_EQ(registered.exitStatus, 0) << registered.err;
    const std::string id = jsonLines(registered.out).at(0)["retrievalId"];
    const auto fetched = quorvantis({"get", id}, {}, {url});
    EXPECT_EQ(fetched.exitStatus, 2) << fetched.err;
    EXPECT_EQ(fetched.out, id + ": sealing has not finished yet\n");
    const auto json = quorvantis({"get", "--json", id}, {}, {url});
    EXPECT_EQ(json.exitStatus, 2);
    const nlohmann::json record = jsonLines(json.out).at(0);
    EXPECT_EQ(record["retrievalId"], id);
    EXPECT_EQ(record["complete"], false);
    // The default is true so that a missing isComplete fails the test instead of passing as false.
    EXPECT_EQ(record["seal"].value("isComplete", true), false) << record;
    slow->signal(SIGTERM);
    slow->wait();
}

TEST_F(CommandServiceTest, ServiceErrorsNameTheAddressAndWhatToDo) {
    // Nothing is expected to listen on a port just found free, so a connection to it fails at
    // once.
    const std::string nowhere =
        "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/platform";
    // Each case causes the same failure in both programs, with args for the one and cliArgs for
    // the other. secondLine is the advice they must share word for word.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> cliArgs;
        std::string secondLine;
    };
    const std::vector<Case> cases = {
        {"no service",
         {"register", "--server", nowhere, "--hash", kHash},
         {"--server", nowhere, "--apiKey", "k", "--apiCredential", "c", "--registerHashes", kHash},
         "The sealing service at " + nowhere +
             " does not answer: start the local one with \"quorvantis serve\" (or \"systemctl --user start "
             "quorvantis-sealserver\"), or name another one with --server URL.\n"},
        {"a wrong credential",
         {"register", "--api-key", "wrong", "--hash", kHash},
         {"--server", server.url(), "--apiKey", "wrong", "--apiCredential", "c", "--registerHashes", kHash},
         "The sealing service at " + server.url() +
             "/API/v8/register answered 401: Missing or wrong API key or credential.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = quorvantis(c.args);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        const std::size_t firstLineEnd = run.err.find('\n');
        EXPECT_EQ(run.err.rfind("quorvantis: ", 0), 0u) << run.err;
        // Compares everything after the first line break, so a further line would fail as well as
        // a wrong one.
        EXPECT_EQ(run.err.substr(firstLineEnd + 1), c.secondLine);

        // The console keeps its first line and status, and adds the same second line.
        const auto cli = testsupport::runProgram(testsupport::binPath("quorvantis-cli"), c.cliArgs);
        EXPECT_EQ(cli.exitStatus, 1);
        // The first lines may differ only in their prefix: "quorvantis: " is exchanged for "Error:
        // " before the comparison, and the rest must be equal.
        EXPECT_EQ(cli.err.substr(0, cli.err.find('\n')),
                  run.err.substr(0, firstLineEnd).replace(0, std::string("quorvantis: ").size(), "Error: "));
        EXPECT_EQ(cli.err.substr(cli.err.find('\n') + 1), c.secondLine);
    }
}

TEST_F(CommandServiceTest, ServeRunsTheLocalServiceWithItsOwnOptions) {
    const auto help = quorvantis({"serve", "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("--port"), std::string::npos) << help.out;
    const auto wrong = quorvantis({"serve", "--no-such-option"});
    EXPECT_EQ(wrong.exitStatus, 3);
    // The message begins with the service's name, which shows that serve hands its options on
    // rather than checking them itself.
    EXPECT_EQ(wrong.err.rfind("quorvantis-sealserver: Unknown option --no-such-option.", 0), 0u) << wrong.err;

    testsupport::PipedProcess served(testsupport::binPath("quorvantis"),
                                     {"serve", "--port", "0", "--data-dir", (work / "served").string()});
    // Port 0 lets the system choose, so the first output line is the only place to learn the real
    // port. It also tells that the service is ready; the limit of 30 seconds keeps a silent start
    // from blocking the test.
    const std::optional<std::string> line = served.readLine(std::chrono::seconds(30));
    ASSERT_TRUE(line && line->rfind("listening on 127.0.0.1:", 0) == 0) << line.value_or("(nothing)");
    const std::string url = "http://" + line->substr(std::string("listening on ").size()) + "/platform";
    const auto registered = quorvantis({"register", "--server", url, "--hash", kHash});
    EXPECT_EQ(registered.exitStatus, 0) << registered.err;
    served.signal(SIGTERM);
    // SIGTERM has to lead to an orderly end with status 0, not to a death by the signal.
    EXPECT_EQ(served.wait(), 0);
}

}  // namespace
