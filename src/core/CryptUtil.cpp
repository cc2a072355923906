#include "core/CryptUtil.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/FileDescriptor.h"
#include "core/ProcessingException.h"

namespace CryptUtil {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext initHash() {
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw ProcessingException("Cannot initialize SHA-256.");
    if (EVP_MD_get_size(EVP_MD_CTX_get0_md(context.get())) != 32)
        throw ProcessingException("Unexpected hash length.");
    return context;
}

std::vector<uint8_t> finishHash(EVP_MD_CTX* context) {
    std::vector<uint8_t> digest(32);
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    return digest;
}

// Standard input can be read to its end only once per process.
std::atomic<bool> standardInputConsumed{false};

[[noreturn]] void cannotRead(const std::filesystem::path& file) {
    throw ProcessingException("hashFile: Cannot read file " + file.string() + " .");
}

// Files at least this large are read on a second thread (see BlockReader),
// or inline in larger blocks; for smaller ones neither pays.
constexpr off_t kPipelineThreshold = 8 << 20;
// Eight read buffers' worth per block keeps the hand-overs between the
// threads rare; memory stays fixed at two blocks whatever the file size.
constexpr std::size_t kPipelineBlock = 8 * kHashBufferSize;

// Reads a file on a second thread into two fixed blocks, so that copying the
// next block out of the page cache overlaps hashing the current one. The
// thread belongs to one hash of one large file: the destructor stops it
// after its current read and joins it, so it never outlives the descriptor.
class BlockReader {
public:
    explicit BlockReader(int fd) : fd_(fd), thread_([this] { run(); }) {}

    ~BlockReader() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    /// Hands back the block returned by the previous call and returns the
    /// next one; an empty block marks the end of the file or a read error.
    std::pair<const unsigned char*, std::size_t> next() {
        std::unique_lock lock(mutex_);
        if (holding_) {
            holding_ = false;
            head_ = (head_ + 1) % kSlots;
            --filled_;
            changed_.notify_all();
        }
        changed_.wait(lock, [this] { return filled_ > 0; });
        holding_ = true;
        return {slots_[head_].data.get(), slots_[head_].size};
    }

    bool failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    static constexpr std::size_t kSlots = 2;
    struct Slot {
        std::unique_ptr<unsigned char[]> data{new unsigned char[kPipelineBlock]};
        std::size_t size = 0;
    };

    void run() {
        for (std::size_t tail = 0;; tail = (tail + 1) % kSlots) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return filled_ < kSlots || stopping_; });
                if (stopping_) return;
            }
            Slot& slot = slots_[tail];
            bool error = false;
            slot.size = 0;
            while (slot.size < kPipelineBlock) {
                ssize_t got = ::read(fd_, slot.data.get() + slot.size, kPipelineBlock - slot.size);
                if (got == 0) break;
                if (got < 0) {
                    if (errno == EINTR) continue;
                    error = true;
                    slot.size = 0;
                    break;
                }
                slot.size += static_cast<std::size_t>(got);
            }
            std::lock_guard lock(mutex_);
            failed_ = error;
            ++filled_;
            changed_.notify_all();
            if (slot.size == 0) return;  // end of file or error: the consumer stops here
        }
    }

    int fd_;
    std::array<Slot, kSlots> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t head_ = 0;
    std::size_t filled_ = 0;
    bool holding_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

bool isLarge(int fd, off_t knownSize) {
    if (knownSize >= 0) return knownSize >= kPipelineThreshold;
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= kPipelineThreshold;
}

int decodeError() { throw std::range_error("wstring_convert: from_bytes error"); }

}  // namespace

std::vector<uint8_t> hashData(const std::vector<uint8_t>& data) {
    DigestContext context = initHash();
    EVP_DigestUpdate(context.get(), data.data(), data.size());
    return finishHash(context.get());
}

