#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/FileDescriptor.h"
#include "sealformat/LedgerRecord.h"

namespace sealformat {

/// A record is a line of about 250 bytes; a longer line is not one, and
/// reading stops there instead of growing without end.
inline constexpr size_t kMaxLedgerLineBytes = 4096;

/// Where and why a ledger stops holding together while it is streamed.
class LedgerStreamError : public std::runtime_error {
public:
    enum class Kind { TooLong, Malformed, Broken, Unreadable };
    LedgerStreamError(Kind kind, uint64_t recordNumber, const std::string& what)
        : std::runtime_error(what), kind_(kind), recordNumber_(recordNumber) {}
    Kind kind() const { return kind_; }
    uint64_t recordNumber() const { return recordNumber_; }

private:
    Kind kind_;
    uint64_t recordNumber_;
};

/// Reads a ledger file record by record in memory bounded by
/// kMaxLedgerLineBytes, whatever the file's size (a device such as
/// /dev/zero included), checking the chain rule of parseLedger as it goes.
/// A last line without its line feed is ignored, as there.
class LedgerStream {
public:
    /// Opens `file`. Throws LedgerStreamError (Unreadable, record 0) with
    /// "the ledger file <file> cannot be read: <reason>".
    explicit LedgerStream(const std::filesystem::path& file);

    /// The next record, chained to the one before (the first to the
    /// genesis); nullopt at the end. Throws LedgerStreamError naming the file
    /// and the record number: a line longer than kMaxLedgerLineBytes
    /// (TooLong), a line that is not a record (Malformed), a record that
    /// does not chain (Broken), a read error (Unreadable).
    std::optional<LedgerRecord> next();

private:
    bool fill();

    std::filesystem::path file_;
    FileDescriptor fd_;
    std::string buffer_;
    size_t start_ = 0;  // first unread byte of buffer_
    uint64_t number_ = 0;
    std::string previous_;
};

}  // namespace sealformat
