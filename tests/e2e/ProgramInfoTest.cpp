// What every program says about itself: --version, --help, and the one
// status for a command line that cannot be used.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A program and what its version text must show; the tests below loop over these.
struct Program {
    const char* name;
    bool curl;  // links libcurl, so names its version
};

const std::vector<Program> kPrograms = {
    {"quorvantis", true},           {"quorvantis-cli", true},         {"quorvantis-sealdir", true},
    {"quorvantis-sealcheck", true}, {"quorvantis-sealserver", false}, {"quorvantis-sealverifier", false},
    {"sigilvault", true},
};

// A build may leave programs out, so the loops skip those whose executable is not there instead of
// failing.
bool built(const char* name) { return fs::exists(testsupport::binPath(name)); }

// No display at all: the desktop program must answer without one.
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};

TEST(ProgramInfoTest, EveryProgramNamesItsVersionCommitAndLibraries) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        if (!built(program.name)) continue;
        const auto run =
            testsupport::runProgram(testsupport::binPath(program.name), {"--version"}, "", {}, kNoDisplay);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        // rfind from position 0 can match only at the start. The space after the name keeps
        // "quorvantis-cli 1." from passing for "quorvantis".
        EXPECT_EQ(run.out.rfind(std::string(program.name) + " 1.", 0), 0u) << run.out;
        EXPECT_NE(run.out.find(", commit "), std::string::npos) << run.out;
        // The leading newline demands that the library begins a line of its own.
        EXPECT_NE(run.out.find("\nOpenSSL 3."), std::string::npos) << run.out;
        // Compares two truths, so it fails both ways: when a program that links libcurl does not
        // name it, and when one that does not link it, such as quorvantis-sealserver, does.
        EXPECT_EQ(run.out.find("\nlibcurl ") != std::string::npos, program.curl) << run.out;
        // The name is made a std::string because == on two char pointers would compare addresses.
        EXPECT_EQ(run.out.find("\nQt 6.") != std::string::npos, std::string(program.name) == "sigilvault")
            << run.out;
    }
}

TEST(ProgramInfoTest, EveryProgramHasHelpWithoutADisplay) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        if (!built(program.name)) continue;
        const auto run =
            testsupport::runProgram(testsupport::binPath(program.name), {"--help"}, "", {}, kNoDisplay);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.out.find("--"), std::string::npos) << run.out;
    }
    const auto overview = testsupport::runProgram(testsupport::binPath("quorvantis"), {"--help"});
    // The two spaces before and the one after a command match its entry in the list, not the same
    // word within a sentence.
    for (const char* part : {"Commands:", "  seal ", "  verify ", "  key ", "  serve ",
                             "Exit status:", "QUORVANTIS_SERVER", "XDG_DATA_HOME"})
        EXPECT_NE(overview.out.find(part), std::string::npos) << part;
}

// Runs each program with arguments it cannot use and compares the exit status, so that scripts can
// tell a wrong command line from a failed run.
TEST(ProgramInfoTest, AnUnusableCommandLineEndsWithStatusThreeExceptInTheConsoleTool) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
    };
    // No arguments at all count as unusable for quorvantis, and a wrong option is refused after a
    // subcommand as well as before one.
    const std::vector<Case> cases = {
        {"quorvantis", {"--no-such-option"}, 3},
        {"quorvantis", {}, 3},
        {"quorvantis", {"seal", "--no-such-option", "."}, 3},
        {"quorvantis-sealcheck", {"--no-such-option", "x"}, 3},
        {"quorvantis-sealserver", {"--no-such-option"}, 3},
        {"sigilvault", {"--no-such-option"}, 3},
        // The console tool's statuses are its scripts': an unknown option is status 1.
        {"quorvantis-cli", {"--no-such-option"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        if (!built(c.program)) continue;
        // The offscreen platform lets the desktop program start Qt on a machine without a display.
        const auto run = testsupport::runProgram(testsupport::binPath(c.program), c.args, "", {},
                                                 {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(run.exitStatus, c.status) << run.err;
    }
}

}  // namespace
