#include <gtest/gtest.h>
#include <sys/stat.h>

#include "console/DesktopLauncher.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(DesktopLauncherTest, StartsTheDesktopProgramOnlyWithADisplayAndAnExecutable) {
    struct Case {
        const char* what;
        bool display;
        int mode;  // of the file "sigilvault"; 0: a folder of that name; -1: none
        bool starts;
    };
    const std::vector<Case> cases = {
        {"display and an executable", true, 0755, true},
        {"no display", false, 0755, false},
        {"not executable", true, 0644, false},
        {"a folder of that name", true, 0, false},
        {"nothing there", true, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir directory;
        const fs::path program = directory / "sigilvault";
        if (c.mode > 0) {
            testsupport::writeFile(program, "#!/bin/sh\n");
            ::chmod(program.c_str(), static_cast<mode_t>(c.mode));
        } else if (c.mode == 0) {
            fs::create_directories(program);
        }
        const std::optional<fs::path> started = DesktopLauncher::programToStart(directory.path(), c.display);
        EXPECT_EQ(started, c.starts ? std::optional<fs::path>(program) : std::nullopt);
    }
}

}  // namespace
