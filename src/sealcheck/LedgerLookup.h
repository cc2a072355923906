#pragma once

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "sealcheck/AnchorLookup.h"
#include "sealformat/LedgerRecord.h"

namespace sealcheck {

/// Checks development-ledger proofs against a copy of the ledger file: the
/// record the seal names must be there with the tagged anchored value, and
/// the hash chain must hold from the first record to the last, so that no
/// record was altered, removed or inserted. The file is streamed
/// (sealformat::LedgerStream), so that memory stays bounded whatever it
/// holds: once at the first proof that needs it, keeping a compact index of
/// its first kIndexedRecords records (about 100 bytes each) and the record
/// that proof names; another record past those is looked for by streaming
/// the file again, once per record asked for.
class LedgerLookup : public AnchorLookup {
public:
    static constexpr size_t kIndexedRecords = 1'000'000;

    explicit LedgerLookup(std::filesystem::path file) : file_(std::move(file)) {}

    void check(const sealformat::ParsedProof& proof, ProofResult& result) override;

private:
    struct Entry {
        uint64_t id = 0;
        uint64_t time = 0;
        sealformat::Digest anchored{};  // the value after the anchor tag
        std::string otherValue;         // a value of any other form, kept as it is
    };
    struct DigestHash {
        size_t operator()(const sealformat::Digest& digest) const {
            size_t value = 0;
            std::memcpy(&value, digest.data(), sizeof value);
            return value;
        }
    };

    static Entry entryOf(const sealformat::LedgerRecord& record);
    void load(const std::string& wanted);
    std::optional<Entry> find(const std::string& hash);

    std::filesystem::path file_;
    bool loaded_ = false;
    std::string unreadable_;                                           // why the file could not be read
    std::string broken_;                                               // why the chain does not hold
    std::unordered_map<sealformat::Digest, Entry, DigestHash> index_;  // record hash -> record
    bool indexComplete_ = true;
    std::unordered_map<std::string, std::optional<Entry>> pastIndex_;  // found past the index
};

}  // namespace sealcheck
