/*
 * Runs the seal server as a whole, partly in the test process and partly as a child process, and
 * checks what must hold across restarts, signals and kills. Tests register hashes over HTTP, keep
 * the retrieval ids handed out and fetch them again later. A seal becomes complete only after an
 * anchoring, which the in-process tests trigger with anchor() and the kill test leaves to the
 * server's own interval. Tests on the fixture run once per storage backend; the others set up a
 * data directory themselves.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>

#include "BackendParam.h"
#include "ServerTestSupport.h"
#include "core/Util.h"
#include "sealserver/SealServer.h"
#include "support/TestSupport.h"

using namespace sealtest;
using nlohmann::json;

namespace {

// Every id answered with a seal (or, for bulk ids, a bulk seal); true when
// all of them are complete.
bool allAnswered(int port, const std::vector<std::string>& ids, bool& complete) {
    // Set anew on each call, so callers can poll with the same variable. An empty id list gives
    // true for both results, which is why the kill test first asserts that it has ids.
    complete = true;
    for (size_t start = 0; start < ids.size(); start += 1000) {
        const std::vector<std::string> batch(ids.begin() + start,
                                             ids.begin() + std::min(ids.size(), start + 1000));
        const auto reply = call(port, "getseal", {{"retrievalIds", joined(batch)}});
        if (reply.status != 200) {
            ADD_FAILURE() << reply.status << " " << reply.text.substr(0, 200);
            return false;
        }
        const auto& documents = reply.json["documents"];
        if (documents.size() != batch.size()) return false;
        for (const auto& document : documents) {
            if (!document.contains("seal")) return false;
            complete = complete && document["seal"]["isComplete"].get<bool>();
        }
    }
    return true;
}

// The peak resident memory of a process so far, in MiB.
size_t peakMemoryMiB(pid_t pid) {
    // Linux reports the figure in kB, as in "VmHWM: 204800 kB": six characters are skipped,
    // std::stoul passes over the blanks and stops at the unit, and the division gives 200. A
    // status without that line yields 0.
    const std::string status = Util::readFileAsText("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6)) / 1024;
}

}  // namespace

class SealServerStores : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        QV_SKIP_UNLESS_AVAILABLE(GetParam());
        config = configOn(GetParam(), dir.path());
    }
    testsupport::ScratchDir dir;
    sealserver::ServerConfig config;
};

INSTANTIATE_TEST_SUITE_P(Stores, SealServerStores, kEveryBackend, backendParamName);

TEST_P(SealServerStores, ARestartedServiceAnswersEveryIdItHandedOut) {
    std::vector<std::string> ids;
    json bulkSealBefore;
    {
        InProcessServer server(config);
        const auto singles = call(server.port(), "register", {{"hashes", joined(someHashes(3, "r"))}}).json;
        for (const auto& d : singles["documents"]) ids.push_back(d["retrievalId"]);
        const auto bulk =
            call(server.port(), "register", {{"hashes", joined(someHashes(4, "rb"))}, {"mode", "bulkSeal"}})
                .json;
        for (int n = 1; n <= 4; ++n)
            ids.push_back(bulk["bulkSeal"]["retrievalId"].get<std::string>() + "." + std::to_string(n));
        server.anchor();
        bulkSealBefore = call(server.port(), "getseal", {{"retrievalIds", bulk["bulkSeal"]["retrievalId"]}})
                             .json["bulkSeals"][0];
        // Registered after the last anchoring: anchored after the restart.
        ids.push_back(call(server.port(), "register", {{"hashes", hashHex("late")}})
                          .json["documents"][0]["retrievalId"]);
    }
    InProcessServer restarted(config);
    bool complete = false;
    ASSERT_TRUE(allAnswered(restarted.port(), ids, complete));
    // The seven ids from before the anchoring are complete; the late one alone makes the result
    // false.
    EXPECT_FALSE(complete);
    restarted.anchor();
    ASSERT_TRUE(allAnswered(restarted.port(), ids, complete));
    EXPECT_TRUE(complete);
    const auto bulkId = bulkSealBefore["retrievalId"].get<std::string>();
    EXPECT_EQ(call(restarted.port(), "getseal", {{"retrievalIds", bulkId}}).json["bulkSeals"][0],
              bulkSealBefore);
}

TEST(SealServer, TheDataDirectoryAndEveryFileInItAreTheOwnersAlone) {
    testsupport::ScratchDir dir;
    const auto data = dir / "data";
    // A database an earlier version left readable by everyone is narrowed too.
    std::filesystem::create_directories(data);
    testsupport::writeFile(data / "seals.sqlite", "");
    std::filesystem::permissions(data / "seals.sqlite", std::filesystem::perms(0644));
    InProcessServer server(data);
    EXPECT_EQ(call(server.port(), "register", {{"hashes", hashHex("private")}}).status, 200);
    server.anchor();
    // Checked while the server still runs, because SQLite deletes the -wal and -shm files when the
    // last connection closes.
    for (const char* name :
         {"", "seals.sqlite", "seals.sqlite-wal", "seals.sqlite-shm", "devledger.jsonl", "lock"}) {
        const auto perms = std::filesystem::status(data / name).permissions();
        // Only the group and other bits count: 0600 masked with 077 leaves 0, while 0644 leaves
        // 044 and fails. A missing file fails too, as its permissions come back as perms::unknown,
        // which has those bits set.
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << name << " has mode " << std::oct << static_cast<int>(perms);
    }
}

TEST(SealServer, ABulkIdRepeatedInOneRequestCostsOneBulkSealAndMemoryStaysBounded) {
    testsupport::ScratchDir dir;
    // A process of its own, so that the peak memory read below is not mixed with that of the test.
    auto [child, port] = startServerProcess({"--port", "0", "--data-dir", dir.path().string()});
    const auto bulk =
        call(port, "register", {{"hashes", joined(someHashes(20000, "rep"))}, {"mode", "bulkSeal"}});
    ASSERT_EQ(bulk.status, 200);
    const auto bulkId = bulk.json["bulkSeal"]["retrievalId"].get<std::string>();
    // About 1 KB of request; once per repetition it was a 268 MB answer.
    const auto reply =
        call(port, "getseal", {{"retrievalIds", joined(std::vector<std::string>(200, bulkId))}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json["bulkSeals"].size(), 1u);
    EXPECT_EQ(reply.json["bulkSeals"][0]["memberHashes"].size(), 20000u);
    EXPECT_EQ(reply.json["documents"].size(), 200u);
    // One bulk seal of 20000 hashes takes about 20000 x 67 bytes, or 1.34 MB, from 64 hex digits,
    // two quotes and a comma each; a second copy would pass this limit.
    EXPECT_LT(reply.text.size(), 2u * 1024 * 1024);
    EXPECT_LT(peakMemoryMiB(child->pid()), 200u);
    child->signal(SIGTERM);
    // wait() gives 0 for an orderly exit and the negated signal number for a process ended by a
    // signal, as the kill test expects.
    EXPECT_EQ(child->wait(), 0);
}

TEST(SealServer, ADataDirectoryServesOneInstanceAtATime) {
    testsupport::ScratchDir dir;
    InProcessServer first(dir.path());
    auto config = sealserver::developmentConfig();
    config.dataDir = dir.path();
    // With a port chosen by the system, the exception cannot come from both servers wanting the
    // same one.
    config.port = 0;
    EXPECT_THROW(sealserver::SealServer{config}, std::runtime_error);
}

TEST(SealServer, TheProgramReportsItsPortAndStopsCleanlyOnSigtermAndSigint) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        testsupport::ScratchDir dir;
        // Started the way a shell starts a background job: SIGINT ignored.
        const auto previous = ::signal(SIGINT, SIG_IGN);
        auto [child, port] = startServerProcess({"--port", "0", "--data-dir", dir.path().string()});
        ::signal(SIGINT, previous);
        EXPECT_EQ(call(port, "register", {{"hashes", hashHex("x")}}).status, 200);
        child->signal(signalNumber);
        EXPECT_EQ(child->wait(), 0) << "signal " << signalNumber;
    }
}

TEST(SealServer, TheLogNamesAccountsButNeverCredentials) {
    testsupport::ScratchDir dir;
    const auto log = dir / "log.txt";
    auto [child, port] = startServerProcess({"--port", "0", "--data-dir", (dir / "data").string()}, log);
    EXPECT_EQ(call(port, "register", {{"hashes", hashHex("x")}}).status, 200);
    EXPECT_EQ(call(port, "register", {{"hashes", hashHex("x")}}, kKeyA + " " + kCredentialB).status, 401);
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(), 0);
    const std::string text = Util::readFileAsText(log);
    // Shows that something was logged at all; an empty log would pass the checks that follow.
    EXPECT_NE(text.find("Ethereum Rinkeby"), std::string::npos) << text;
    for (const auto& secret : {kCredentialA, kCredentialB, kKeyA})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST_P(SealServerStores, EveryAcknowledgedRegistrationSurvivesKillDashNine) {
    std::vector<std::string> args = {"--port", "0", "--anchor-interval", "0.2"};
    for (const auto& arg : storeArgs(config)) args.push_back(arg);
    std::vector<std::string> acknowledged;
    {
        auto [child, port] = startServerProcess(args);
        std::mutex mutex;
        std::atomic<bool> stop{false};
        // port = port makes a copy under the same name, because C++17 lambdas cannot capture a
        // structured binding directly.
        std::thread burst([&, port = port] {
            for (int round = 0; !stop; ++round) {
                // Even rounds register one bulk of 50, odd rounds three singles. Two rounds give
                // 53 ids, so nine pairs give 477 and the next bulk brings 527, past the 500 waited
                // for.
                const bool bulk = round % 2 == 0;
                Params params{{"hashes", joined(someHashes(bulk ? 50 : 3, "burst" + std::to_string(round)))}};
                if (bulk) params["mode"] = "bulkSeal";
                const auto reply = call(port, "register", params);
                if (reply.status != 200) continue;  // cut off by the kill: never acknowledged
                std::lock_guard<std::mutex> lock(mutex);
                if (bulk) {
                    for (int n = 1; n <= 50; ++n)
                        acknowledged.push_back(reply.json["bulkSeal"]["retrievalId"].get<std::string>() +
                                               "." + std::to_string(n));
                } else {
                    for (const auto& d : reply.json["documents"]) acknowledged.push_back(d["retrievalId"]);
                }
            }
        });
        // EXPECT rather than ASSERT: returning early would destroy the joinable thread and end the
        // test program through std::terminate.
        EXPECT_TRUE(eventually(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return acknowledged.size() > 500;
            },
            std::chrono::seconds(60)));
        child->signal(SIGKILL);
        EXPECT_EQ(child->wait(), -SIGKILL);
        // Set after the kill, so that registrations are still under way when the process dies.
        // After join() the list is read without the mutex.
        stop = true;
        burst.join();
    }
    ASSERT_FALSE(acknowledged.empty());
    auto [child, port] = startServerProcess(args);
    bool complete = false;
    // Each acknowledged id must be known at once; complete seals may follow later, when the
    // interval anchoring has caught up.
    ASSERT_TRUE(allAnswered(port, acknowledged, complete));
    EXPECT_TRUE(eventually([&, port = port] { return allAnswered(port, acknowledged, complete) && complete; },
                           std::chrono::seconds(30)));
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(), 0);
}
