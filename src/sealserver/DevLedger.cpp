/*
 * Keeps an append-only file of hash-chained records, one for each anchored value. Opening it
 * checks the existing chain, cuts the file to its last complete line and takes the record count
 * and last hash as the starting point. anchor() appends under a mutex and advances those two
 * values only once the new line is written and synced.
 */
#include "sealserver/DevLedger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "core/Util.h"

namespace sealserver {
namespace {

// Reads and checks the whole file; `validBytes` is the length up to the end
// of the last complete line.
std::vector<DevLedger::Record> readLedger(const std::filesystem::path& file, uint64_t& validBytes) {
    validBytes = 0;
    std::ifstream in(file, std::ios::binary);
    // A missing file reads as an empty ledger, so a first start needs no preparation.
    if (!in) return {};
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sealformat::LedgerContents contents = sealformat::parseLedger(content);
    // Both kinds of break throw before the constructor opens the file for writing, so a ledger
    // with a broken chain is never truncated.
    if (const auto& broken = contents.chainBreak) {
        if (broken->malformed)
            throw std::runtime_error("Development ledger " + file.string() + ": malformed record at byte " +
                                     std::to_string(broken->byteOffset) + ".");
        throw std::runtime_error("Development ledger " + file.string() + ": the chain breaks at record " +
                                 std::to_string(broken->recordNumber) + ".");
    }
    validBytes = contents.validBytes;
    // The move is spelled out because returning a member of a local object would otherwise copy
    // the vector.
    return std::move(contents.records);
}

}  // namespace

DevLedger::DevLedger(std::filesystem::path file, std::function<uint64_t()> clock)
    : file_(std::move(file)), clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
        };
    uint64_t validBytes = 0;
    const auto records = readLedger(file_, validBytes);
    // Ids run on from the record count: after 3 records the next one gets id 4. An empty ledger
    // chains its first record to the genesis hash.
    lastId_ = records.size();
    lastHash_ = records.empty() ? sealformat::ledgerGenesis() : records.back().hash;
    fd_ = FileDescriptor(::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_.valid()) throw std::runtime_error("Cannot open " + file_.string() + ": " + std::strerror(errno));
    // Drops an unfinished last line, so that the next record does not run into it.
    if (::ftruncate(fd_.get(), static_cast<off_t>(validBytes)) != 0 ||
        ::lseek(fd_.get(), static_cast<off_t>(validBytes), SEEK_SET) < 0) {
        throw std::runtime_error("Cannot prepare " + file_.string() + ": " + std::strerror(errno));
    }
}

DevLedger::~DevLedger() = default;

std::string DevLedger::name() const { return "devledger"; }

sealformat::Anchor DevLedger::anchor(const sealformat::Digest& value, AnchorJournal&, AttemptDeadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is never cleared: once the file's end is in doubt, this object refuses every
    // further append.
    if (damaged_)
        throw AnchorError("The development ledger " + file_.string() +
                          " could not be cut back after a failed append; restart the service to repair it.");
    Record r;
    r.id = lastId_ + 1;
    r.previous = lastHash_;
    const auto payload = sealformat::anchorPayload(value);
    r.value = Util::toHex(payload.data(), payload.size());
    r.time = clock_();
    r.hash = sealformat::ledgerRecordHash(r.id, r.previous, r.value, r.time);
    const std::string line = sealformat::ledgerRecordLine(r);
    // Remembered before the write, as this is the position failWith() cuts back to.
    const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
    // A failed append (disk full, file size limit) is cut off again so that
    // the next record still chains to the last whole one.
    auto failWith = [&](const std::string& what) {
        // Taken first, because the calls on the next line may overwrite errno.
        const std::string reason = std::strerror(errno);
        damaged_ = end < 0 || ::ftruncate(fd_.get(), end) != 0 || ::lseek(fd_.get(), end, SEEK_SET) != end;
        throw AnchorError(what + " the development ledger " + file_.string() + ": " + reason);
    };
    if (!writeAll(fd_.get(), line.data(), line.size())) failWith("Cannot append to");
    // A line that was written but not synced is removed too, since the caller is told the
    // anchoring failed and lastId_ has not moved.
    if (::fsync(fd_.get()) != 0) failWith("Cannot sync");
    lastId_ = r.id;
    lastHash_ = r.hash;
    return {kGeneralName, kInstanceName, r.hash, r.time};
}

std::vector<DevLedger::Record> DevLedger::readRecords(const std::filesystem::path& file) {
    // Required by readLedger() but not used here, as this path leaves the file unchanged.
    uint64_t validBytes = 0;
    return readLedger(file, validBytes);
}

}  // namespace sealserver
