#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/FileDescriptor.h"
#include "sealformat/LedgerRecord.h"
#include "sealserver/SourceOfTruth.h"

namespace sealserver {

/// The development ledger: an append-only file of hash-chained records, one
/// compact JSON object per line. It is a local record for development, not a
/// blockchain, and its anchors say so ("Local" / "devledger").
class DevLedger : public SourceOfTruth {
public:
    static constexpr const char* kGeneralName = "Local";
    static constexpr const char* kInstanceName = "devledger";

    /// One line of the file (format and chain rule in sealformat/LedgerRecord.h).
    using Record = sealformat::LedgerRecord;

    /// Opens or creates the file. A last line cut short by a crash is
    /// dropped (it was never acknowledged); any other break of the chain
    /// throws std::runtime_error, since the ledger has been tampered with.
    /// `clock` gives the records' times in milliseconds since the epoch
    /// (the system clock when empty).
    explicit DevLedger(std::filesystem::path file, std::function<uint64_t()> clock = {});
    ~DevLedger() override;
    DevLedger(const DevLedger&) = delete;
    DevLedger& operator=(const DevLedger&) = delete;

    std::string name() const override;
    /// Appends one record and syncs it to disk; blockChainId is its hash.
    /// When the append or the sync fails, the file is cut back to its last
    /// whole record and AnchorError names the file and the reason; should
    /// even that fail, every later append is refused until a restart (which
    /// drops a cut-off last line). A local write: the deadline is not needed.
    sealformat::Anchor anchor(const sealformat::Digest& value, AnchorJournal& journal,
                              AttemptDeadline deadline) override;
    using SourceOfTruth::anchor;

    /// Reads and checks every record of a ledger file (throws on a break).
    static std::vector<Record> readRecords(const std::filesystem::path& file);

private:
    std::mutex mutex_;
    std::filesystem::path file_;
    std::function<uint64_t()> clock_;
    FileDescriptor fd_;
    uint64_t lastId_ = 0;
    std::string lastHash_;
    bool damaged_ = false;
};

}  // namespace sealserver
