#include <gtest/gtest.h>

#include <sstream>

#include "support/EnvironmentVariable.h"
#include "support/TestSupport.h"

namespace {

using testsupport::EnvironmentVariable;

// The entries of the child's environment whose name is `name`.
std::vector<std::string> entriesNamed(const std::string& environment, const std::string& name) {
    std::vector<std::string> found;
    std::istringstream lines(environment);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + "=", 0) == 0) found.push_back(line);
    }
    return found;
}

// A variable the caller's shell exports (e.g. XDG_CONFIG_HOME) must not
// change what a test hands its child.
TEST(ChildProcessTest, AGivenEntryWinsOverAnInheritedOneOfTheSameName) {
    const EnvironmentVariable given("QV_KIT_PROBE", "inherited");
    const EnvironmentVariable longer("QV_KIT_PROBE_LONGER", "inherited");
    const EnvironmentVariable untouched("QV_KIT_UNTOUCHED", "inherited");

    const testsupport::RunResult run =
        testsupport::runProgram("/usr/bin/env", {}, "", {}, {"QV_KIT_PROBE=given", "QV_KIT_NEW=given"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    const struct {
        const char* name;
        std::vector<std::string> entries;
    } cases[] = {
        {"QV_KIT_PROBE", {"QV_KIT_PROBE=given"}},
        // A name that merely starts with a given one is not replaced.
        {"QV_KIT_PROBE_LONGER", {"QV_KIT_PROBE_LONGER=inherited"}},
        {"QV_KIT_UNTOUCHED", {"QV_KIT_UNTOUCHED=inherited"}},
        {"QV_KIT_NEW", {"QV_KIT_NEW=given"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entriesNamed(run.out, c.name), c.entries);
    }
}

}  // namespace
