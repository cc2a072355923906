#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "sealcheck/AnchorLookup.h"

namespace sealcheck {

/// Checks development-ledger proofs against a copy of the ledger file: the
/// record the seal names must be there with the tagged anchored value, and
/// the hash chain must hold from the first record to the last, so that no
/// record was altered, removed or inserted. The file is streamed
/// (sealformat::LedgerStream), so that memory stays bounded whatever it
/// holds: once at the first proof that needs it, keeping an index of its
/// first kIndexedRecords records; a record past those is looked for by
/// streaming the file again, once per record asked for.
class LedgerLookup : public AnchorLookup {
public:
    static constexpr size_t kIndexedRecords = 100000;

    explicit LedgerLookup(std::filesystem::path file) : file_(std::move(file)) {}

    void check(const sealformat::ParsedProof& proof, ProofResult& result) override;

private:
    struct Entry {
        uint64_t id = 0;
        uint64_t time = 0;
        std::string value;
    };

    void load();
    std::optional<Entry> find(const std::string& hash);

    std::filesystem::path file_;
    bool loaded_ = false;
    std::string unreadable_;                        // why the file could not be read
    std::string broken_;                            // why the chain does not hold
    std::unordered_map<std::string, Entry> index_;  // record hash -> record
    bool indexComplete_ = true;
    std::unordered_map<std::string, std::optional<Entry>> pastIndex_;  // found by streaming again
};

}  // namespace sealcheck
