#include "desktop/platform/XattrTags.h"

#include <sys/xattr.h>

#include <cerrno>

std::optional<std::vector<std::string>> XattrTags::read(const std::filesystem::path& file) {
    std::string value(256, '\0');
    for (;;) {
        ssize_t size = ::lgetxattr(file.c_str(), kAttribute, value.data(), value.size());
        if (size >= 0) {
            value.resize(static_cast<size_t>(size));
            break;
        }
        if (errno == ENODATA) return std::vector<std::string>{};
        if (errno != ERANGE) return std::nullopt;
        // Grown since the first look: ask for the size and try again.
        ssize_t needed = ::lgetxattr(file.c_str(), kAttribute, nullptr, 0);
        if (needed < 0) return std::nullopt;
        value.assign(static_cast<size_t>(needed) + 1, '\0');
    }
    std::vector<std::string> tags;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        if (comma > start) tags.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    return tags;
}

int XattrTags::write(const std::filesystem::path& file, const std::vector<std::string>& tags) {
    if (tags.empty()) {
        if (::lremovexattr(file.c_str(), kAttribute) == 0 || errno == ENODATA) return 0;
        return errno;
    }
    std::string value;
    for (const std::string& tag : tags) {
        if (!value.empty()) value += ',';
        value += tag;
    }
    if (::lsetxattr(file.c_str(), kAttribute, value.data(), value.size(), 0) == 0) return 0;
    return errno;
}
