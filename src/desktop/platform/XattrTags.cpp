/*
 * Stores a file's tags as one comma-separated extended attribute and splits it again on reading.
 * The l-variants of the calls act on a symbolic link itself, not on its target. Writing and adding
 * return 0 or an errno value.
 */
#include "desktop/platform/XattrTags.h"

#include <sys/xattr.h>

#include <cerrno>

namespace {

ssize_t getTags(const char* path, char* value, size_t size) {
    return ::lgetxattr(path, XattrTags::kAttribute, value, size);
}

int setTags(const char* path, const std::string& value, int flags) {
    return ::lsetxattr(path, XattrTags::kAttribute, value.data(), value.size(), flags);
}

std::string joined(const std::vector<std::string>& tags) {
    std::string value;
    for (const std::string& tag : tags) {
        if (!value.empty()) value += ',';
        value += tag;
    }
    return value;
}

}  // namespace

std::optional<std::vector<std::string>> XattrTags::read(const char* path) {
    std::string value(256, '\0');
    for (;;) {
        ssize_t size = getTags(path, value.data(), value.size());
        if (size >= 0) {
            value.resize(static_cast<size_t>(size));
            break;
        }
        if (errno == ENODATA) return std::vector<std::string>{};
        if (errno != ERANGE) return std::nullopt;
        // Grown since the first look: ask for the size and try again.
        ssize_t needed = getTags(path, nullptr, 0);
        if (needed < 0) return std::nullopt;
        // One byte more than needed, since a size of 0 would ask for the length instead of the
        // value.
        value.assign(static_cast<size_t>(needed) + 1, '\0');
    }
    std::vector<std::string> tags;
    size_t start = 0;
    // Empty pieces are skipped: "a,,b" gives a and b, and an empty value gives no tags.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        if (comma > start) tags.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    return tags;
}

int XattrTags::write(const char* path, const std::vector<std::string>& tags) {
    if (tags.empty()) {
        // An attribute that is already absent counts as removed.
        if (::lremovexattr(path, kAttribute) == 0 || errno == ENODATA) return 0;
        return errno;
    }
    if (setTags(path, joined(tags), 0) == 0) return 0;
    return errno;
}

int XattrTags::add(const char* path, const std::vector<std::string>& tags) {
    // XATTR_CREATE makes the call fail with EEXIST where the attribute exists, so tags already
    // there stay.
    if (setTags(path, joined(tags), XATTR_CREATE) == 0) return 0;
    return errno;
}
