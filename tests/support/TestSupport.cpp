/*
 * Gives tests scratch directories, file and text helpers, and a way to run a program to its end
 * with all three standard streams piped. sha256HexOf() is built on runProgram(), which hands the
 * input and both outputs to one communicate() call before it waits for the exit status.
 */
#include "support/TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "core/ProcessingException.h"
#include "support/ChildProcess.h"

namespace testsupport {

ScratchDir::ScratchDir() {
    std::random_device device;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() /
                ("qv-test-" + std::to_string(getpid()) + "-" + std::to_string(device()));
        // create_directory() returns false when the directory already exists, so one left by
        // another run is not adopted and the loop draws a new number. Other failures throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ProcessingException& error) {
        return error.what();
    }
    return "(no ProcessingException)";
}

void writeFile(const std::filesystem::path& file, const std::string& content) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", since start then equals the size;
    // empty text gives no lines.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::string& input, const std::filesystem::path& cwd,
                     const std::vector<std::string>& extraEnv) {
    ChildOptions options;
    options.in = ChildStream::pipe();
    options.out = ChildStream::pipe();
    options.err = ChildStream::pipe();
    options.workingDirectory = cwd;
    options.extraEnvironment = extraEnv;
    ChildProcess child(program, args, options);
    RunResult result;
    child.communicate(input, result.out, result.err);
    const int status = child.wait();
    result.exitStatus = status < 0 ? -1 : status;
    result.peakRssKiB = child.maxRssKiB();
    return result;
}

int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero here, which makes the kernel pick a free port; getsockname() then
    // reads it back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::filesystem::path binPath(const std::string& name) { return std::filesystem::path(QV_BIN_DIR) / name; }

long memoryBoundKiB(long kib) {
#if defined(__SANITIZE_THREAD__)
    return 8 * kib;
#else
    return kib;
#endif
}

std::string sha256HexOf(const std::string& content) {
    RunResult r = runProgram("/usr/bin/openssl", {"dgst", "-sha256", "-r"}, content);
    // With -r the digest comes first on the line, and the 32 bytes of a SHA-256 take 64 hex
    // characters.
    if (r.exitStatus != 0 || r.out.size() < 64) throw std::runtime_error("openssl dgst failed");
    return r.out.substr(0, 64);
}

}  // namespace testsupport
