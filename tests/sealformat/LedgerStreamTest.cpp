/*
 * Feeds ledger files to LedgerStream and compares the records with those of parseLedger, then
 * breaks a ledger in several ways and looks at the error. ledgerText builds valid chains in which
 * a record names the hash of the one before it, and streamed reads a file until next() returns
 * nothing, letting a LedgerStreamError pass to the caller.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sealformat/LedgerStream.h"
#include "support/TestSupport.h"

using namespace sealformat;

namespace {

// `count` chained records, as the service appends them.
std::string ledgerText(size_t count) {
    std::string text;
    std::string previous = ledgerGenesis();
    for (uint64_t id = 1; id <= count; ++id) {
        // 'a' + id % 6 stays within a to f, so the value is hex for any id; record 1 gets 64 times
        // b.
        LedgerRecord record{id, previous, "565301" + std::string(64, static_cast<char>('a' + id % 6)),
                            1000 + id, ""};
        // The hash covers the other four fields, so they have to be in place first.
        record.hash = ledgerRecordHash(record.id, record.previous, record.value, record.time);
        text += ledgerRecordLine(record);
        previous = record.hash;
    }
    return text;
}

std::vector<LedgerRecord> streamed(const std::filesystem::path& file) {
    std::vector<LedgerRecord> records;
    LedgerStream stream(file);
    while (std::optional<LedgerRecord> record = stream.next()) records.push_back(*record);
    return records;
}

}  // namespace

// Records of about 200 bytes cross the boundaries of the reads many times.
TEST(LedgerStreamTest, StreamsWhatTheWholeFileParserReads) {
    testsupport::ScratchDir dir;
    const std::string text = ledgerText(2000);
    ASSERT_GT(text.size(), 3u * 64 * 1024);
    // The tail is not in the text given to parseLedger, so the counts agree only if the stream
    // drops it without an error.
    testsupport::writeFile(dir / "ledger.jsonl", text + "{\"id\":2001,\"previous\"");  // unfinished last line
    const std::vector<LedgerRecord> records = streamed(dir / "ledger.jsonl");
    const LedgerContents whole = parseLedger(text);
    ASSERT_EQ(records.size(), whole.records.size());
    for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i].hash, whole.records[i].hash) << i;
}

TEST(LedgerStreamTest, StopsAtTheFirstLineThatBreaksTheLedger) {
    const std::string good = ledgerText(3);
    const size_t second = good.find('\n') + 1;
    struct Case {
        const char* what;
        std::string text;
        LedgerStreamError::Kind kind;
        uint64_t record;
    };
    // The expected number is the place in the file, counted from 1. With the second record left
    // out, the third arrives in second place, where its id and previous hash do not fit, so record
    // 2 is reported.
    const std::vector<Case> cases = {
        {"a line longer than a record may be", good + std::string(kMaxLedgerLineBytes + 1, 'x') + "\n",
         LedgerStreamError::Kind::TooLong, 4},
        {"no line feed for longer than a record may be", std::string(kMaxLedgerLineBytes + 1, ' '),
         LedgerStreamError::Kind::TooLong, 1},
        {"a line that is no record", good.substr(0, second) + "[1,2]\n" + good.substr(second),
         LedgerStreamError::Kind::Malformed, 2},
        {"a record left out", good.substr(0, second) + good.substr(good.find('\n', second) + 1),
         LedgerStreamError::Kind::Broken, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        testsupport::writeFile(dir / "ledger.jsonl", c.text);
        try {
            streamed(dir / "ledger.jsonl");
            ADD_FAILURE() << "no error";
        } catch (const LedgerStreamError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.recordNumber(), c.record);
            EXPECT_NE(std::string(error.what()).find("record " + std::to_string(c.record)), std::string::npos)
                << error.what();
        }
    }
}
