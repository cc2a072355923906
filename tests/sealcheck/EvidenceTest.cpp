/*
 * Checks the evidence file format in both directions: structures are written with evidenceText,
 * read back with parseEvidence and compared, and damaged JSON must be refused with an exact
 * message. Both forms of parseEvidence are covered, the one that returns a new Evidence and the
 * one that fills an existing object. The second is called repeatedly on one object, so that
 * leftovers from an earlier file would show up as a difference.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "sealcheck/Evidence.h"

using nlohmann::json;

namespace {

// The hashes are fillers and the records do not chain to each other, which is enough here because
// reading a file checks its layout and not its hashes. Ids and times count up, so five records
// have ids 7 to 11 and mixed-up records would be noticed.
sealcheck::ProofEvidence ledgerEntry(size_t proof, size_t records) {
    sealcheck::ProofEvidence entry{proof, "Local", "devledger", std::string(64, 'a'), std::nullopt, {}};
    for (size_t i = 0; i < records; ++i)
        entry.records.push_back(
            {7 + i, std::string(64, 'b'), "565301" + std::string(64, 'c'), 1000 + i, std::string(64, 'd')});
    return entry;
}

// Each node is one byte longer than the one before: three nodes give "0xee", "0xeeee" and
// "0xeeeeee". A node left over from another file or put in the wrong place therefore changes the
// written text.
sealcheck::ProofEvidence ethereumEntry(size_t proof, size_t nodes) {
    sealcheck::EthereumEvidence ethereum{"0x02f8", 3, {}, "0xf9021a"};
    for (size_t i = 0; i < nodes; ++i) ethereum.trieProof.push_back("0x" + std::string(2 * (i + 1), 'e'));
    return {proof, "Ethereum", "4", "0x" + std::string(64, 'f'), ethereum, {}};
}

// Compares the written form, so a difference counts only if evidenceText writes it out.
void expectSame(const sealcheck::Evidence& read, const sealcheck::Evidence& written) {
    EXPECT_EQ(sealcheck::evidenceText(read), sealcheck::evidenceText(written));
}

}  // namespace

// One parse per file reuses the storage of the last: what a file holds must
// not depend on the files parsed before it, whatever their shapes.
TEST(EvidenceTest, ReadsWhatWasWrittenWhateverWasReadBefore) {
    // The order matters: the second file swaps the kinds of the two entries, the following ones
    // shrink to no proofs at all, and the fifth grows again with empty lists and unordered proof
    // numbers. The last repeats the first shape under another hash.
    const std::vector<sealcheck::Evidence> files = {
        {std::string(64, '1'), {ledgerEntry(1, 5), ethereumEntry(2, 3)}},
        {std::string(64, '2'), {ethereumEntry(1, 2), ledgerEntry(2, 1)}},
        {std::string(64, '3'), {ledgerEntry(3, 7)}},
        {std::string(64, '4'), {}},
        {std::string(64, '5'), {ethereumEntry(2, 4), ethereumEntry(3, 0), ledgerEntry(1, 0)}},
        {std::string(64, '6'), {ledgerEntry(1, 5), ethereumEntry(2, 3)}},
    };
    // Declared outside the loop so that each parse finds the contents of the file before it.
    sealcheck::Evidence reused;
    for (const sealcheck::Evidence& file : files) {
        const std::string text = sealcheck::evidenceText(file);
        // The parse into a new object serves as the control: if only the reused one differs, the
        // fault lies in carrying over old contents.
        expectSame(sealcheck::parseEvidence(text, "f"), file);
        sealcheck::parseEvidence(text, "f", reused);
        expectSame(reused, file);
        EXPECT_EQ(reused.proofs.size(), file.proofs.size());
    }
}

TEST(EvidenceTest, NamesWhatBreaksTheLayout) {
    // Entry 0 is the ledger proof with number 1 and entry 1 the Ethereum proof with number 2,
    // which is why the messages say "proof 1" or "proof 2". Both have two items, so a case can
    // damage the second item behind an intact one.
    const json good = json::parse(
        sealcheck::evidenceText({std::string(64, '1'), {ledgerEntry(1, 2), ethereumEntry(2, 2)}}));
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* problem;
    };
    // A value of the wrong type is reported like a missing one: version 2 "is not 1", but the text
    // "1" means there is no number. A negative proof number also counts as no number.
    const std::vector<Case> cases = {
        {"not an object", [](json& e) { e = json::array(); }, "it is not a JSON object"},
        {"another type", [](json& e) { e["type"] = "seal"; }, "its \"type\" is not \"evidence\""},
        {"no type", [](json& e) { e.erase("type"); }, "the file has no text \"type\""},
        {"another version", [](json& e) { e["version"] = 2; }, "its \"version\" is not 1"},
        {"a version as text", [](json& e) { e["version"] = "1"; }, "the file has no number \"version\""},
        {"no hash", [](json& e) { e.erase("sha256"); }, "the file has no text \"sha256\""},
        {"proofs not a list", [](json& e) { e["proofs"] = json::object(); },
         "the file has no list \"proofs\""},
        {"a proof not an object", [](json& e) { e["proofs"][1] = 2; },
         "an entry of \"proofs\" is not an object"},
        {"a proof without number", [](json& e) { e["proofs"][0].erase("proof"); },
         "a proof has no number \"proof\""},
        {"a negative proof number", [](json& e) { e["proofs"][0]["proof"] = -1; },
         "a proof has no number \"proof\""},
        {"no source", [](json& e) { e["proofs"][1].erase("source"); }, "proof 2 has no text \"source\""},
        {"no instance", [](json& e) { e["proofs"][0].erase("instance"); },
         "proof 1 has no text \"instance\""},
        {"no transaction", [](json& e) { e["proofs"][0]["transaction"] = 5; },
         "proof 1 has no text \"transaction\""},
        {"records not a list", [](json& e) { e["proofs"][0]["records"] = "r"; },
         "proof 1: \"records\" is not a list"},
        {"a record not an object", [](json& e) { e["proofs"][0]["records"][1] = json::array(); },
         "proof 1: a record is not an object"},
        {"a record without id", [](json& e) { e["proofs"][0]["records"][1].erase("id"); },
         "proof 1, record has no number \"id\""},
        {"a record's hash a number", [](json& e) { e["proofs"][0]["records"][0]["hash"] = 1; },
         "proof 1, record has no text \"hash\""},
        {"no raw transaction", [](json& e) { e["proofs"][1].erase("rawTransaction"); },
         "proof 2 has no text \"rawTransaction\""},
        {"an index as text", [](json& e) { e["proofs"][1]["transactionIndex"] = "3"; },
         "proof 2 has no number \"transactionIndex\""},
        {"no header", [](json& e) { e["proofs"][1].erase("header"); }, "proof 2 has no text \"header\""},
        {"no trie proof", [](json& e) { e["proofs"][1].erase("trieProof"); },
         "proof 2 has no list \"trieProof\""},
        {"a trie node as a number", [](json& e) { e["proofs"][1]["trieProof"][1] = 12; },
         "proof 2: a trie proof node is not text"},
    };
    sealcheck::Evidence reused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json evidence = good;
        c.change(evidence);
        const std::string expected = std::string("the evidence file F is malformed: ") + c.problem;
        // Both forms must fail with the same message, whether the target is new or still holds a
        // full file.
        for (bool reuse : {false, true}) {
            try {
                if (reuse)
                    sealcheck::parseEvidence(evidence.dump(), "F", reused);
                else
                    sealcheck::parseEvidence(evidence.dump(), "F");
                ADD_FAILURE() << "parsed";
            } catch (const sealcheck::EvidenceError& error) {
                EXPECT_EQ(std::string(error.what()), expected);
            }
        }
        // The failed parse may have left the reused object partly filled, so it is loaded again
        // with the good file.
        sealcheck::parseEvidence(good.dump(), "F", reused);  // the next case starts from a full one
    }
    // Nothing at all, an object cut off after a key, a second value behind a complete one, and an
    // unclosed list. All four fail as JSON, before the layout is looked at.
    for (const char* text : {"", "{\"proofs\":", "{} {}", "[1,"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(
            {
                try {
                    sealcheck::parseEvidence(text, "F");
                } catch (const sealcheck::EvidenceError& error) {
                    EXPECT_EQ(std::string(error.what()),
                              "the evidence file F is malformed: it is not valid JSON");
                    // Rethrown so that EXPECT_THROW still sees the exception after the message has
                    // been compared; swallowing it here would count as nothing thrown.
                    throw;
                }
            },
            sealcheck::EvidenceError);
    }
}
