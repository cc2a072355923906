// Derives individual seals by hand with the library's own command line:
//   quorvantis-sealverifier --result <file> --getIndividualSeals @<hashes> @<bulk seal>
#include <iostream>
#include <string>

#include "core/VersionText.h"
#include "verifier/SealVerifierApi.h"

namespace {

constexpr const char* kProgramName = "quorvantis-sealverifier";

// The exit statuses promised here have to agree with what main() returns.
const char* const kUsage =
    "Usage: quorvantis-sealverifier --result FILE --getIndividualSeals HASHES BULKSEAL\n"
    "Derives the individual seal of each member hash from a bulk seal, as the\n"
    "sealing programs do through the seal verifier library, and writes them to FILE.\n"
    "\n"
    "  --result FILE          where the result (JSON) is written\n"
    "  --getIndividualSeals HASHES BULKSEAL\n"
    "                         the member hashes (hex, joined with \",\") and the bulk\n"
    "                         seal (JSON); \"@PATH\" stands for the contents of PATH\n"
    "  -h, --help             this text\n"
    "  --version              the version of the program and of its libraries\n"
    "\n"
    "Exit status: 0 the result was written, 1 the command could not be carried out\n"
    "(the reason on standard error).\n";

}  // namespace

int main(int argc, char** argv) {
    // The library reads the command itself; these two only ever stand alone.
    if (argc == 2) {
        // Only a command line of exactly one argument is looked at here; "--help x" has argc 3 and
        // goes to the library like any other command.
        const std::string only = argv[1];
        if (only == "--help" || only == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (only == "--version") {
            std::cout << versionText(kProgramName);
            return 0;
        }
    }
    graal_isolate_t* isolate = nullptr;
    graal_isolatethread_t* thread = nullptr;
    if (graal_create_isolate(nullptr, &isolate, &thread) != 0) return 1;
    // The status is kept so that the thread is detached after a failed command as well as after a
    // successful one.
    const int status = run_main(argc, argv);
    graal_detach_thread(thread);
    // Folding every failure into 1 keeps to the usage text. It also matters because the system
    // passes on only the low eight bits of an exit status: 256 returned as it is would look like
    // 0.
    return status == 0 ? 0 : 1;
}
