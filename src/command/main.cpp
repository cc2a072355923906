// quorvantis: the command for people, one program with subcommands.
#include <iostream>

#include "command/QuorvantisProgram.h"
#include "console/DesktopLauncher.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Results go to standard output alone: whatever the engine or the client
    // prints (their verbose traces) goes to standard error instead.
    std::ostream results(std::cout.rdbuf());
    std::cout.rdbuf(std::cerr.rdbuf());
    const std::optional<std::filesystem::path> directory = DesktopLauncher::ownDirectory();
    const int status = runQuorvantis(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), results,
                                     std::cerr, directory ? directory->string() : std::string());
    results.flush();
    std::cout.rdbuf(results.rdbuf());
    return status;
}
