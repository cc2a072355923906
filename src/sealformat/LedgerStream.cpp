/*
 * Streams a ledger file through a buffer, handing out one verified record per call of next(). When
 * no line feed is in the unread part, fill() drops the consumed bytes and appends a chunk. Each
 * line is then parsed and checked against the number and hash kept from the record before, so
 * records must be read in order from the start.
 */
#include "sealformat/LedgerStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sealformat {

namespace {

constexpr size_t kChunkBytes = 64 * 1024;

}  // namespace

// O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer.
LedgerStream::LedgerStream(const std::filesystem::path& file)
    : file_(file), fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), previous_(ledgerGenesis()) {
    if (!fd_.valid())
        throw LedgerStreamError(
            LedgerStreamError::Kind::Unreadable, 0,
            "the ledger file " + file.string() + " cannot be read: " + std::strerror(errno));
}

// Reads another chunk after the unread rest; false at the end of the file.
bool LedgerStream::fill() {
    buffer_.erase(0, start_);
    start_ = 0;
    const size_t at = buffer_.size();
    buffer_.resize(at + kChunkBytes);
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer_.data() + at, kChunkBytes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first because the resize and the string building below may change errno.
            const int error = errno;
            buffer_.resize(at);
            throw LedgerStreamError(
                LedgerStreamError::Kind::Unreadable, number_ + 1,
                "the ledger file " + file_.string() + " cannot be read: " + std::strerror(error));
        }
        // Cuts the buffer back to the bytes really read; at the end of the file that removes the
        // whole added chunk.
        buffer_.resize(at + static_cast<size_t>(got));
        return got > 0;
    }
}

std::optional<LedgerRecord> LedgerStream::next() {
    size_t searched = start_;
    size_t end = std::string::npos;
    for (;;) {
        end = buffer_.find('\n', searched);
        // Stops once more than the limit is unread without a line feed, so the buffer cannot grow
        // without bound on endless input.
        if (end != std::string::npos || buffer_.size() - start_ > kMaxLedgerLineBytes) break;
        // Skips what was already searched: with start_ 65000 and 65536 bytes buffered, the 536
        // unread bytes move to the front and the search resumes at 536.
        searched = buffer_.size() - start_;  // fill() moves the unread rest to the front
        if (!fill()) return std::nullopt;    // an unfinished last line is no record
    }
    const uint64_t number = number_ + 1;
    const std::string where = "the ledger " + file_.string();
    // A line feed may also turn up beyond the limit within one chunk, so the length is checked
    // here too.
    if (end == std::string::npos || end - start_ > kMaxLedgerLineBytes)
        throw LedgerStreamError(LedgerStreamError::Kind::TooLong, number,
                                where + " is not a ledger: record " + std::to_string(number) +
                                    " is longer than " + std::to_string(kMaxLedgerLineBytes) + " bytes");
    std::optional<LedgerRecord> record =
        parseLedgerRecord(std::string_view(buffer_).substr(start_, end - start_));
    if (!record)
        throw LedgerStreamError(
            LedgerStreamError::Kind::Malformed, number,
            where + " has been tampered with: record " + std::to_string(number) + " is not a ledger record");
    if (!chainsTo(*record, number, previous_))
        throw LedgerStreamError(LedgerStreamError::Kind::Broken, number,
                                where + " has been tampered with: record " + std::to_string(number) +
                                    " does not chain to the one before it");
    // State moves on only after every check has passed; after a malformed or broken record,
    // another call meets the same line and throws again.
    previous_ = record->hash;
    number_ = number;
    start_ = end + 1;
    return record;
}

}  // namespace sealformat
