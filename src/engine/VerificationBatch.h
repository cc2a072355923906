#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

/// The hashes and seals of one verification request, kept below what a
/// service accepts in one request body: at most kMaxSeals seals and about
/// kMaxBytes of form body (seals are sent percent-encoded, which can triple
/// their size). A seal larger than kMaxBytes alone still goes, on its own.
class VerificationBatch {
public:
    static constexpr std::size_t kMaxSeals = 1000;
    static constexpr std::size_t kMaxBytes = 2 << 20;

    /// The size of `seal` in a form body, as the service client encodes it.
    static std::size_t encodedSize(const nlohmann::json& seal);

    /// True when a seal of `encodedBytes` would push the batch past a limit;
    /// never for an empty batch.
    bool wouldOverflow(std::size_t encodedBytes) const;
    void add(std::vector<uint8_t> hash, nlohmann::json seal, std::size_t encodedBytes);

    bool empty() const { return hashes_.empty(); }
    const std::list<std::vector<uint8_t>>& hashes() const { return hashes_; }
    const std::list<nlohmann::json>& seals() const { return seals_; }
    void clear();

private:
    std::list<std::vector<uint8_t>> hashes_;
    std::list<nlohmann::json> seals_;
    std::size_t bytes_ = 0;
};
