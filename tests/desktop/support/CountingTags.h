#pragma once

#include <atomic>

#include "desktop/platform/XattrTags.h"

/// The real tags, with their writes counted.
class CountingTags : public XattrTags {
public:
    std::atomic<long> writes{0};

    int write(const std::filesystem::path& file, const std::vector<std::string>& tags) override {
        ++writes;
        return XattrTags::write(file, tags);
    }
};