std::vector<uint8_t> hashFile(const std::filesystem::path& file) {
    const bool isStdin = file == std::filesystem::path("-");
    // Standard input is read, never closed.
    const FileDescriptor opened(isStdin ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = isStdin ? STDIN_FILENO : opened.get();
    if (fd < 0) cannotRead(file);
    if (isStdin && standardInputConsumed.exchange(true)) cannotRead(file);
    return hashOpenFile(fd, file);
}

std::vector<uint8_t> hashOpenFile(int fd, const std::filesystem::path& file, off_t knownSize,
                                  LargeFileReads reads) {
    // A file that one read takes whole gains nothing from a read-ahead hint.
    const bool small = knownSize >= 0 && static_cast<std::size_t>(knownSize) < kHashBufferSize;
    if (fd != STDIN_FILENO && !small) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    DigestContext context = initHash();
    const bool large = fd != STDIN_FILENO && isLarge(fd, knownSize);
    if (large && reads == LargeFileReads::Pipelined) {
        BlockReader reader(fd);
        for (auto block = reader.next(); block.second > 0; block = reader.next())
            EVP_DigestUpdate(context.get(), block.first, block.second);
        // A read error must not pass for the end of the file: that would
        // report the hash of a truncated file.
        if (reader.failed()) cannotRead(file);
        return finishHash(context.get());
    }
    const std::size_t bufferSize = large ? kLargeReadSize : kHashBufferSize;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferSize]);
    off_t total = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer.get(), bufferSize);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // A read error must not pass for the end of the file: that
            // would report the hash of a truncated file.
            cannotRead(file);
        }
        EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got));
        total += got;
        // A regular file reads short only at its end. (Had it grown since
        // its size was taken, the caller's status check sees that.)
        if (total == knownSize && static_cast<std::size_t>(got) < bufferSize) break;
    }
    return finishHash(context.get());
}

std::string base64Encode(const unsigned char* data, std::size_t length) {
    if (length == 0) return {};
    BIO* sink = BIO_new(BIO_s_mem());
    BIO* filter = BIO_new(BIO_f_base64());
    if (sink == nullptr || filter == nullptr) {
        BIO_free(sink);
        BIO_free(filter);
        throw ProcessingException("Cannot create base64 encoder.");
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(filter, sink);
    BIO_write(chain, data, static_cast<int>(length));
    (void)BIO_flush(chain);
    char* contents = nullptr;
    long size = BIO_get_mem_data(sink, &contents);
    std::string text(contents, static_cast<std::size_t>(size));
    BIO_free_all(chain);
    return text;
}

std::string base64Encode(const std::vector<uint8_t>& data) { return base64Encode(data.data(), data.size()); }

std::vector<uint8_t> base64Decode(const std::string& text) {
    std::vector<uint8_t> bytes;
    if (text.empty()) return bytes;
    BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    BIO* filter = BIO_new(BIO_f_base64());
    if (source == nullptr || filter == nullptr) {
        BIO_free(source);
        BIO_free(filter);
        throw ProcessingException("Cannot create base64 decoder.");
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(filter, source);
    unsigned char block[256];
    int got;
    while ((got = BIO_read(chain, block, sizeof block)) > 0) bytes.insert(bytes.end(), block, block + got);
    BIO_free_all(chain);
    return bytes;
}

std::optional<std::vector<uint8_t>> base64DecodeStrict(const std::string& text) {
    auto sextet = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        bool last = group + 4 == text.size();
        std::size_t padding = 0;
        if (last) padding = text[group + 3] == '=' ? (text[group + 2] == '=' ? 2 : 1) : 0;
        uint32_t value = 0;
        for (std::size_t i = 0; i < 4 - padding; ++i) {
            int v = sextet(text[group + i]);
            if (v < 0) return std::nullopt;
            value = value << 6 | static_cast<uint32_t>(v);
        }
        value <<= 6 * padding;
        // Bits that no output byte carries must be zero in canonical text.
        if ((value & ((1u << (8 * padding)) - 1)) != 0) return std::nullopt;
        for (std::size_t i = 0; i < 3 - padding; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (16 - 8 * i)));
    }
    return bytes;
}

namespace {

// Hands every code point of `bytes` to `emit`; raises the decode error at the
// first invalid sequence.
template <typename Emit>
void forEachCodePoint(const uint8_t* bytes, std::size_t size, Emit emit) {
    for (std::size_t i = 0; i < size;) {
        uint8_t lead = bytes[i];
        if (lead < 0x80) {
            emit(static_cast<char32_t>(lead));
            ++i;
            continue;
        }
        int extra;
        char32_t codePoint;
        char32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, codePoint = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, codePoint = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, codePoint = lead & 0x07, minimum = 0x10000;
        } else {
            decodeError();
        }
        if (i + static_cast<std::size_t>(extra) >= size) decodeError();
        for (int k = 1; k <= extra; ++k) {
            uint8_t next = bytes[i + k];
            if ((next & 0xC0) != 0x80) decodeError();
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            decodeError();
        emit(codePoint);
        i += static_cast<std::size_t>(extra) + 1;
    }
}

}  // namespace

std::wstring decodeUTF8(const std::vector<uint8_t>& bytes) {
    std::wstring text;
    text.reserve(bytes.size());
    forEachCodePoint(bytes.data(), bytes.size(),
                     [&text](char32_t c) { text.push_back(static_cast<wchar_t>(c)); });
    return text;
}

void checkUTF8(const std::vector<uint8_t>& bytes) {
    forEachCodePoint(bytes.data(), bytes.size(), [](char32_t) {});
}

}  // namespace CryptUtil
