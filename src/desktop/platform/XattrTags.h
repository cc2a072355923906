#pragma once

#include "desktop/platform/FileTags.h"

/// FileTags in the extended attribute "user.xdg.tags": the names as UTF-8,
/// separated by commas (the freedesktop convention that file managers read).
/// Links are not followed.
class XattrTags : public FileTags {
public:
    static constexpr const char* kAttribute = "user.xdg.tags";

    std::optional<std::vector<std::string>> read(const std::filesystem::path& file) override;
    int write(const std::filesystem::path& file, const std::vector<std::string>& tags) override;
};
