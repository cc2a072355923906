#pragma once

#include <atomic>
#include <cerrno>

#include "desktop/platform/XattrTags.h"

/// The real tags, with their reads and writes counted. An add that finds
/// tags there writes nothing, and is not counted.
class CountingTags : public XattrTags {
public:
    std::atomic<long> reads{0};
    std::atomic<long> writes{0};

    std::optional<std::vector<std::string>> read(const File& file) override {
        ++reads;
        return XattrTags::read(file);
    }

    int write(const File& file, const std::vector<std::string>& tags) override {
        ++writes;
        return XattrTags::write(file, tags);
    }

    int add(const File& file, const std::vector<std::string>& tags) override {
        const int error = XattrTags::add(file, tags);
        if (error != EEXIST) ++writes;
        return error;
    }
};
