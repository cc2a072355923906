#pragma once

#include <charconv>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/OptionTable.h"

namespace benchcommon {

/// A count option's value: a whole number of at least `least`.
inline int countValue(const std::string& text, int least = 0) {
    int count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size() || count < least)
        throw MalformedValue("It is a whole number of at least " + std::to_string(least) + ".");
    return count;
}

/// A positional handler that takes one argument into `into` and refuses a
/// second.
inline std::function<void(const std::string&)> onePositional(std::optional<std::string>& into) {
    return [&into](const std::string& argument) {
        if (into) throw OptionError("Unexpected argument " + argument + ".");
        into = argument;
    };
}

/// Reads a benchmark's command line through `table`, to which it adds
/// --help. Returns nullopt to go on, or the status to end with: 0 after the
/// help ("Usage: NAME SYNOPSIS" and the table's lines on standard output),
/// kUsageErrorStatus after the two usage-error lines on standard error.
inline std::optional<int> readBenchOptions(OptionTable& table, int argc, char** argv,
                                           const std::string& synopsis,
                                           const std::function<void(const std::string&)>& positional = {}) {
    const std::string program = std::filesystem::path(argc > 0 ? argv[0] : "bench").filename().string();
    bool help = false;
    table.flag("--help", "this text", [&help] { help = true; });
    try {
        table.read(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), positional);
    } catch (const OptionError& error) {
        std::cerr << usageErrorText(program, error.what());
        return kUsageErrorStatus;
    }
    if (!help) return std::nullopt;
    std::cout << "Usage: " << program << " " << synopsis << "\n" << table.helpText();
    return 0;
}

}  // namespace benchcommon
