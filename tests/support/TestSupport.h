#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

/// A fresh directory under the temporary directory, removed with its
/// contents when the object goes out of scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// The message of the ProcessingException that `action` throws, or
/// "(no ProcessingException)" when it returns. Other exceptions pass.
std::string messageOf(const std::function<void()>& action);

/// Writes `content` to `file`, creating parent directories.
void writeFile(const std::filesystem::path& file, const std::string& content);

/// The lines of a program's output, without their line feeds; text after the
/// last line feed is a line too.
std::vector<std::string> linesOf(const std::string& text);

/// Result of running a program to its end.
struct RunResult {
    int exitStatus = -1;  // -1 when killed by a signal
    long peakRssKiB = 0;  // the child's peak resident memory
    std::string out;
    std::string err;
};

/// Runs `program` with `args` (no shell), feeding `input` to its standard
/// input, in working directory `cwd` when given. Extra environment entries
/// "NAME=value" are added to the inherited environment, each in place of an
/// inherited entry of the same name.
RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::string& input = "", const std::filesystem::path& cwd = {},
                     const std::vector<std::string>& extraEnv = {});

/// A loopback TCP port that nothing listens on at the moment of the call.
int freeLoopbackPort();

/// Path of a built executable, e.g. binPath("quorvantis-cli").
std::filesystem::path binPath(const std::string& name);

/// The peak resident memory a test allows a program of ours that needs
/// `kib` KiB: `kib` itself, or eight times as much in the ThreadSanitizer
/// flavour, whose shadow memory and access history grow every figure (a
/// program without its bound still far exceeds that).
long memoryBoundKiB(long kib);

/// The SHA-256 of `content` as lower-case hex, computed independently of the
/// code under test (through the openssl command line).
std::string sha256HexOf(const std::string& content);

}  // namespace testsupport
