/*
 * Runs decideFile over a table of situations, each giving the times of a file's seal and state
 * companions against the file's own fixed time. Each row's integers become optional timestamps
 * through at(), decideFile is called once per row, and the resulting flags are compared one by one
 * under a trace that names the row.
 */
#include <gtest/gtest.h>

#include "engine/FileDecision.h"

using Status = UIInterface::ValidityStatus;

namespace {

// Times are seconds; -1 stands for a companion that does not exist.
struct Case {
    const char* name;
    int seal;
    int state;
    bool verifyOnly;
    FileDecision expected;
};

std::optional<timespec> at(int seconds) {
    if (seconds < 0) return std::nullopt;
    return timespec{seconds, 0};
}

TEST(FileDecisionTest, EachSituationOfAFile) {
    // A companion at 10 is older than the file, at 20 equally old and at 30 newer. Equal counts as
    // up to date, so the rows with 20 expect the same decision as those with 30.
    constexpr int kFile = 20;
    // sealFound, retireSeal, loadState, hash, report, status
    const std::vector<Case> cases = {
        {"new", -1, -1, false, {false, false, false, true, true, Status::Invalid}},
        {"new, verify only", -1, -1, true, {false, false, false, false, true, Status::Invalid}},
        {"sealed", 30, -1, false, {true, false, false, false, false, Status::Invalid}},
        {"sealed at the same time", 20, -1, false, {true, false, false, false, false, Status::Invalid}},
        {"seal outdated", 10, -1, false, {true, true, false, true, true, Status::Pending}},
        {"seal outdated, verify only", 10, -1, true, {true, false, false, false, true, Status::Invalid}},
        {"registered", -1, 30, false, {false, false, true, false, true, Status::Pending}},
        {"registered at the same time", -1, 20, true, {false, false, true, false, true, Status::Pending}},
        {"registered, then changed", -1, 10, false, {false, false, false, true, true, Status::Pending}},
        {"sealed, state left over from before a change",
         30,
         10,
         false,
         {true, false, false, true, true, Status::Pending}},
        {"seal outdated, registered again", 10, 30, false, {true, true, true, false, true, Status::Pending}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileDecision d = decideFile(timespec{kFile, 0}, at(c.seal), at(c.state), c.verifyOnly);
        EXPECT_EQ(d.sealFound, c.expected.sealFound);
        EXPECT_EQ(d.retireSeal, c.expected.retireSeal);
        EXPECT_EQ(d.loadState, c.expected.loadState);
        EXPECT_EQ(d.hash, c.expected.hash);
        EXPECT_EQ(d.report, c.expected.report);
        // The status has a meaning only when something is reported. The two "sealed" rows expect
        // no report, so the Invalid they carry is a filler that is not compared.
        if (d.report) {
            EXPECT_EQ(d.status, c.expected.status);
        }
    }
}

}  // namespace
