/*
 * Runs the seal verifier inside this process in a GraalVM isolate and returns the text it leaves
 * in a temporary result file. The isolate must exist before run_main is called, and the file is
 * read before the scope guards clean up.
 */
#include <iostream>
#include <system_error>
#include <vector>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/FilesystemScanner.h"
#include "engine/ScopeExit.h"
#include "verifier/SealVerifierApi.h"

std::string FilesystemScanner::callSealVerifier(const std::list<std::string>& arguments) {
    if (arguments.empty()) throw ProcessingException("The seal verifier needs a program name.");

    graal_isolate_t* isolate = nullptr;
    graal_isolatethread_t* thread = nullptr;
    if (graal_create_isolate(nullptr, &isolate, &thread) != 0) {
        throw ProcessingException("graal_create_isolate failed.");
    }
    // On a failure the thread is detached all the same, so that a later call
    // starts from a clean thread.
    ScopeExit detachOnError([thread] { graal_detach_thread(thread); });

    // Declared before its guard, which refers to it. Guards run in reverse order, so the file is
    // removed before a failed call detaches the thread.
    const std::filesystem::path resultFile = Util::tmpfileName("qvs");
    ScopeExit removeResult([&resultFile] {
        std::error_code ignored;
        std::filesystem::remove(resultFile, ignored);
    });

    std::vector<std::string> words;
    words.reserve(arguments.size() + 2);
    auto argument = arguments.begin();
    words.push_back(*argument++);
    words.push_back("--result");
    words.push_back(resultFile.string());
    words.insert(words.end(), argument, arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    if (run_main(static_cast<int>(words.size()), argv.data()) != 0)
        throw ProcessingException("Error in SealVerifier.");
    std::error_code error;
    if (!std::filesystem::exists(resultFile, error)) {
        throw ProcessingException("Result file from seal verifier does not exist.");
    }
    std::string result = Util::readFileAsText(resultFile);
    if (verbose) std::cout << "SealVerifier ran successfully.\n";

    // Dismissed before the explicit detach, so that the thread is not detached twice if that call
    // fails.
    detachOnError.dismiss();
    if (graal_detach_thread(thread) != 0) throw ProcessingException("graal_detach_thread failed.");
    return result;
}
