#pragma once

#include <filesystem>
#include <string_view>

namespace verifier {

/// A file written under a temporary name beside its target and renamed over
/// it by commit(), so a reader sees the old state or the whole new file.
/// Without commit() the temporary file is removed again.
class AtomicFile {
public:
    /// Creates the temporary file (mode 0600); VerifierError when impossible.
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// VerifierError on a write failure.
    void write(std::string_view data);
    /// Flushes, closes and renames onto the target; VerifierError on failure.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace verifier
