#pragma once

#include "desktop/platform/FileTags.h"

/// FileTags in the extended attribute "user.xdg.tags": the names as UTF-8,
/// separated by commas (the freedesktop convention that file managers read).
/// Links are not followed.
class XattrTags : public FileTags {
public:
    static constexpr const char* kAttribute = "user.xdg.tags";

    std::optional<std::vector<std::string>> read(const char* path) override;
    int write(const char* path, const std::vector<std::string>& tags) override;
    int add(const char* path, const std::vector<std::string>& tags) override;
};
