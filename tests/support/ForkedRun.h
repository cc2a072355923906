#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

/// How an action ended in a forked child.
struct ForkedOutcome {
    bool threw = false;    // the action threw a std::exception
    std::string message;   // its what(), or the text the action returned
    bool crashed = false;  // the child ended without reporting (a signal, abort)
};

/// The child's surroundings.
struct ForkOptions {
    /// RLIMIT_FSIZE in bytes, with SIGXFSZ ignored: a write beyond the limit
    /// then fails with EFBIG after the file exists, as on a full disk or an
    /// exhausted quota.
    std::optional<std::size_t> fileSizeLimit;
    /// A file to read as standard input.
    std::optional<std::filesystem::path> standardInput;
};

/// Runs `action` in a forked child and reports how it ended. The child runs
/// only the calling thread; `action` must not need the parent's other
/// threads. For process-wide state a test must not change in itself (limits,
/// standard input, what may be done only once per process).
ForkedOutcome runForked(const std::function<std::string()>& action, const ForkOptions& options);

/// runForked with a file-size limit of `limitBytes`, for an action that
/// returns nothing.
ForkedOutcome runWithFileSizeLimit(std::size_t limitBytes, const std::function<void()>& action);

}  // namespace testsupport
