/*
 * Proves by hashing and comparing alone that a seal's anchored value lies where its anchor says.
 * The Ethereum replay goes from the raw transaction to its input, then from the block header
 * through the trie back to the same transaction bytes. The ledger replay starts at the record the
 * seal names and follows the hash links to the last record given. Both throw EvidenceError at the
 * first mismatch and otherwise return the offsets or ids that a report or export builds on. Both
 * dereference the proof's anchor and declared anchor untested, so callers must pass a proof that
 * has the two.
 */
#include "sealcheck/EvidenceReplay.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/Util.h"
#include "ethereum/BlockHeader.h"
#include "ethereum/Transaction.h"
#include "ethereum/TrieProof.h"
#include "sealcheck/HexDigits.h"

namespace sealcheck {

namespace {

// "0x" and hex digits into `out` (its storage reused). `what` names the
// value in the error, and is called only then.
template <typename What>
void decode(const std::string& hex, const What& what, ethereum::Bytes& out) {
    // The size is tested first, which keeps both index reads and the later substr(2) within the
    // string.
    if (hex.size() < 2 || hex[0] != '0' || hex[1] != 'x')
        throw EvidenceError(what() + " does not start with 0x");
    // Two digits make one byte: "0x0aff" has six characters and gets room for two bytes. The room
    // must exist before decoding, as the decoder writes through a bare pointer.
    out.resize((hex.size() - 2) / 2);
    if (!decodeHexDigits(std::string_view(hex).substr(2), out.data()))
        throw EvidenceError(what() + " is not hex");
}

std::string hexOf(const ethereum::Hash& hash) { return "0x" + Util::toHex(hash.data(), hash.size()); }

std::string lowered(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Whether `id` is "0x" (or "0X") and the hash's 64 digits in either case.
bool namesHash(const std::string& id, const ethereum::Hash& hash) {
    ethereum::Hash named{};
    // The order of the tests matters: the length has to be right before anything is decoded, since
    // `named` has room for exactly one hash.
    return id.size() == 2 + 2 * hash.size() && id[0] == '0' && (id[1] == 'x' || id[1] == 'X') &&
           decodeHexDigits(std::string_view(id).substr(2), named.data()) && named == hash;
}

// Whether `text` is the lower-case hex of `bytes`.
bool isLowerHexOf(std::string_view text, std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Equal lengths make every index in the loop valid. For the byte 0x5a the loop then expects
    // '5' (5a >> 4 is 5) and 'a' (5a & 15 is 10).
    if (text.size() != 2 * bytes.size()) return false;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (text[2 * i] != kDigits[bytes[i] >> 4] || text[2 * i + 1] != kDigits[bytes[i] & 15]) return false;
    return true;
}

// Whether the record's JSON holds `text` as it is: printable ASCII without
// a quote or a backslash, as hashes and anchored values are.
bool isPlain(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

void appendDecimal(std::string& text, uint64_t value) {
    // The largest uint64_t, 18446744073709551615, has 20 digits, so to_chars cannot run out of
    // room. It writes no terminating zero, hence the append by range.
    char digits[20];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    text.append(digits, end);
}

// Whether the record hashes to its "hash": sealformat::ledgerRecordHash, with
// the usual record's JSON text put together directly (the same compact
// text, names in ascending order) instead of through a JSON tree, which took
// most of a ledger replay's time.
bool hashesToItsHash(const sealformat::LedgerRecord& record) {
    // Text that JSON would have to escape goes through the general function, because the direct
    // assembly below copies the strings unchanged.
    if (!isPlain(record.previous) || !isPlain(record.value))
        return record.hash ==
               sealformat::ledgerRecordHash(record.id, record.previous, record.value, record.time);
    // Kept per thread so that its storage serves one record after another; assign() drops the
    // previous record's text.
    thread_local std::string text;
    // Record 7 with previous "ab", time 5 and value "cd" becomes
    // {"id":7,"previous":"ab","time":5,"value":"cd"}. A space or a different member order would
    // change the digest, and sound records would be refused.
    text.assign("{\"id\":");
    appendDecimal(text, record.id);
    text.append(",\"previous\":\"").append(record.previous).append("\",\"time\":");
    appendDecimal(text, record.time);
    text.append(",\"value\":\"").append(record.value).append("\"}");
    const sealformat::Digest digest =
        sealformat::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return isLowerHexOf(record.hash, digest);
}

// The two comparisons come first, so a record that is out of place is refused without being
// hashed.
bool followsOn(const sealformat::LedgerRecord& record, uint64_t id, const std::string& previous) {
    return record.id == id && record.previous == previous && hashesToItsHash(record);
}

}  // namespace

EthereumReplay replayEthereum(const sealformat::ParsedProof& proof, const EthereumEvidence& evidence) {
    EthereumReplay replay;
    decode(
        evidence.rawTransaction, [] { return std::string("the evidence's raw transaction"); },
        replay.transaction);
    ethereum::DecodedTransaction transaction;
    // A format error is reworded as an EvidenceError, so callers have one exception type to handle
    // for evidence that does not hold.
    try {
        transaction = ethereum::decodeTransaction(replay.transaction);
    } catch (const ethereum::EthereumFormatError& error) {
        throw EvidenceError(std::string("the evidence's raw transaction is not one: ") + error.what());
    }
    if (!namesHash(proof.anchor->blockChainId, transaction.hash))
        throw EvidenceError("the evidence's raw transaction hashes to " + hexOf(transaction.hash) +
                            ", not to the seal's transaction " + lowered(proof.anchor->blockChainId));
    // The ids are compared as decimal text, so chain 1 matches "1" but not "01". A transaction
    // that carries no chain id skips this test and is reported as chain 0.
    if (transaction.chainId && std::to_string(*transaction.chainId) != proof.anchor->instanceName)
        throw EvidenceError("the transaction is for Ethereum chain " + std::to_string(*transaction.chainId) +
                            ", the seal names chain " + proof.anchor->instanceName);
    replay.chainId = transaction.chainId.value_or(0);
    const std::array<uint8_t, 35> payload = sealformat::anchorPayload(*proof.declaredAnchor);
    // The payload is 3 bytes of tag and 32 of value. The size test makes it the whole input, not
    // just its start, and keeps std::equal from reading beyond the input.
    if (transaction.inputSize != payload.size() ||
        !std::equal(payload.begin(), payload.end(),
                    replay.transaction.begin() + static_cast<long>(transaction.inputOffset)))
        throw EvidenceError(
            "the transaction's input is not the anchor tag 565301 followed by the anchored value " +
            sealformat::toHex(*proof.declaredAnchor));
    // With the input at offset 100, the value starts at 103, just after the tag.
    replay.valueOffset = transaction.inputOffset + sealformat::kAnchorTag.size();

    decode(
        evidence.header, [] { return std::string("the evidence's header"); }, replay.header);
    ethereum::DecodedHeader header;
    try {
        header = ethereum::decodeHeader(replay.header);
    } catch (const ethereum::EthereumFormatError& error) {
        throw EvidenceError(std::string("the evidence's header is not one: ") + error.what());
    }
    replay.block = header.number;
    replay.timestampSeconds = header.timestamp;
    // The block hash is a result of the replay; it is not compared with anything here.
    replay.blockHash = header.hash;
    replay.rootOffset = header.transactionsRootOffset;

    // Sized once, so that each node is decoded straight into its place. Error messages count the
    // nodes from 1.
    replay.trieNodes.resize(evidence.trieProof.size());
    for (size_t i = 0; i < evidence.trieProof.size(); ++i)
        decode(
            evidence.trieProof[i], [i] { return "trie proof node " + std::to_string(i + 1); },
            replay.trieNodes[i]);
    try {
        // The root comes from the header decoded above, which is what ties the trie, and through
        // it the transaction, to this block.
        ethereum::ProvenValue proven = ethereum::verifyTrieProof(
            header.transactionsRoot, ethereum::transactionKey(evidence.transactionIndex), replay.trieNodes);
        // A valid trie proof may lead to a different transaction of the block. Only equality with
        // the bytes hashed earlier shows that the seal's own transaction is at this index.
        if (proven.value != replay.transaction)
            throw EvidenceError("the trie proof leads to another transaction at index " +
                                std::to_string(evidence.transactionIndex));
        replay.trieOffsets = std::move(proven.offsets);
    } catch (const ethereum::EthereumFormatError& error) {
        std::string reason = error.what();
        // The reason ends a longer message, so its full stop is dropped.
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        throw EvidenceError("the trie proof does not lead from block " + std::to_string(header.number) +
                            "'s transactionsRoot to the transaction: " + reason);
    }
    return replay;
}

LedgerReplay replayLedger(const sealformat::ParsedProof& proof,
                          const std::vector<sealformat::LedgerRecord>& records) {
    if (records.empty()) throw EvidenceError("the evidence holds no ledger record");
    const sealformat::LedgerRecord& first = records.front();
    // Compared exactly, unlike the Ethereum id, for which either case of hex is accepted.
    if (first.hash != proof.anchor->blockChainId)
        throw EvidenceError("the evidence starts at ledger record " + first.hash +
                            ", not at the seal's record " + proof.anchor->blockChainId);
    const std::array<uint8_t, 35> payload = sealformat::anchorPayload(*proof.declaredAnchor);
    if (!isLowerHexOf(first.value, payload))
        throw EvidenceError("ledger record " + std::to_string(first.id) +
                            " does not hold the anchor tag 565301 followed by the anchored value " +
                            sealformat::toHex(*proof.declaredAnchor));
    for (size_t i = 0; i < records.size(); ++i) {
        const sealformat::LedgerRecord& record = records[i];
        // The first record is held against its own id and previous hash, so only its hash is
        // really tested. Later ones must link: after record 7 comes id 8, whose "previous" is
        // record 7's hash.
        const bool chains = i == 0 ? followsOn(record, record.id, record.previous)
                                   : followsOn(record, records[i - 1].id + 1, records[i - 1].hash);
        if (!chains)
            throw EvidenceError(
                "ledger record " + std::to_string(record.id) + " of the evidence " +
                (i == 0 ? "does not hash to its \"hash\"" : "does not chain to the one before it"));
    }
    // Filled by position, so the order must stay that of LedgerReplay's fields: the first record's
    // id and time, then the last record's id and hash.
    return {first.id, first.time, records.back().id, records.back().hash};
}

}  // namespace sealcheck
