#include "console/ArgumentCount.h"
#include "console/CommandLineInterface.h"
#include "console/ConsoleRequest.h"
#include "console/DesktopLauncher.h"

int main(int argc, char** argv) {
    const char** args = const_cast<const char**>(argv);
    if (countDecidingArguments(argc, args) > 1) return CommandLineInterface::main(argc, args);
    // Nothing decided: the desktop application, when there is a display and
    // it lies beside us. A directory-sealing copy seals its directory instead.
    if (argc == 0 || !isDirectorySealingProgram(argv[0])) {
        if (std::optional<std::filesystem::path> directory = DesktopLauncher::ownDirectory()) {
            if (auto desktop =
                    DesktopLauncher::programToStart(*directory, DesktopLauncher::displayAvailable())) {
                DesktopLauncher::replaceProcessWith(*desktop);
            }
        }
    }
    // No desktop: the console takes the bare program name, which prints the
    // usage text (or, in directory-sealing mode, seals the current directory).
    return CommandLineInterface::main(argc > 0 ? 1 : 0, args);
}
