// Derives individual seals by hand with the library's own command line:
//   quorvantis-sealverifier --result <file> --getIndividualSeals @<hashes> @<bulk seal>
#include "verifier/SealVerifierApi.h"

int main(int argc, char** argv) {
    graal_isolate_t* isolate = nullptr;
    graal_isolatethread_t* thread = nullptr;
    if (graal_create_isolate(nullptr, &isolate, &thread) != 0) return 1;
    const int status = run_main(argc, argv);
    graal_detach_thread(thread);
    return status == 0 ? 0 : 1;
}
