#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

/// One file's sealing state: the file, its companions and what the service
/// has told us about it so far. A plain value type, copied into work lists.
struct FileToSeal {
    std::filesystem::path path;
    /// SHA-256 of the contents; empty until computed or loaded.
    std::vector<uint8_t> hash;
    std::filesystem::path stateFile;
    std::filesystem::path sealFile;
    std::optional<std::string> retrievalId;
    std::optional<std::string> bulkSealId;
    /// The last seal received.
    std::optional<nlohmann::json> seal;

    FileToSeal(const std::filesystem::path& file, const std::filesystem::path& stateFile,
               const std::filesystem::path& sealFile);

    /// The state-file object: "version" 1, "hash" in hex, and "retrievalId",
    /// "bulkSealId", "seal" only when present.
    nlohmann::json toJson() const;

    /// Takes over a state file's object. Throws ProcessingException
    /// "Unsupported seal file version." for another version, and a
    /// ProcessingException naming `source` and the member for a missing or
    /// wrongly typed member.
    void loadState(const nlohmann::json& state, const std::filesystem::path& source);
};
