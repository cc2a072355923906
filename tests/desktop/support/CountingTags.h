/*
 * Adds one to a counter before passing the call on to XattrTags, so failed calls count too and the
 * file's tags change as they would without counting.
 */
#pragma once

#include <atomic>

#include "desktop/platform/XattrTags.h"

/// The real tags, with their reads and writes counted.
class CountingTags : public XattrTags {
public:
    std::atomic<long> reads{0};
    std::atomic<long> writes{0};

    std::optional<std::vector<std::string>> read(const std::filesystem::path& file) override {
        ++reads;
        return XattrTags::read(file);
    }

    int write(const std::filesystem::path& file, const std::vector<std::string>& tags) override {
        ++writes;
        return XattrTags::write(file, tags);
    }
};
