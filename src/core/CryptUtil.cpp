#include "core/CryptUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>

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

struct FileDescriptor {
    int fd;
    bool owned;
    ~FileDescriptor() {
        if (owned && fd >= 0) ::close(fd);
    }
};

int decodeError() { throw std::range_error("wstring_convert: from_bytes error"); }

}  // namespace

std::vector<uint8_t> hashData(const std::vector<uint8_t>& data) {
    DigestContext context = initHash();
    EVP_DigestUpdate(context.get(), data.data(), data.size());
    return finishHash(context.get());
}

std::vector<uint8_t> hashFile(const std::filesystem::path& file) {
    const bool isStdin = file == std::filesystem::path("-");
    FileDescriptor input{isStdin ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC), !isStdin};
    if (input.fd < 0) cannotRead(file);
    if (isStdin && standardInputConsumed.exchange(true)) cannotRead(file);
    if (!isStdin) posix_fadvise(input.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    DigestContext context = initHash();
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kHashBufferSize]);
    for (;;) {
        ssize_t got = ::read(input.fd, buffer.get(), kHashBufferSize);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // A read error must not pass for the end of the file: that
            // would report the hash of a truncated file.
            cannotRead(file);
        }
        EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got));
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

std::string base64Encode(const std::vector<uint8_t>& data) {
    return base64Encode(data.data(), data.size());
}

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

std::wstring decodeUTF8(const std::vector<uint8_t>& bytes) {
    std::wstring text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        uint8_t lead = bytes[i];
        if (lead < 0x80) {
            text.push_back(static_cast<wchar_t>(lead));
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
        if (i + static_cast<std::size_t>(extra) >= bytes.size()) decodeError();
        for (int k = 1; k <= extra; ++k) {
            uint8_t next = bytes[i + k];
            if ((next & 0xC0) != 0x80) decodeError();
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            decodeError();
        text.push_back(static_cast<wchar_t>(codePoint));
        i += static_cast<std::size_t>(extra) + 1;
    }
    return text;
}

}  // namespace CryptUtil
