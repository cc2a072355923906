#include "desktop/platform/XattrTags.h"

#include <sys/xattr.h>

#include <cerrno>

#include "desktop/platform/FolderXattrCalls.h"

namespace {

bool inFolder(const FileTags::File& file) { return file.folder >= 0 && folderxattr::available(); }

ssize_t getTags(const FileTags::File& file, char* value, size_t size) {
    if (inFolder(file)) return folderxattr::get(file.folder, file.name, XattrTags::kAttribute, value, size);
    return ::lgetxattr(file.path, XattrTags::kAttribute, value, size);
}

int setTags(const FileTags::File& file, const std::string& value, int flags) {
    if (inFolder(file))
        return folderxattr::set(file.folder, file.name, XattrTags::kAttribute, value.data(), value.size(),
                                flags);
    return ::lsetxattr(file.path, XattrTags::kAttribute, value.data(), value.size(), flags);
}

int removeTags(const FileTags::File& file) {
    if (inFolder(file)) return folderxattr::remove(file.folder, file.name, XattrTags::kAttribute);
    return ::lremovexattr(file.path, XattrTags::kAttribute);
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

std::optional<std::vector<std::string>> XattrTags::read(const File& file) {
    std::string value(256, '\0');
    for (;;) {
        ssize_t size = getTags(file, value.data(), value.size());
        if (size >= 0) {
            value.resize(static_cast<size_t>(size));
            break;
        }
        if (errno == ENODATA) return std::vector<std::string>{};
        if (errno != ERANGE) return std::nullopt;
        // Grown since the first look: ask for the size and try again.
        ssize_t needed = getTags(file, nullptr, 0);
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

int XattrTags::write(const File& file, const std::vector<std::string>& tags) {
    if (tags.empty()) {
        if (removeTags(file) == 0 || errno == ENODATA) return 0;
        return errno;
    }
    if (setTags(file, joined(tags), 0) == 0) return 0;
    return errno;
}

int XattrTags::add(const File& file, const std::vector<std::string>& tags) {
    if (setTags(file, joined(tags), XATTR_CREATE) == 0) return 0;
    return errno;
}
