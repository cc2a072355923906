/*
 * Turns lists of source names and item ids into comma-separated text and back. An empty list
 * becomes an empty text, which both split functions read as an empty list.
 */
#include "sealserver/store/StoreText.h"

#include <charconv>
#include <sstream>
#include <stdexcept>

namespace sealserver::storetext {

// Nothing is escaped, so a name that contains a comma would come back as two names.
std::string joinSources(const std::vector<std::string>& sources) {
    std::string text;
    for (const auto& s : sources) text += (text.empty() ? "" : ",") + s;
    return text;
}

std::vector<std::string> splitSources(const std::string& text) {
    std::vector<std::string> sources;
    std::istringstream in(text);
    for (std::string s; std::getline(in, s, ',');)
        if (!s.empty()) sources.push_back(s);
    return sources;
}

std::string joinIds(const std::vector<int64_t>& ids) {
    std::string text;
    for (const int64_t id : ids) {
        if (!text.empty()) text += ',';
        text += std::to_string(id);
    }
    return text;
}

std::vector<int64_t> splitIds(const std::string& text) {
    std::vector<int64_t> ids;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        int64_t id = 0;
        // from_chars stops at the first character that is not part of the number. For "12,7" it
        // reads 12 and stops at the comma, and the next pass starts at the 7. A blank, a doubled
        // comma or a number beyond 64 bits throws.
        const auto [next, error] = std::from_chars(at, end, id);
        if (error != std::errc() || (next != end && *next != ','))
            throw std::runtime_error("A stored list of item ids is damaged.");
        ids.push_back(id);
        at = next == end ? end : next + 1;
    }
    return ids;
}

}  // namespace sealserver::storetext
