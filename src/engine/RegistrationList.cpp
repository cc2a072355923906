/*
 * Packs each file into a fixed-size entry that holds its hash and points into two shared stores:
 * the directory texts and one string of NUL-terminated names. Adding splits a path at its last
 * slash, and reading it back joins the parts. Entries are looked up with at(), so an index past
 * the end throws std::out_of_range.
 */
#include "engine/RegistrationList.h"

#include <cstring>
#include <limits>
#include <stdexcept>

void RegistrationList::add(std::string_view path, const std::vector<uint8_t>& hash) {
    if (hash.size() != kHashSize) throw std::invalid_argument("A file to register needs a SHA-256 hash.");
    const std::size_t slash = path.rfind('/');
    const std::string_view directory =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    // "/v/a.txt" gives the directory "/v/" and the name "a.txt"; a path without a slash is all
    // name.
    const std::string_view name = path.substr(directory.size());
    if (directories_.empty() || directories_.back() != directory) directories_.emplace_back(directory);
    // Entries keep 32-bit positions, which would otherwise wrap round and lead to another file's
    // name; the 1 is for the closing NUL.
    if (names_.size() + name.size() + 1 > std::numeric_limits<uint32_t>::max() ||
        directories_.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("Too many files to register at once.");

    Entry entry{static_cast<uint32_t>(directories_.size() - 1), static_cast<uint32_t>(names_.size()), {}};
    std::memcpy(entry.hash.data(), hash.data(), kHashSize);
    names_.append(name).push_back('\0');
    entries_.push_back(entry);
}

std::string RegistrationList::path(std::size_t index) const {
    const Entry& entry = entries_.at(index);
    // Appending from a bare pointer stops at the NUL that add() put after the name.
    return std::string(directories_[entry.directory]).append(names_.data() + entry.nameOffset);
}

const std::string& RegistrationList::directory(std::size_t index) const {
    return directories_[entries_.at(index).directory];
}

std::vector<uint8_t> RegistrationList::hash(std::size_t index) const {
    const Entry& entry = entries_.at(index);
    return std::vector<uint8_t>(entry.hash.begin(), entry.hash.end());
}

std::string RegistrationList::hexHashes(std::size_t from, std::size_t to) const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    if (from >= to) return text;
    // 64 digits and a comma for each file: two files reserve 130 characters and fill 129.
    text.reserve((to - from) * (2 * kHashSize + 1));
    for (std::size_t index = from; index < to; ++index) {
        if (index != from) text.push_back(',');
        for (uint8_t byte : entries_.at(index).hash) {
            text.push_back(kDigits[byte >> 4]);
            text.push_back(kDigits[byte & 0xf]);
        }
    }
    return text;
}

void RegistrationList::clear() {
    directories_ = {};
    names_ = {};
    entries_ = {};
}
