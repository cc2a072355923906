#include "BenchProcess.h"

#include <signal.h>

#include <chrono>

#include "support/ChildProcess.h"

namespace benchprocess {

Measured run(const std::vector<std::string>& arguments, bool keepOutput) {
    testsupport::ChildOptions options;
    if (!keepOutput) options.out = testsupport::ChildStream::null();
    const auto started = std::chrono::steady_clock::now();
    testsupport::ChildProcess child(arguments.at(0), {arguments.begin() + 1, arguments.end()}, options);
    const int status = child.wait();
    Measured measured;
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    measured.maxRssKiB = child.maxRssKiB();
    measured.exitStatus = status < 0 ? -1 : status;
    measured.cpuSeconds = child.cpuSeconds();
    return measured;
}

Server startSealServer(const std::string& dataDir) {
    auto [process, port] =
        testsupport::startServerProcess({"--port", "0", "--data-dir", dataDir}, "/dev/null");
    return Server{std::move(process), port};
}

void stopServer(Server& server) {
    if (!server.process) return;
    server.process->signal(SIGTERM);
    server.process->wait();
    server.process.reset();
}

}  // namespace benchprocess
