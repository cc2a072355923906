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

    std::optional<std::vector<std::string>> read(const char* path) override {
        ++reads;
        return XattrTags::read(path);
    }

    int write(const char* path, const std::vector<std::string>& tags) override {
        ++writes;
        return XattrTags::write(path, tags);
    }

    int add(const char* path, const std::vector<std::string>& tags) override {
        const int error = XattrTags::add(path, tags);
        if (error != EEXIST) ++writes;
        return error;
    }
};
