/*
 * Writes the bytes to a new file beside the target and renames it over the target as the last
 * step. Until that rename the target is untouched, so a failure at an earlier step costs only the
 * temporary file.
 */
#include "signing/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace AtomicFile {
namespace {

// "." + random + "." + name: hidden, and it keeps the target's suffix so that
// the directory walk's file-name filter treats it like the target.
std::filesystem::path temporaryNameFor(const std::filesystem::path& target) {
    // One generator per thread, so concurrent writers need no lock here.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string random;
    // The subtraction leaves out the literal's closing NUL, giving 36 characters to pick from.
    for (int i = 0; i < 8; ++i) random += kAlphabet[generator() % (sizeof kAlphabet - 1)];
    return target.parent_path() / ("." + random + "." + target.filename().string());
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from `done`; a call
        // interrupted by a signal is repeated.
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool write(const std::filesystem::path& target, const std::vector<uint8_t>& bytes, Access access,
           Durability durability) {
    const mode_t mode = access == Access::OwnerOnly ? 0600 : 0666;
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryNameFor(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a name already in use is worth another random name; other errors would just repeat.
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = writeAll(fd, bytes);
    if (ok && durability == Durability::Synced) ok = ::fsync(fd) == 0;
    // close stands on the left of && so that it runs even after a failed write, and its own error
    // still prevents the rename.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace AtomicFile
