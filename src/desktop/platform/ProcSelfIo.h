#pragma once

#include <filesystem>
#include <string_view>

#include "desktop/platform/DiskCounters.h"

/// DiskCounters from /proc/self/io: "read_bytes" and "write_bytes", the
/// bytes that reached or came from the storage layer.
class ProcSelfIo : public DiskCounters {
public:
    explicit ProcSelfIo(std::filesystem::path file = "/proc/self/io") : file_(std::move(file)) {}

    std::optional<Totals> read() override;

    /// The two counters from the file's text; nullopt when one is missing
    /// or not a number.
    static std::optional<Totals> parse(std::string_view text);

private:
    std::filesystem::path file_;
};
