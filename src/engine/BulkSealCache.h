#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

/// The bulk seals one scan has fetched, by retrieval id, so that each is
/// fetched at most once per scan however many of its members are pending.
///
/// A large bulk seal runs to megabytes as text and to several times that as
/// a JSON value; a scan of a million files meets ten of them. So a complete
/// bulk seal is kept only as its compact text, in a private temporary file
/// that the seal verifier reads directly, and an incomplete or malformed one
/// only as that verdict: the cache holds a few bytes per bulk seal in memory,
/// whatever their size. The files go with the cache; a killed run leaves
/// them in the temporary directory (Util::writeTmpfile's names).
class BulkSealCache {
public:
    /// What the scan knows of one bulk seal.
    struct Entry {
        enum class Kind { Complete, Incomplete, Malformed };
        Kind kind = Kind::Incomplete;
        std::string sealFile;  // Complete: the temporary file with the seal's compact text
        std::string problem;   // Malformed: why (a full sentence naming the bulk seal)
    };

    BulkSealCache() = default;
    /// Removes the temporary files.
    ~BulkSealCache();
    BulkSealCache(const BulkSealCache&) = delete;
    BulkSealCache& operator=(const BulkSealCache&) = delete;

    /// The entry of `id`, or null when it was not fetched in this scan.
    const Entry* find(const std::string& id) const;

    /// Takes over the fetched bulk seal of `id`, judged by SealFiles::isComplete;
    /// an entry already there stays unchanged. Throws ProcessingException
    /// "Cannot write the temporary file <path> ." when a complete seal's
    /// text cannot be stored.
    const Entry& add(const std::string& id, const nlohmann::json& seal);

    std::size_t size() const { return entries_.size(); }

private:
    std::map<std::string, Entry> entries_;
};
