/*
 * Captures what the process writes to a descriptor by pointing that descriptor at a file and
 * keeping a duplicate of the old target. Because the swap is below the stream level, C++ streams,
 * stdio and direct writes all land in the file.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testsupport {

/// Redirects a standard stream's file descriptor (1 or 2) into a file for
/// the object's lifetime; text() returns what was written so far.
class OutputCapture {
public:
    OutputCapture(int fd, const std::filesystem::path& file) : fd_(fd), file_(file) {
        // Text buffered before the capture must still reach the old target.
        flushAll();
        saved_ = ::dup(fd_);
        int target = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved_ < 0 || target < 0) throw std::runtime_error("cannot capture output");
        ::dup2(target, fd_);
        ::close(target);
    }
    ~OutputCapture() { restore(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string text() {
        flushAll();
        // A separate open has its own offset, so reading does not disturb where captured output
        // continues.
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    void restore() {
        // -1 marks the stream as already restored, so the destructor does nothing after an
        // explicit restore().
        if (saved_ < 0) return;
        flushAll();
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

private:
    static void flushAll() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }

    int fd_;
    std::filesystem::path file_;
    int saved_ = -1;
};

}  // namespace testsupport
