#pragma once

#include "desktop/platform/FileTags.h"

/// FileTags in the extended attribute "user.xdg.tags": the names as UTF-8,
/// separated by commas (the freedesktop convention that file managers read).
/// Links are not followed. A file named in its open folder is reached with
/// the folder-relative attribute calls of Linux 6.13 and later; on older
/// kernels, or where a sandbox refuses them, by its path.
class XattrTags : public FileTags {
public:
    static constexpr const char* kAttribute = "user.xdg.tags";

    std::optional<std::vector<std::string>> read(const File& file) override;
    int write(const File& file, const std::vector<std::string>& tags) override;
    int add(const File& file, const std::vector<std::string>& tags) override;
};
