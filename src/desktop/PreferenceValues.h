#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

/// The text forms of typed preference values. Reading is strict: text that
/// is not exactly a value of the wanted type reads as absent, so that a
/// hand-edited or foreign value falls back to the default instead of being
/// taken for something else ("yes" is no bool, "12abc" no number).
namespace PreferenceValues {

/// "true" or "false".
std::string formatBool(bool value);
std::optional<bool> parseBool(const std::optional<std::string>& text);

/// Decimal digits, with a leading "-" for negative signed values.
std::string formatSigned(int64_t value);
std::string formatUnsigned(uint64_t value);
std::optional<int64_t> parseSigned(const std::optional<std::string>& text);
std::optional<uint64_t> parseUnsigned(const std::optional<std::string>& text);

/// "file://" + the absolute path, percent-encoded byte for byte (so that
/// any file name survives), e.g. "file:///home/ann/My%20Files".
std::string fileURLFromPath(const std::filesystem::path& path);
/// The path of a "file://" URL with an empty or "localhost" host and an
/// absolute path; anything else is absent.
std::optional<std::filesystem::path> pathFromFileURL(const std::optional<std::string>& url);

}  // namespace PreferenceValues
