#include "console/ArgumentCount.h"
#include "console/CommandLineInterface.h"

int main(int argc, char** argv) {
    const char** args = const_cast<const char**>(argv);
    if (countDecidingArguments(argc, args) > 1) return CommandLineInterface::main(argc, args);
    // There is no desktop front end on this platform: the console takes the
    // bare program name, which prints the usage text (or, in
    // directory-sealing mode, seals the current directory).
    return CommandLineInterface::main(argc > 0 ? 1 : 0, args);
}
