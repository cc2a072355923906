/*
 * Reads a file of "name: number" lines afresh on each call and picks two counters out of its text,
 * giving both or nothing.
 */
#include "desktop/platform/ProcSelfIo.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace {

// Finds the line that starts with the name and a colon and reads the rest as a whole number:
// "read_bytes: 4096" gives 4096.
std::optional<uint64_t> field(std::string_view text, std::string_view name) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Matching at the line's start keeps "cancelled_write_bytes" from passing for
        // "write_bytes".
        if (line.size() <= name.size() + 1 || line.substr(0, name.size()) != name || line[name.size()] != ':')
            continue;
        std::string_view value = line.substr(name.size() + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        uint64_t number = 0;
        auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        // Text after the digits or a number beyond 64 bits gives no value.
        if (error != std::errc() || stop != value.data() + value.size()) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

}  // namespace

std::optional<DiskCounters::Totals> ProcSelfIo::parse(std::string_view text) {
    std::optional<uint64_t> bytesRead = field(text, "read_bytes");
    std::optional<uint64_t> bytesWritten = field(text, "write_bytes");
    if (!bytesRead || !bytesWritten) return std::nullopt;
    return Totals{*bytesRead, *bytesWritten};
}

std::optional<DiskCounters::Totals> ProcSelfIo::read() {
    std::ifstream file(file_);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return parse(text.str());
}
