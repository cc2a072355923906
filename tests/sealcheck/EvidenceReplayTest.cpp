/*
 * Replays the two kinds of evidence a seal can rest on: an Ethereum transaction followed through
 * its trie proof into a block header, and a run of ledger records linked by their hashes. The
 * Ethereum fixture builds a whole block in memory from a seeded generator, derives the raw
 * transaction, trie proof and header from it, and makes a seal naming that transaction. The ledger
 * tests compute a chain of records and a seal naming its first one. For both kinds an intact
 * replay must succeed, and then a table of cases tampers with fresh copies and compares the full
 * text of the resulting EvidenceError.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "SealCheckFixtures.h"
#include "core/Util.h"
#include "ethereum/BlockHeader.h"
#include "ethereum/Transaction.h"
#include "ethereum/TrieProof.h"
#include "sealcheck/EvidenceReplay.h"

using namespace sealchecktest;
using nlohmann::json;

namespace {

std::string hexOf(std::span<const uint8_t> bytes) { return "0x" + Util::toHex(bytes.data(), bytes.size()); }

std::string randomHex(std::mt19937_64& random, size_t bytes) {
    std::vector<uint8_t> data(bytes);
    // One draw per byte, of which only the low eight bits are kept. The output therefore depends
    // on how many draws came before, so adding or moving a randomHex call changes the random
    // fields built after it.
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    return hexOf(data);
}

// A fee-market transaction on chain 4 as a node describes it.
json transactionWith(std::mt19937_64& random, size_t nonce, const std::string& input) {
    return {{"type", "0x2"},
            {"chainId", "0x4"},
            {"nonce", "0x" + std::to_string(nonce)},
            {"maxPriorityFeePerGas", "0x3b9aca00"},
            {"maxFeePerGas", "0x12a05f2000"},
            {"gas", "0x5208"},
            {"to", randomHex(random, 20)},
            {"value", "0x1"},
            {"input", input},
            {"accessList", json::array()},
            {"yParity", "0x1"},
            {"r", randomHex(random, 32)},
            {"s", randomHex(random, 32)}};
}

// Block 0x1406f40 of 20 transactions; the one at kIndex carries the seal's
// anchor, the one at kOther something else. The seal's path has two steps.
class EvidenceReplayTest : public ::testing::Test {
public:  // the cases of the table below tamper with the fixture
    // Both indices must stay below the 20 transactions that SetUp creates. The last case of the
    // table spells kOther out as "index 6", so changing it means changing that sentence too.
    static constexpr size_t kIndex = 5;
    static constexpr size_t kOther = 6;

    // GoogleTest runs this before each test, and the table of broken links calls it again before
    // every case. It must therefore rebuild everything a case can touch. The fixed seed makes each
    // rebuild produce the same bytes.
    void SetUp() override {
        std::mt19937_64 random(11);
        // The entries and the trie proof are filled with push_back below, so without this reset a
        // second call would append to the previous block and its proof.
        entries.clear();
        evidence = {};
        sealformat::Proof proof = ledgerProof("content", {"a", "b"}, nullptr);
        anchored = anchoredValueOf(proof);
        // The 35 bytes are the three of the tag 565301 followed by the 32 of the anchored value.
        const std::array<uint8_t, 35> payload = sealformat::anchorPayload(anchored);
        for (size_t i = 0; i < 20; ++i) {
            // Only the transaction at kIndex gets the payload. The others carry 40 random bytes,
            // which cannot equal a 35-byte payload, so they hash differently and fail the check of
            // the input.
            const json tx = transactionWith(random, i, i == kIndex ? hexOf(payload) : randomHex(random, 40));
            entries.push_back({ethereum::transactionKey(i), ethereum::encodeTransaction(tx)});
        }
        // The root goes into transactionsRoot below, which is what ties the transactions to the
        // header. It has to be computed after the last entry is added.
        const ethereum::Hash root = ethereum::trieRoot(entries);
        // These are the 15 fields every fork has plus baseFeePerGas. The number 0x1406f40 is
        // 21000000 in decimal, the form in which the error sentences name the block.
        json block = {{"parentHash", randomHex(random, 32)},
                      {"sha3Uncles", randomHex(random, 32)},
                      {"miner", randomHex(random, 20)},
                      {"stateRoot", randomHex(random, 32)},
                      {"transactionsRoot", hexOf(root)},
                      {"receiptsRoot", randomHex(random, 32)},
                      {"logsBloom", randomHex(random, 256)},
                      {"difficulty", "0x0"},
                      {"number", "0x1406f40"},
                      {"gasLimit", "0x1c9c380"},
                      {"gasUsed", "0x1c9c000"},
                      {"timestamp", "0x6a5b3c80"},
                      {"extraData", "0x"},
                      {"mixHash", randomHex(random, 32)},
                      {"nonce", "0x0000000000000000"},
                      {"baseFeePerGas", "0x3b9aca00"}};
        header = ethereum::encodeHeader(block);
        // From here on the evidence is the hex form of the same bytes the trie and header were
        // built from, so the links agree until a case alters one of them.
        evidence.rawTransaction = hexOf(entries[kIndex].value);
        evidence.transactionIndex = kIndex;
        // The nodes run from the root down: changing the first one breaks the reference of the
        // root, and dropping the last one loses the value.
        for (const ethereum::Bytes& node : ethereum::trieProof(entries, entries[kIndex].key))
            evidence.trieProof.push_back(hexOf(node));
        evidence.header = hexOf(header);
        // The transaction's id is the Keccak-256 hash of its raw encoding, so the seal and the raw
        // transaction agree by construction.
        seal = parsedProof(proof, ethereum::keccak256(entries[kIndex].value));
    }

    // The proof as the checker reads it, anchored in the transaction `id`.
    static sealformat::ParsedProof parsedProof(const sealformat::Proof& proof, const ethereum::Hash& id) {
        sealformat::ParsedProof parsed;
        parsed.docHash = proof.docHash;
        parsed.path = proof.path;
        parsed.anchoredValue = anchoredValueOf(proof);
        // The two values are equal here, as in an intact seal. They are separate fields, and a
        // ledger case below changes only the declared one.
        parsed.declaredAnchor = parsed.anchoredValue;
        // The instance "4" has to match the chainId 0x4 inside the transaction. The time,
        // 1781510401 seconds, differs from the header's 0x6a5b3c80, which is 1784364160, and the
        // replay is still expected to succeed and to report the header's.
        parsed.anchor = sealformat::Anchor{"Ethereum", "4", hexOf(id), 1781510401000};
        return parsed;
    }

    // Hashes the same bytes SetUp hashes for the seal, so transactionId(kIndex) is the id the seal
    // names and transactionId(kOther) is a valid id of another transaction in the same block.
    std::string transactionId(size_t index) const { return hexOf(ethereum::keccak256(entries[index].value)); }

    sealformat::Digest anchored{};
    // The position in the vector is the transaction's index in the block, so entries[kOther] gives
    // the cases a real transaction with a valid proof under the same root.
    std::vector<ethereum::TrieEntry> entries;
    // The header as raw bytes. The cases change only its hex copy in the evidence, never this one.
    ethereum::Bytes header;
    sealcheck::EthereumEvidence evidence;
    sealformat::ParsedProof seal;
};

// A digit that is not hex at `at` (counted after the "0x").
std::string withDigit(std::string hex, size_t at, char digit) {
    // The 2 skips "0x", so digit 3 is hex[5], the low half of the second byte. The position is not
    // checked and must lie within the digits. The string comes in by value, so the caller's text
    // stays as it was.
    hex[2 + at] = digit;
    return hex;
}

}  // namespace

TEST_F(EvidenceReplayTest, ReplaysTheTransactionThroughTheTrieToTheBlockHash) {
    const sealcheck::EthereumReplay replay = sealcheck::replayEthereum(seal, evidence);
    EXPECT_EQ(replay.chainId, 4u);
    EXPECT_EQ(replay.block, 0x1406f40u);
    EXPECT_EQ(replay.timestampSeconds, 0x6a5b3c80u);
    EXPECT_EQ(replay.blockHash, ethereum::keccak256(header));
    EXPECT_EQ(replay.transaction, entries[kIndex].value);
    EXPECT_EQ(replay.header, header);
    // valueOffset points at the anchored value itself, behind the tag, within the raw transaction
    // bytes.
    EXPECT_TRUE(std::equal(anchored.begin(), anchored.end(),
                           replay.transaction.begin() + static_cast<long>(replay.valueOffset)));
    // These two are ASSERTs because the loop below indexes evidence.trieProof by the replay's node
    // count; a mismatch has to stop the test before that.
    ASSERT_EQ(replay.trieNodes.size(), evidence.trieProof.size());
    ASSERT_EQ(replay.trieOffsets.size(), evidence.trieProof.size());
    for (size_t i = 0; i < replay.trieNodes.size(); ++i)
        EXPECT_EQ(hexOf(replay.trieNodes[i]), evidence.trieProof[i]);
    // Upper-case digits are hex too.
    sealcheck::EthereumEvidence upper = evidence;
    // Starts at 2 to leave the "0x" prefix in lower case. The cast to unsigned char is needed
    // because toupper is undefined for negative values other than EOF.
    for (size_t i = 2; i < upper.header.size(); ++i)
        upper.header[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper.header[i])));
    EXPECT_EQ(sealcheck::replayEthereum(seal, upper).blockHash, replay.blockHash);
}

// Every way the evidence or the seal can miss fails with its own sentence.
TEST_F(EvidenceReplayTest, EachBrokenLinkFailsWithItsReason) {
    // The opening shared by the cases where the trie walk itself fails; each of them appends the
    // detail.
    const std::string block =
        "the trie proof does not lead from block 21000000's transactionsRoot to the "
        "transaction: ";
    struct Case {
        const char* what;
        std::function<void(EvidenceReplayTest&)> tamper;
        // A function rather than a string, because some sentences contain ids or node counts that
        // are known only from the fixture. It is called after tamper and so sees the changed
        // evidence.
        std::function<std::string(const EvidenceReplayTest&)> reason;
    };
    // Wraps a constant sentence as a reason that ignores the fixture. The text is captured by
    // value, so it outlives the call to fixed.
    auto fixed = [](std::string text) { return [text](const EvidenceReplayTest&) { return text; }; };
    const std::vector<Case> cases = {
        {"a raw transaction without 0x", [](EvidenceReplayTest& t) { t.evidence.rawTransaction.erase(0, 2); },
         fixed("the evidence's raw transaction does not start with 0x")},
        {"an odd number of digits", [](EvidenceReplayTest& t) { t.evidence.rawTransaction += "0"; },
         fixed("the evidence's raw transaction is not hex")},
        // Positions in the first, a middle and the last group of digits read together.
        {"a letter past f early",
         [](EvidenceReplayTest& t) {
             t.evidence.rawTransaction = withDigit(t.evidence.rawTransaction, 3, 'g');
         },
         fixed("the evidence's raw transaction is not hex")},
        {"a blank in the middle",
         [](EvidenceReplayTest& t) {
             t.evidence.rawTransaction = withDigit(t.evidence.rawTransaction, 41, ' ');
         },
         fixed("the evidence's raw transaction is not hex")},
        {"a byte above 0x7f last",
         [](EvidenceReplayTest& t) {
             // The last character is at size - 1 and withDigit adds 2 to its position, hence size
             // - 3.
             const size_t last = t.evidence.rawTransaction.size() - 3;
             t.evidence.rawTransaction = withDigit(t.evidence.rawTransaction, last, '\xc3');
         },
         fixed("the evidence's raw transaction is not hex")},
        {"an empty raw transaction", [](EvidenceReplayTest& t) { t.evidence.rawTransaction = "0x"; },
         fixed("the evidence's raw transaction is not one: The transaction is empty.")},
        {"a changed byte of the raw transaction",
         [](EvidenceReplayTest& t) { t.evidence.rawTransaction = hexOf(t.entries[kOther].value); },
         [](const EvidenceReplayTest& t) {
             // The evidence now holds the whole transaction at kOther, which is well formed, so
             // the failure comes from comparing its hash with the seal's id and not from decoding
             // it.
             return "the evidence's raw transaction hashes to " + t.transactionId(kOther) +
                    ", not to the seal's transaction " + t.transactionId(kIndex);
         }},
        {"the seal on another chain", [](EvidenceReplayTest& t) { t.seal.anchor->instanceName = "5"; },
         fixed("the transaction is for Ethereum chain 4, the seal names chain 5")},
        {"a transaction that carries something else",
         [](EvidenceReplayTest& t) {
             // The raw transaction and the seal's id are swapped together. With only one of them
             // changed the hash comparison would fail first and the input would not be reached.
             t.evidence.rawTransaction = hexOf(t.entries[kOther].value);
             t.seal.anchor->blockChainId = t.transactionId(kOther);
         },
         [](const EvidenceReplayTest& t) {
             return "the transaction's input is not the anchor tag 565301 followed by the anchored value " +
                    sealformat::toHex(t.anchored);
         }},
        {"a header without 0x", [](EvidenceReplayTest& t) { t.evidence.header.erase(0, 2); },
         fixed("the evidence's header does not start with 0x")},
        {"a header that is not hex",
         [](EvidenceReplayTest& t) { t.evidence.header = withDigit(t.evidence.header, 100, 'x'); },
         fixed("the evidence's header is not hex")},
        {"a header that is no header", [](EvidenceReplayTest& t) { t.evidence.header = "0xc0"; },
         fixed("the evidence's header is not one: A block header has 0 fields, fewer than the 15 of every "
               "fork.")},
        {"a trie node that is not hex",
         [](EvidenceReplayTest& t) {
             t.evidence.trieProof.back() = withDigit(t.evidence.trieProof.back(), 9, 'G');
         },
         [](const EvidenceReplayTest& t) {
             // Nodes are counted from 1 in the sentences, so the last one has the number
             // trieProof.size().
             return "trie proof node " + std::to_string(t.evidence.trieProof.size()) + " is not hex";
         }},
        {"a changed trie node",
         [](EvidenceReplayTest& t) {
             // Index 22 is the same character as digit 20 after the prefix. A '0' becomes '1' and
             // anything else becomes '0', so the node is sure to change and stays valid hex.
             t.evidence.trieProof[0] =
                 withDigit(t.evidence.trieProof[0], 20, t.evidence.trieProof[0][22] == '0' ? '1' : '0');
         },
         fixed(block + "Trie proof node 1 does not hash to the reference of the root")},
        {"the last trie node missing", [](EvidenceReplayTest& t) { t.evidence.trieProof.pop_back(); },
         fixed(block + "The trie proof ends before the value")},
        {"a trie node too many",
         [](EvidenceReplayTest& t) { t.evidence.trieProof.push_back(t.evidence.trieProof.back()); },
         [block](const EvidenceReplayTest& t) {
             // Evaluated after the push, so the size already counts the extra node: with n genuine
             // nodes the sentence names node n + 1.
             return block + "The trie proof runs on past the value, at node " +
                    std::to_string(t.evidence.trieProof.size());
         }},
        {"the proof of another index",
         [](EvidenceReplayTest& t) {
             // This proof is complete and leads from the same root, so the trie walk succeeds.
             // What fails is comparing the value it reaches with the raw transaction, which is
             // still the one at kIndex.
             t.evidence.trieProof.clear();
             for (const ethereum::Bytes& node : ethereum::trieProof(t.entries, t.entries[kOther].key))
                 t.evidence.trieProof.push_back(hexOf(node));
             t.evidence.transactionIndex = kOther;
         },
         fixed("the trie proof leads to another transaction at index 6")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case's damage; without it the cases would pile up and later ones
        // would report an earlier fault.
        SetUp();
        c.tamper(*this);
        try {
            sealcheck::replayEthereum(seal, evidence);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "replayed";
        } catch (const sealcheck::EvidenceError& error) {
            EXPECT_EQ(std::string(error.what()), c.reason(*this));
        }
    }
}

namespace {

// Five records of a ledger, the first holding `anchored`; `values` replaces
// the others' values (any text: the record hash covers it as JSON).
std::vector<sealformat::LedgerRecord> ledgerTail(const sealformat::Digest& anchored,
                                                 const std::vector<std::string>& values) {
    std::vector<sealformat::LedgerRecord> records;
    // The first record points back to a made-up hash, so the tail starts in the middle of a ledger
    // and its first link leads to nothing the evidence holds.
    std::string previous(64, 'c');
    // Runs once more than there are values, for the anchored record in front: six values give
    // seven records with ids 41 to 47, and values[i - 1] lands in records[i].
    for (size_t i = 0; i <= values.size(); ++i) {
        sealformat::LedgerRecord record{41 + i, previous, i == 0 ? taggedHex(anchored) : values[i - 1],
                                        1781510400000 + i, ""};
        // The hash covers the id, the previous hash, the value and the time, so it can be set only
        // once those are in place. It then becomes the next record's previous.
        record.hash = sealformat::ledgerRecordHash(record.id, record.previous, record.value, record.time);
        previous = record.hash;
        records.push_back(record);
    }
    return records;
}

// The seal names the ledger record by its hash, where the Ethereum seal names a transaction id.
// The document hash and path keep their defaults.
sealformat::ParsedProof ledgerSeal(const sealformat::Digest& anchored, const std::string& record) {
    sealformat::ParsedProof proof;
    proof.anchoredValue = anchored;
    proof.declaredAnchor = anchored;
    proof.anchor = sealformat::Anchor{"Local", "devledger", record, 1781510400000};
    return proof;
}

}  // namespace

// Record values are hashed as JSON text: quotes, backslashes, control and
// non-ASCII characters are escaped or kept as the format writes them.
TEST(EvidenceReplayLedgerTest, ChainsRecordsOfAnyTextAndNamesTheFirstThatBreaks) {
    const sealformat::Digest anchored = digestOfText("anchored");
    // These become records 42 to 47, so r[3] in the cases below is "back\\slash" with id 44 and
    // r[5] is the non-ASCII one with id 46. The first value has the form of another anchor, and
    // the empty one comes last.
    const std::vector<std::string> values = {"565301" + std::string(64, 'a'),
                                             "say \"hi\"",
                                             "back\\slash",
                                             "line\nfeed\x01",
                                             "caf\xc3\xa9 \x7f",
                                             ""};
    const std::vector<sealformat::LedgerRecord> records = ledgerTail(anchored, values);
    const sealcheck::LedgerReplay replay =
        sealcheck::replayLedger(ledgerSeal(anchored, records[0].hash), records);
    EXPECT_EQ(replay.record, 41u);
    EXPECT_EQ(replay.timeMs, 1781510400000u);
    EXPECT_EQ(replay.lastRecord, 41u + values.size());
    EXPECT_EQ(replay.lastHash, records.back().hash);

    struct Case {
        const char* what;
        std::function<void(std::vector<sealformat::LedgerRecord>&, sealformat::ParsedProof&)> tamper;
        // A plain string suffices here: the hashes in it come from the untouched records, since
        // each case tampers with a copy.
        std::string reason;
    };
    // A fault in the first record is reported as not hashing to its "hash", one in a later record
    // as not chaining. Leaving out r[2], record 43, is noticed at record 44, whose previous no
    // longer matches.
    const std::vector<Case> cases = {
        {"no record", [](auto& r, auto&) { r.clear(); }, "the evidence holds no ledger record"},
        {"another first record", [](auto& r, auto&) { r.erase(r.begin()); },
         "the evidence starts at ledger record " + records[1].hash + ", not at the seal's record " +
             records[0].hash},
        {"another anchored value", [](auto&, auto& seal) { seal.declaredAnchor = digestOfText("other"); },
         "ledger record 41 does not hold the anchor tag 565301 followed by the anchored value " +
             sealformat::toHex(digestOfText("other"))},
        {"the first record's time changed", [](auto& r, auto&) { r[0].time += 1; },
         "ledger record 41 of the evidence does not hash to its \"hash\""},
        {"an escaped character changed", [](auto& r, auto&) { r[3].value[0] = 'B'; },
         "ledger record 44 of the evidence does not chain to the one before it"},
        {"a non-ASCII character changed", [](auto& r, auto&) { r[5].value[4] = '\xa8'; },
         "ledger record 46 of the evidence does not chain to the one before it"},
        {"a record left out", [](auto& r, auto&) { r.erase(r.begin() + 2); },
         "ledger record 44 of the evidence does not chain to the one before it"},
        {"a wrong hash written", [](auto& r, auto&) { r[6].hash = std::string(64, 'f'); },
         "ledger record 47 of the evidence does not chain to the one before it"},
        {"an upper-case hash",
         [](auto& r, auto&) {
             // Ledger hashes are compared as text, so upper case breaks the chain here although it
             // is accepted in the hex of Ethereum evidence.
             for (char& c : r[6].hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         "ledger record 47 of the evidence does not chain to the one before it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh copies for each case, so neither the records nor the seal carry over changes from
        // the one before.
        std::vector<sealformat::LedgerRecord> tampered = records;
        sealformat::ParsedProof seal = ledgerSeal(anchored, records[0].hash);
        c.tamper(tampered, seal);
        try {
            sealcheck::replayLedger(seal, tampered);
            ADD_FAILURE() << "replayed";
        } catch (const sealcheck::EvidenceError& error) {
            EXPECT_EQ(std::string(error.what()), c.reason);
        }
    }
}
