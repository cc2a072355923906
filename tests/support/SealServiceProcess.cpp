/*
 * Launches a service binary as a child whose standard output is a pipe, and learns the port it
 * listens on from the line it prints. A helper builds the stream options because they have to be
 * ready when the base class constructor runs.
 */
#include "support/SealServiceProcess.h"

#include <regex>
#include <stdexcept>

#include "support/TestSupport.h"

namespace testsupport {
namespace {

ChildOptions pipedOptions(const std::filesystem::path& errorFile) {
    ChildOptions options;
    options.out = ChildStream::pipe();
    if (!errorFile.empty()) options.err = ChildStream::replace(errorFile);
    return options;
}

}  // namespace

PipedProcess::PipedProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& errorFile)
    : ChildProcess(program, args, pipedOptions(errorFile)) {}

std::pair<std::unique_ptr<PipedProcess>, int> startServerProcess(const std::vector<std::string>& args,
                                                                 const std::filesystem::path& errorFile) {
    auto child = std::make_unique<PipedProcess>(binPath("quorvantis-sealserver"), args, errorFile);
    static const std::regex listening(R"(^listening on 127\.0\.0\.1:(\d+)$)");
    const auto line = child->readLine(std::chrono::seconds(30));
    std::smatch match;
    if (!line || !std::regex_match(*line, match, listening))
        throw std::runtime_error("the service did not report its port: " + line.value_or("(nothing)"));
    return {std::move(child), std::stoi(match[1].str())};
}

}  // namespace testsupport
