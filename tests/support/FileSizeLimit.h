#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace testsupport {

/// How an action ended in a forked child.
struct ForkedOutcome {
    bool threw = false;   // the action threw a std::exception
    std::string message;  // its what()
    bool crashed = false; // the child ended without reporting (a signal, abort)
};

/// Runs `action` in a forked child whose files may not grow past
/// `limitBytes` (RLIMIT_FSIZE), with SIGXFSZ ignored: a write beyond the
/// limit then fails with EFBIG after the file exists, as on a full disk or an
/// exhausted quota. The child runs only the calling thread; `action` must
/// not need the parent's other threads.
ForkedOutcome runWithFileSizeLimit(std::size_t limitBytes, const std::function<void()>& action);

}  // namespace testsupport
