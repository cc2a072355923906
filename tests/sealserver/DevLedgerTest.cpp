#include "sealserver/DevLedger.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "ServerTestSupport.h"
#include "core/Util.h"
#include "support/TestSupport.h"

using sealserver::DevLedger;

namespace {

sealformat::Digest digestOf(const std::string& text) {
    return *sealformat::digestFromHex(sealtest::hashHex(text));
}

// Runs `action` in a forked child (so that limits it sets stay there) and
// returns what it wrote to `report`; fails the test when the child dies.
std::string inChild(const std::function<void(int report)>& action) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        action(pipeFds[1]);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char chunk[512];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return report;
}

void say(int fd, const std::string& text) {
    [[maybe_unused]] const ssize_t ignored = ::write(fd, text.data(), text.size());
}

}  // namespace

TEST(DevLedger, RecordsAreTaggedAndChainedAcrossReopening) {
    testsupport::ScratchDir dir;
    const auto file = dir / "ledger.jsonl";
    std::vector<sealformat::Anchor> anchors;
    {
        DevLedger ledger(file);
        anchors.push_back(ledger.anchor(digestOf("one")));
        anchors.push_back(ledger.anchor(digestOf("two")));
    }
    {
        DevLedger reopened(file);
        anchors.push_back(reopened.anchor(digestOf("three")));
    }
    const auto records = DevLedger::readRecords(file);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].previous, std::string(64, '0'));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].id, i + 1);
        if (i > 0) {
            EXPECT_EQ(records[i].previous, records[i - 1].hash);
        }
        EXPECT_EQ(anchors[i].blockchainGeneralName, "Local");
        EXPECT_EQ(anchors[i].instanceName, "devledger");
        EXPECT_EQ(anchors[i].blockChainId, records[i].hash);
        EXPECT_EQ(anchors[i].insertedIntoBlockchainAt, records[i].time);
    }
    EXPECT_EQ(records[1].value, "565301" + sealtest::hashHex("two"));
}

TEST(DevLedger, DropsALastLineCutShortByACrash) {
    testsupport::ScratchDir dir;
    const auto file = dir / "ledger.jsonl";
    { DevLedger(file).anchor(digestOf("kept")); }
    std::ofstream(file, std::ios::app) << R"({"id":2,"previous":"ab)";
    DevLedger ledger(file);
    ledger.anchor(digestOf("next"));
    const auto records = DevLedger::readRecords(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].previous, records[0].hash);
}

TEST(DevLedger, RefusesATamperedLedger) {
    testsupport::ScratchDir dir;
    const auto file = dir / "ledger.jsonl";
    {
        DevLedger ledger(file);
        ledger.anchor(digestOf("a"));
        ledger.anchor(digestOf("b"));
    }
    std::string content = Util::readFileAsText(file);
    const auto at = content.find(sealtest::hashHex("a"));
    ASSERT_NE(at, std::string::npos);
    content[at] = content[at] == '0' ? '1' : '0';
    testsupport::writeFile(file, content);
    EXPECT_THROW(DevLedger{file}, std::runtime_error);
}

TEST(DevLedger, AnAppendThatFailsIsCutBackSoTheChainStillLinks) {
    testsupport::ScratchDir dir;
    const auto file = dir / "ledger.jsonl";
    { DevLedger(file).anchor(digestOf("before")); }
    const auto sizeBefore = std::filesystem::file_size(file);

    const std::string report = inChild([&](int out) {
        DevLedger ledger(file);
        // A file size limit a few bytes past the end: the record is written in part, as on a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit small{static_cast<rlim_t>(sizeBefore + 40), limit.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            ledger.anchor(digestOf("lost"));
            say(out, "appended despite the limit\n");
        } catch (const sealserver::AnchorError& error) {
            say(out, std::string(error.what()) + "\n");
        }
        say(out, "size after failure: " + std::to_string(std::filesystem::file_size(file)) + "\n");
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ledger.anchor(digestOf("after"));
    });

    EXPECT_NE(report.find("Cannot append to the development ledger " + file.string() + ": File too large"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("size after failure: " + std::to_string(sizeBefore) + "\n"), std::string::npos) << report;
    const auto records = DevLedger::readRecords(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].previous, records[0].hash);
    EXPECT_EQ(records[1].value, "565301" + sealtest::hashHex("after"));
}
