/*
 * Writes, parses and verifies hash-chained ledger lines. The hash is taken over a compact JSON
 * dump of four members, and chainsTo recomputes it, so writing and checking share one definition.
 * parseLedger walks a text held in memory, carrying the expected number and the last accepted hash
 * from line to line, and reports the first break in its result instead of throwing.
 */
#include "sealformat/LedgerRecord.h"

#include <nlohmann/json.hpp>

#include "core/JsonNesting.h"
#include "sealformat/Digest.h"

namespace sealformat {

namespace {

std::optional<LedgerRecord> recordFrom(std::string_view line) {
    // A record is one flat object: anything nested is not one, and is
    // refused before the recursive parser sees it.
    if (JsonNesting::depthOf(line, 1) > 1) return std::nullopt;
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails
    // the next check.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    // at() throws for a missing member and get() for one of an incompatible type; both end as
    // nullopt.
    try {
        LedgerRecord record;
        record.id = json.at("id").get<uint64_t>();
        record.previous = json.at("previous").get<std::string>();
        record.value = json.at("value").get<std::string>();
        record.time = json.at("time").get<uint64_t>();
        record.hash = json.at("hash").get<std::string>();
        return record;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

const std::string& ledgerGenesis() {
    static const std::string genesis(64, '0');
    return genesis;
}

std::string ledgerRecordHash(uint64_t id, const std::string& previous, const std::string& value,
                             uint64_t time) {
    // nlohmann::json keeps object members sorted by name, so the order written here does not
    // matter. The dumped bytes are what is hashed: changing a name, a type or the dump format
    // would invalidate existing records.
    const nlohmann::json body = {{"id", id}, {"previous", previous}, {"time", time}, {"value", value}};
    const std::string text = body.dump();
    return toHex(sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string ledgerRecordLine(const LedgerRecord& record) {
    const nlohmann::json line = {{"id", record.id},
                                 {"previous", record.previous},
                                 {"time", record.time},
                                 {"value", record.value},
                                 {"hash", record.hash}};
    return line.dump() + "\n";
}

std::optional<LedgerRecord> parseLedgerRecord(std::string_view line) { return recordFrom(line); }

bool chainsTo(const LedgerRecord& record, uint64_t id, const std::string& previous) {
    return record.id == id && record.previous == previous &&
           record.hash == ledgerRecordHash(record.id, record.previous, record.value, record.time);
}

LedgerContents parseLedger(std::string_view text) {
    LedgerContents contents;
    // Points at the genesis first, then into the last stored record. push_back may move the
    // records, so the pointer is set again right after each one.
    const std::string* previous = &ledgerGenesis();
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) break;  // unfinished last line
        const uint64_t number = contents.records.size() + 1;
        std::optional<LedgerRecord> record = recordFrom(text.substr(start, end - start));
        if (!record) {
            contents.chainBreak = LedgerBreak{number, start, true};
            break;
        }
        if (!chainsTo(*record, number, *previous)) {
            contents.chainBreak = LedgerBreak{number, start, false};
            break;
        }
        contents.records.push_back(std::move(*record));
        previous = &contents.records.back().hash;
        start = end + 1;
        // Advances only past an accepted line, so after a break or an unfinished line it still
        // marks the end of the good part.
        contents.validBytes = start;
    }
    return contents;
}

}  // namespace sealformat
