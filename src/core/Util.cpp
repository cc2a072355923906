/*
 * Small helpers for text, hex digits, commands and files. Encoding rests on appendHex() and
 * decoding on hexDigitValue(). The temporary-file functions share candidateName(): tmpfileName()
 * only looks for a free name, writeTmpfile() claims one by creating the file, and
 * writeTmpfileText() also fills and closes it.
 */
#include "core/Util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/PrintableName.h"
#include "core/ProcessingException.h"

namespace Util {
namespace {

// The platform's path limit, terminating zero included.
constexpr std::size_t kMaxTemplateLength = 1024;
// Bounds the search, so that names which keep clashing end in an exception instead of an endless
// loop.
constexpr int kTmpAttempts = 100;

int hexDigit(char c) {
    if (int value = hexDigitValue(c); value >= 0) return value;
    throw ProcessingException(std::string("Non-hexadecimal digit ") + c + " encountered.");
}

// Eight characters from [A-Za-z0-9]; random_device reads the kernel's
// entropy so names are not predictable by other users.
std::string randomTag() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string tag(8, '0');
    // sizeof counts the terminating zero, hence the minus one: the index runs from 0 to 61 and
    // cannot pick that zero.
    for (char& c : tag) c = kAlphabet[device() % (sizeof(kAlphabet) - 1)];
    return tag;
}

std::filesystem::path candidateName(const std::string& suffix) {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("removethis." + suffix + "." + randomTag());
    // The + 1 makes room for the terminating zero, so a path of 1023 bytes passes and one of 1024
    // throws.
    if (path.native().size() + 1 > kMaxTemplateLength)
        throw std::runtime_error("Cannot create temporary file name.");
    return path;
}

}  // namespace

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The size test has to come first: with a suffix longer than the text, the unsigned
    // subtraction would wrap around and compare() would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool endsWith(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::list<std::string> split(const std::string& text, char separator) {
    std::list<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(separator, start)) != std::string::npos; start = found + 1) {
        pieces.push_back(text.substr(start, found - start));
    }
    // After a trailing separator `start` equals text.size(), which substr() accepts and answers
    // with an empty piece. For "a," the loop stores "a" and sets start to 2, and this line adds
    // "".
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string join(const std::list<std::string>& items, const std::string& separator) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

std::string toHex(const std::vector<uint8_t>& bytes) { return toHex(bytes.data(), bytes.size()); }

std::string toHex(const uint8_t* bytes, std::size_t size) {
    std::string hex;
    appendHex(hex, bytes, size);
    return hex;
}

void appendHex(std::string& text, const uint8_t* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Existing text is kept and the string grows once, after which the digits are written in
    // place: with 3 characters present, the byte 0x2f fills positions 3 and 4 with '2' and 'f'.
    // `bytes` must not point into `text`, because resize() may move its buffer.
    const std::size_t start = text.size();
    text.resize(start + size * 2);
    char* out = text.data() + start;
    for (std::size_t i = 0; i < size; ++i) {
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0x0f];
    }
}

std::vector<uint8_t> fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0)
        throw ProcessingException("Hexadecimal text representing bytes has an odd number of characters.");
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // Decoding the digits in separate statements fixes their order, so the exception names the
        // leftmost bad character. Each value is at most 15, so the largest pair, "ff", gives 15 *
        // 16 + 15 = 255 and fits the byte.
        int high = hexDigit(hex[i]);
        int low = hexDigit(hex[i + 1]);
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::string runExecutable(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("Running command " + command + " using popen() failed.");
    std::string output;
    std::vector<char> buffer(10240);
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
    // fread() returns 0 at the end as well as on an error, and only the stream can tell which it
    // was. It must be asked before pclose(), after which the pipe may not be used.
    bool reachedEnd = std::feof(pipe) != 0;
    pclose(pipe);
    if (!reachedEnd) throw ProcessingException("Error while reading output of executable.");
    return output;
}

std::filesystem::path tmpfileName(const std::string& suffix) {
    for (int attempt = 0; attempt < kTmpAttempts; ++attempt) {
        std::filesystem::path path = candidateName(suffix);
        struct stat info;
        // lstat() does not follow links, so a dangling symbolic link counts as a taken name. An
        // error other than ENOENT does not prove that the name is free, so it leads to another
        // try.
        if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) return path;
    }
    throw std::runtime_error("Cannot create temporary file name.");
}

std::pair<std::string, std::unique_ptr<std::ofstream>> writeTmpfile(const std::string& suffix) {
    for (int attempt = 0; attempt < kTmpAttempts; ++attempt) {
        std::filesystem::path path = candidateName(suffix);
        // O_EXCL with O_NOFOLLOW: nobody can plant a link under our name.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Somebody else has this name, so the next round draws a new random one.
            if (errno == EEXIST) continue;
            return {path.string(), std::make_unique<std::ofstream>()};  // failed state
        }
        ::close(fd);
        // The file is ours now (0600, and /tmp's sticky bit keeps others from
        // replacing it), so reopening it by name is safe.
        auto stream = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
        return {path.string(), std::move(stream)};
    }
    throw std::runtime_error("Cannot create temporary file name.");
}

std::string writeTmpfileText(const std::string& suffix, const std::string& text) {
    auto [path, stream] = writeTmpfile(suffix);
    if (*stream) *stream << text;
    if (*stream) stream->close();
    // Tested again after close(), because buffered text may reach the file only then: a full disk
    // can show up as late as that.
    if (!*stream) {
        // With an error code remove() does not throw, so a failed removal cannot displace the
        // exception that explains the write error.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw ProcessingException("Cannot write the temporary file " + printableName(path) + " .");
    }
    return path;
}

std::string readFileAsText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::in | std::ios::binary);
    if (!in)
        throw ProcessingException("readFileAsText: Cannot read file " + printableName(file.native()) + " .");
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        throw ProcessingException("readFileAsText: Cannot read file " + printableName(file.native()) + " .");
    return content.str();
}

std::vector<uint8_t> readFileAsBinary(const std::filesystem::path& file) {
    std::string text = readFileAsText(file);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void trim(std::string& text) {
    static constexpr const char* kSpace = " \t\n\v\f\r";
    std::size_t last = text.find_last_not_of(kSpace);
    // Empty or nothing but white space. Leaving here also guarantees that the search for the first
    // character to keep succeeds below.
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    // The end is cut first, while `last` still matches the text. For " \ta b\n" last is 4, so the
    // line feed goes, and then the two leading characters, which leaves "a b".
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(kSpace));
}

}  // namespace Util
