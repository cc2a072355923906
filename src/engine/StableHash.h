#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <vector>

#include "core/CryptUtil.h"

class Signer;

/// What a file's status says about its contents: enough to tell whether the
/// file was written to, or replaced, between two looks.
struct FileStatus {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};  // ctime: moves on every write, and cannot be set back

    static FileStatus of(const struct stat& info);
    bool operator==(const FileStatus& other) const;
};

/// A file hashed by hashStableFile.
struct StableHash {
    enum class Outcome {
        /// `hash` (and `signature`) belong to contents the file held
        /// throughout the read.
        Hashed,
        /// The file was written to or replaced while it was read: `hash` is
        /// of no content the file ever had and must not be registered.
        Changed,
        /// Not a regular file any more (a FIFO, device, socket or link now
        /// stands under the name): not a file to seal, nothing was read.
        NotAFile,
    };
    Outcome outcome = Outcome::NotAFile;
    std::vector<uint8_t> hash;
    /// With a signer: the signature of the same bytes.
    std::vector<uint8_t> signature;
    /// The file's status when it was opened (Hashed and Changed).
    FileStatus status;
};

/// Hashes the file `file` names (or, with `signer`, signs it, which yields
/// its hash too) and confirms that the file did not change meanwhile: its
/// status before and after reading, and the file the name leads to after
/// reading, must agree. The file is opened with O_NONBLOCK and O_NOFOLLOW and
/// checked to be a regular file before a byte is read, so that a FIFO put in
/// its place never blocks the caller and a link never leads elsewhere.
///
/// `reads`: how a large file is read (see CryptUtil::LargeFileReads); a
/// signer always reads on its own thread.
///
/// Throws ProcessingException naming the file when it cannot be opened (gone,
/// unreadable) or read. Safe to call from several threads with different
/// signers (or none).
StableHash hashStableFile(const std::filesystem::path& file, Signer* signer = nullptr,
                          CryptUtil::LargeFileReads reads = CryptUtil::LargeFileReads::Pipelined);
/// The same for the file `name` in the open directory `directoryFd` (both
/// for opening it and for the look under its name after reading), sparing
/// the lookup of every directory on its path; `file` is its whole path, for
/// messages.
StableHash hashStableFileAt(int directoryFd, const char* name, const std::filesystem::path& file,
                            Signer* signer = nullptr,
                            CryptUtil::LargeFileReads reads = CryptUtil::LargeFileReads::Pipelined);
