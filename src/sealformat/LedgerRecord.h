#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The development ledger's file format, shared by the service that appends
/// to it and by the offline checker that reads it: one compact JSON object per
/// line, {"hash","id","previous","time","value"}, each record naming the hash
/// of the one before (64 zeros for the first). The hash of a record is the
/// SHA-256 of its other members as compact JSON, names in ascending order.
namespace sealformat {

struct LedgerRecord {
    uint64_t id = 0;       // 1, 2, 3, ... in file order
    std::string previous;  // hash of the record before, ledgerGenesis() for the first
    std::string value;     // the tagged anchored value in hex ("565301" + 64 digits)
    uint64_t time = 0;     // milliseconds since the epoch
    std::string hash;      // ledgerRecordHash of the members above, 64 hex digits
};

/// The "previous" of the first record: 64 zeros.
const std::string& ledgerGenesis();

/// Hex SHA-256 of {"id","previous","time","value"} as compact JSON.
std::string ledgerRecordHash(uint64_t id, const std::string& previous, const std::string& value,
                             uint64_t time);

/// The record as one line of the file, ending in "\n".
std::string ledgerRecordLine(const LedgerRecord& record);

/// One line of the file (without its line feed) as a record; nullopt when it
/// is not a flat object with the five members of their types.
std::optional<LedgerRecord> parseLedgerRecord(std::string_view line);

/// Whether `record` may follow a record whose hash is `previous` (the
/// genesis for the first) as record number `id`: the id, the "previous" and
/// the record's own hash of its members all fit.
bool chainsTo(const LedgerRecord& record, uint64_t id, const std::string& previous);

/// Where a ledger stops holding together.
struct LedgerBreak {
    uint64_t recordNumber = 0;  // 1-based position of the offending line
    uint64_t byteOffset = 0;    // where that line starts
    bool malformed = false;     // not a record at all (else: it does not chain)
};

struct LedgerContents {
    /// The records that chain from the genesis, up to the break if any.
    std::vector<LedgerRecord> records;
    /// Length of the text up to the end of the last good, complete line.
    uint64_t validBytes = 0;
    /// The first line that is malformed or does not chain (wrong id, wrong
    /// "previous", or a hash that does not match its members).
    std::optional<LedgerBreak> chainBreak;
};

/// Reads ledger text line by line. A last line without its line feed (cut
/// short by a crash, never acknowledged) is ignored. Reading stops at the
/// first break. Never throws for bad content.
LedgerContents parseLedger(std::string_view text);

}  // namespace sealformat
