/*
 * Converts preference values to text and back. Each formatter has a matching parser, and the
 * parsers answer absent or malformed text with an empty optional instead of an exception.
 */
#include "desktop/PreferenceValues.h"

#include <QByteArray>
#include <charconv>
#include <string_view>

namespace PreferenceValues {
namespace {

template <typename Number>
std::optional<Number> parseNumber(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    const char* begin = text->data();
    const char* end = begin + text->size();
    if (*begin == '+') return std::nullopt;
    Number value{};
    auto [stop, error] = std::from_chars(begin, end, value);
    // Both tests are needed. The error covers text without a number and values out of range, such
    // as "-1" for an unsigned type; the end test refuses "12abc", where parsing stops after "12".
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

std::string formatBool(bool value) { return value ? "true" : "false"; }

std::optional<bool> parseBool(const std::optional<std::string>& text) {
    // An empty optional equals neither literal, so an absent value ends as nullopt without a test
    // of its own.
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

std::string formatSigned(int64_t value) { return std::to_string(value); }
std::string formatUnsigned(uint64_t value) { return std::to_string(value); }

std::optional<int64_t> parseSigned(const std::optional<std::string>& text) {
    return parseNumber<int64_t>(text);
}
std::optional<uint64_t> parseUnsigned(const std::optional<std::string>& text) {
    return parseNumber<uint64_t>(text);
}

std::string fileURLFromPath(const std::filesystem::path& path) {
    // Normalizing is purely textual: "." and ".." are folded without resolving symbolic links.
    std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    // The slash is exempt so that separators stay readable, while a "%" in a name becomes "%25"
    // and decodes to itself.
    QByteArray encoded = QByteArray::fromStdString(absolute).toPercentEncoding("/");
    return "file://" + encoded.toStdString();
}

std::optional<std::filesystem::path> pathFromFileURL(const std::optional<std::string>& url) {
    constexpr std::string_view scheme = "file://";
    if (!url || url->compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string_view rest = std::string_view(*url).substr(scheme.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string_view encodedPath = rest.substr(slash);
    // Tested before decoding, so a file name containing "?" or "#" still passes in its encoded
    // form, "%3F" or "%23".
    if (encodedPath.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    QByteArray path = QByteArray::fromPercentEncoding(QByteArray(encodedPath.data(), encodedPath.size()));
    // "%00" decodes to a null byte, at which system calls would cut the path short.
    if (path.contains('\0')) return std::nullopt;
    return std::filesystem::path(path.toStdString());
}

}  // namespace PreferenceValues
