/*
 * Runs commands as child processes and measures their time and memory, starts and stops a sealing
 * server on a data directory, and reads a live process's CPU time from /proc.
 */
#include "BenchProcess.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"

namespace benchprocess {

Measured run(const std::vector<std::string>& arguments, bool keepOutput) {
    testsupport::ChildOptions options;
    if (!keepOutput) options.out = testsupport::ChildStream::null();
    const auto started = std::chrono::steady_clock::now();
    // The clock is already running, so the time includes creating the process; an empty argument
    // list throws at at(0).
    testsupport::ChildProcess child(arguments.at(0), {arguments.begin() + 1, arguments.end()}, options);
    const int status = child.wait();
    Measured measured;
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    measured.maxRssKiB = child.maxRssKiB();
    // Every negative status from wait() is folded into -1.
    measured.exitStatus = status < 0 ? -1 : status;
    measured.cpuSeconds = child.cpuSeconds();
    return measured;
}

Server startSealServer(const std::string& dataDir, std::chrono::milliseconds anchorInterval) {
    // Dividing by 1000.0 keeps the fraction: 500 ms becomes "0.500000", where integer division
    // would give 0.
    const std::string seconds = std::to_string(anchorInterval.count() / 1000.0);
    auto [process, port] = testsupport::startServerProcess(
        {"--port", "0", "--data-dir", dataDir, "--anchor-interval", seconds}, "/dev/null");
    return Server{std::move(process), port};
}

void stopServer(Server& server) {
    if (!server.process) return;
    server.process->signal(SIGTERM);
    server.process->wait();
    // The emptied pointer makes a second call return at once.
    server.process.reset();
}

double cpuSecondsSoFar(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces: fields are counted
    // from the closing parenthesis, after which utime and stime are the
    // 12th and 13th.
    const size_t close = text.rfind(')');
    // A process that has gone leaves the text empty, which ends here as -1.
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    double ticks = 0;
    for (int index = 1; index <= 13 && fields >> field; ++index)
        if (index >= 12) ticks += std::stod(field);
    // Clock ticks become seconds: at 100 ticks a second, 250 user and 50 system ticks give 3.0.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace benchprocess
