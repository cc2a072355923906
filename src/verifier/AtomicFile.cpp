/*
 * Builds a file under a temporary name and puts it in place with a rename. The constructor creates
 * the temporary file, write appends to it, and commit closes and renames it. The destructor
 * removes whatever was not committed, so commit must come last and write must not follow it.
 */
#include "verifier/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "verifier/VerifierCommand.h"

namespace verifier {

namespace {

std::string failure(const std::string& what, const std::filesystem::path& file) {
    return what + " " + file.string() + ": " + std::strerror(errno) + ".";
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
    std::string pattern = target_.string() + ".partial.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp replaces the six X characters in place, which is why it gets a writable,
    // null-terminated copy. Keeping the name beside the target keeps both in one directory, as
    // rename cannot cross file systems.
    fd_ = mkstemp(name.data());  // O_EXCL, mode 0600
    if (fd_ < 0) throw VerifierError(failure("Cannot create the result file beside", target_));
    temporary_ = name.data();
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(temporary_.c_str());
}

void AtomicFile::write(std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd_, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw VerifierError(failure("Cannot write the result file", temporary_));
        }
        // A write may accept only part of the data; the loop continues with the remainder.
        data.remove_prefix(static_cast<size_t>(written));
    }
}

void AtomicFile::commit() {
    int fd = fd_;
    // Cleared before closing, so the destructor does not close the descriptor a second time if
    // close reports an error.
    fd_ = -1;
    if (close(fd) != 0) throw VerifierError(failure("Cannot write the result file", temporary_));
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw VerifierError(failure("Cannot write the result file", target_));
    // Set only after the rename succeeded; on an earlier throw the destructor still deletes the
    // temporary file.
    committed_ = true;
}

}  // namespace verifier
