#include "engine/StableHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/CryptUtil.h"
#include "core/FileDescriptor.h"
#include "core/PrintableName.h"
#include "core/ProcessingException.h"
#include "signing/Signer.h"

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

[[noreturn]] void cannotRead(const std::filesystem::path& file, int error) {
    throw ProcessingException("Cannot read the file " + quotedPath(file) + ": " + std::strerror(error) + ".");
}

}  // namespace

FileStatus FileStatus::of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FileStatus::operator==(const FileStatus& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

StableHash hashStableFile(const std::filesystem::path& file, Signer* signer,
                          CryptUtil::LargeFileReads reads) {
    return hashStableFileAt(AT_FDCWD, file.c_str(), file, signer, reads);
}

StableHash hashStableFileAt(int directoryFd, const char* name, const std::filesystem::path& file,
                            Signer* signer, CryptUtil::LargeFileReads reads) {
    StableHash result;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer that may never come.
    const FileDescriptor input(::openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!input.valid()) {
        if (errno == ELOOP) return result;  // a symbolic link now stands there
        cannotRead(file, errno);
    }
    struct stat before;
    if (::fstat(input.get(), &before) != 0) cannotRead(file, errno);
    if (!S_ISREG(before.st_mode)) return result;
    result.status = FileStatus::of(before);

    if (signer != nullptr) {
        Signer::SignatureAndHash signedFile = signer->signOpenFile(input.get(), file);
        result.signature = std::move(signedFile.first);
        result.hash = std::move(signedFile.second);
    } else {
        result.hash = CryptUtil::hashOpenFile(input.get(), file, before.st_size, reads);
    }

    // Written to while we read (size, times), or replaced under its name
    // (an editor saving through a new file and a rename). One query of the
    // name answers both: as long as the name leads to the file that was
    // read (same device and inode), the answer is that file's own.
    struct stat named;
    const bool unchanged =
        ::fstatat(directoryFd, name, &named, 0) == 0 && FileStatus::of(named) == result.status;
    result.outcome = unchanged ? StableHash::Outcome::Hashed : StableHash::Outcome::Changed;
    return result;
}
