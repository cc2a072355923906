/*
 * Builds and parses the textual ids by which registrations are fetched; parsing returns nullopt
 * instead of throwing.
 */
#include "sealserver/RetrievalId.h"

#include <charconv>

namespace sealserver {
namespace {

// Digits only, 1..18 of them, so that the value fits and no sign slips in.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
    // The largest accepted value, 999999999999999999, is below the int64_t maximum of about
    // 9.22e18, so from_chars cannot overflow and its result needs no check.
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    Number value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

std::string singleRetrievalId(int64_t itemId) { return "s" + std::to_string(itemId); }
std::string bulkRetrievalId(int64_t itemId) { return "b" + std::to_string(itemId); }
std::string memberRetrievalId(int64_t bulkItemId, uint64_t member) {
    return bulkRetrievalId(bulkItemId) + "." + std::to_string(member);
}

std::optional<RetrievalId> parseRetrievalId(std::string_view text) {
    // The shortest id is a letter and one digit.
    if (text.size() < 2) return std::nullopt;
    RetrievalId id;
    if (text.front() == 's') {
        // A dot is not a digit, so "s12.3" is refused here.
        const auto item = parseNumber<int64_t>(text.substr(1));
        if (!item) return std::nullopt;
        id.kind = ItemKind::Single;
        id.itemId = *item;
        return id;
    }
    if (text.front() != 'b') return std::nullopt;
    const auto dot = text.find('.');
    const auto item =
        parseNumber<int64_t>(text.substr(1, dot == std::string_view::npos ? text.npos : dot - 1));
    if (!item) return std::nullopt;
    id.kind = ItemKind::Bulk;
    id.itemId = *item;
    if (dot != std::string_view::npos) {
        const auto member = parseNumber<uint64_t>(text.substr(dot + 1));
        // Members count from 1, so "b12.0" names nothing.
        if (!member || *member == 0) return std::nullopt;
        id.member = *member;
    }
    return id;
}

}  // namespace sealserver
