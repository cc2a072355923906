#include "verifier/SealVerifierApi.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "verifier/IndividualSealWriter.h"
#include "verifier/VerifierCommand.h"

// The isolate is bookkeeping only: commands keep no state between calls, so
// one isolate serves every caller and each thread gets its own handle.
struct graal_isolate_t {
    int unused;
};
struct graal_isolatethread_t {
    graal_isolate_t* isolate;
};

namespace {

graal_isolate_t theIsolate{0};
thread_local graal_isolatethread_t threadHandle{&theIsolate};

// The reason on one line, whatever characters the input put into it (no
// line breaks, no terminal control sequences).
void reportFailure(std::string reason) {
    for (char& c : reason)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    std::cerr << "SealVerifier: " << reason << std::endl;
}

int runCommand(int argc, char** argv) {
    if (argc < 1 || argv == nullptr) throw verifier::VerifierError("No arguments given.");
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr)
            throw verifier::VerifierError("Argument " + std::to_string(i) + " is missing.");
        arguments.emplace_back(argv[i]);
    }
    const verifier::VerifierCommand command = verifier::VerifierCommand::parse(arguments);
    verifier::writeIndividualSeals(command.hashesText, command.bulkSealText, command.resultFile);
    return 0;
}

}  // namespace

extern "C" {

int graal_create_isolate(graal_create_isolate_params_t* /*params*/, graal_isolate_t** isolate,
                         graal_isolatethread_t** thread) {
    if (isolate == nullptr || thread == nullptr) return 1;
    *isolate = &theIsolate;
    *thread = &threadHandle;
    return 0;
}

int run_main(int argc, char** argv) {
    // Nothing may escape into a caller that knows only C.
    try {
        return runCommand(argc, argv);
    } catch (const std::exception& error) {
        reportFailure(error.what());
    } catch (...) {
        reportFailure("Unexpected failure.");
    }
    return 1;
}

int graal_detach_thread(graal_isolatethread_t* thread) { return thread == nullptr ? 1 : 0; }

}  // extern "C"
