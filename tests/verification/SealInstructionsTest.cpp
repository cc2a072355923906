/*
 * Feeds hand-made seals to SealInstructions and checks what it collects from them: the instruction
 * text, the explorer links and the anchoring times. Each test makes its own object from an
 * ExplorerLinks and an encoding function, adds one seal under a file name, and then reads the
 * three results. The encoder puts its input in angle brackets, which shows exactly which part of a
 * link went through it. Malformed seals must raise an error and leave nothing behind.
 */
#include <gtest/gtest.h>

#include "SealFixtures.h"
#include "core/ProcessingException.h"
#include "engine/SealInstructions.h"

using fixtures::blockchain;
using fixtures::operation;
using fixtures::proof;
using fixtures::seal;
using nlohmann::json;

namespace {

// Stands in for the service client's percent-encoding.
std::string fakeEncode(const std::string& text) { return "<" + text + ">"; }

// The ending that both proofs of the step-by-step test share, kept apart because only the variable
// name before it differs (x3 or x1).
const std::string kAnchorTail =
    ", appears in the blockchain, prefixed by Quorvantis's tag 0x565301, which stands for 'VS1=Vellumstamp "
    "version 1'.\n";

}  // namespace

// In the first proof DOC_SHA256 sets x1, the append gives x2 and the prepend x3, with the operands
// of concat in matching order. In the second the unknown SHA256 adds no line and no variable, so
// the anchor is compared with x1.
TEST(SealInstructions, ExplainsEachProofStepByStep) {
    const ExplorerLinks explorers;
    SealInstructions instructions(explorers, fakeEncode);
    instructions.add(
        seal(
            {proof({operation("DOC_SHA256", {{"docHash", "D"}}),
                    operation("APPEND_THEN_SHA256", {{"hash", "H1"}}),
                    operation("PREPEND_THEN_SHA256", {{"hash", "H2"}}),
                    operation("ANCHOR_SHA256", {{"hash", "A"}}), blockchain("Bitcoin", "main", "t/1", 1000)}),
             // No BLOCKCHAIN operation, an unknown opcode, and a number value.
             proof({operation("DOC_SHA256", {{"docHash", 12}}), operation("SHA256", {{"hash", "Z"}}),
                    operation("ANCHOR_SHA256", {{"hash", "B\"q"}})})}),
        "x.seal");

    // The second proof has no BLOCKCHAIN operation and therefore no "For source of truth" line.
    // Values appear as JSON text: the number 12 without quotes, and the quote inside B"q escaped.
    EXPECT_EQ(
        instructions.instructions(),
        "For source of truth Bitcoin.main:\n"
        "sha256(your file)=\"D\". Set this value to x1.\n"
        "x2:=sha256(concat(x1,\"H1\"))\n"
        "x3:=sha256(concat(\"H2\",x2))\n"
        "You should now have arrived at a value of x3 of \"A\". Verify that this is the case.\n"
        "Then check that this value, x3" +
            kAnchorTail +
            "\n"
            "sha256(your file)=12. Set this value to x1.\n"
            "You should now have arrived at a value of x1 of \"B\\\"q\". Verify that this is the case.\n"
            "Then check that this value, x1" +
            kAnchorTail + "\n");
    // Only the transaction id goes through the encoder, so a slash in it cannot become part of the
    // link's path. One BLOCKCHAIN operation gives one link and one time.
    EXPECT_EQ(instructions.explorerLinks(), std::set<std::string>{"https://www.blockchain.com/btc/tx/<t/1>"});
    EXPECT_EQ(instructions.anchorTimes(), std::list<uint64_t>{1000});
}

TEST(SealInstructions, CollectsLinksWithoutDuplicatesAndEveryTime) {
    const ExplorerLinks explorers;
    SealInstructions instructions(explorers, fakeEncode);
    // The same transaction met twice, a second chain, and a chain without explorer;
    // the later BLOCKCHAIN operation of a proof names its source of truth.
    instructions.add(
        seal({proof({blockchain("Bitcoin", "main", "t1", 3), blockchain("Ethereum", "4", "e1", 1)}),
              proof({blockchain("Bitcoin", "main", "t1", 2), blockchain("DevLedger", "local", "d", 5)})}),
        "x.seal");
    // Links form a set: t1 is met twice but listed once, and the order is that of the text, not of
    // the seal. The DevLedger operation adds no link.
    EXPECT_EQ(instructions.explorerLinks(),
              (std::set<std::string>{"https://rinkeby.etherscan.io/tx/<e1>",
                                     "https://www.blockchain.com/btc/tx/<t1>"}));
    // Times form a list in the order met, so the transaction seen twice counts with both its
    // times, 3 and 2.
    EXPECT_EQ(instructions.anchorTimes(), (std::list<uint64_t>{3, 1, 2, 5}));
    // These proofs have no hashing steps, so only the heading and the empty line that ends each
    // proof remain.
    EXPECT_EQ(instructions.instructions(),
              "For source of truth Ethereum.4:\n\nFor source of truth DevLedger.local:\n\n");
}

TEST(SealInstructions, MalformedSealsAreErrorsNamingFileAndMember) {
    // Placed before a broken operation, so that in this case the error comes after a valid step
    // has already been handled.
    const json goodOperation = operation("DOC_SHA256", {{"docHash", "D"}});
    // member is the text that the error must contain: the quoted name of the member at fault, or
    // the complaint that a value is no object.
    const struct {
        const char* what;
        json seal;
        const char* member;
    } cases[] = {
        {"seal is an array", json::array(), "not a JSON object"},
        {"no proofs", json{{"type", "individual"}}, "\"proofs\""},
        {"proofs not an array", json{{"proofs", json::object()}}, "\"proofs\""},
        {"proof without operations", seal({json::object()}), "\"operations\""},
        {"proof is a string", seal({"p"}), "not a JSON object"},
        {"operation without opcode", seal({proof({json{{"docHash", "D"}}})}), "\"opcode\""},
        {"opcode not a string", seal({proof({json{{"opcode", 7}}})}), "\"opcode\""},
        {"DOC_SHA256 without docHash", seal({proof({operation("DOC_SHA256")})}), "\"docHash\""},
        {"hash is an object",
         seal({proof({goodOperation, operation("APPEND_THEN_SHA256", {{"hash", {{"a", 1}}}})})}), "\"hash\""},
        {"BLOCKCHAIN without id",
         seal({proof({operation("BLOCKCHAIN", {{"blockchainGeneralName", "Bitcoin"},
                                               {"instanceName", "main"},
                                               {"insertedIntoBlockchainAt", 1}})})}),
         "\"blockChainId\""},
        {"time is a string", seal({proof({[] {
             // Starts from a valid operation and changes one member, so nothing else can cause the
             // error. The lambda is called on the spot because the table needs an expression.
             json op = blockchain("Bitcoin", "main", "t", 1);
             op["insertedIntoBlockchainAt"] = "1";
             return op;
         }()})}),
         "\"insertedIntoBlockchainAt\""},
        {"time is negative", seal({proof({[] {
             // -5 is a JSON integer but cannot be an anchoring time, which is unsigned.
             json op = blockchain("Bitcoin", "main", "t", 1);
             op["insertedIntoBlockchainAt"] = -5;
             return op;
         }()})}),
         "\"insertedIntoBlockchainAt\""},
    };
    const ExplorerLinks explorers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so the checks for emptiness below concern this one call.
        SealInstructions instructions(explorers, fakeEncode);
        try {
            // The quotes in the file name must come out escaped in the message, or its end could
            // not be told from the text around it.
            instructions.add(c.seal, "dir/a \"b\".seal");
            ADD_FAILURE() << "accepted";
        } catch (const ProcessingException& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("\"dir/a \\\"b\\\".seal\""), std::string::npos) << message;
            EXPECT_NE(message.find(c.member), std::string::npos) << message;
        }
        // A failed add must not leave half a proof: the steps read before the error may not show
        // up in the text.
        EXPECT_TRUE(instructions.instructions().empty());
        EXPECT_TRUE(instructions.anchorTimes().empty());
    }
}

// A proof anchored in a time-stamp token is checked with OpenSSL: its
// instructions say how, name the authority, and link to no explorer; its
// time (the token's genTime) counts among the anchoring times.
TEST(SealInstructions, ATimeStampProofIsCheckedWithOpenssl) {
    const ExplorerLinks explorers;
    SealInstructions instructions(explorers, fakeEncode);
    // A time-stamp proof has the form of a BLOCKCHAIN operation: the instance name holds the
    // authority, and the token is an extra member.
    json stamp = blockchain("RFC3161", "freetsa", "ab12", 7000);
    stamp["timeStampToken"] = "MIIB";
    instructions.add(seal({proof({operation("DOC_SHA256", {{"docHash", "D"}}),
                                  operation("ANCHOR_SHA256", {{"hash", "D"}}), stamp})}),
                     "x.seal");
    const std::string text = instructions.instructions();
    // rfind from position 0 can match only at the very start, so this demands that the text begins
    // with the heading.
    EXPECT_EQ(text.rfind("For source of truth RFC3161.freetsa:\n", 0), 0u) << text;
    // The document is anchored without a hashing step in between, so the digest given to openssl
    // is the document's own hash, D.
    EXPECT_NE(text.find("openssl ts -verify -digest D -in token.der -token_in -CAfile CA.pem"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("the authority freetsa's certification authority"), std::string::npos) << text;
    EXPECT_EQ(text.find("appears in the blockchain"), std::string::npos) << text;
    EXPECT_TRUE(instructions.explorerLinks().empty());
    EXPECT_EQ(instructions.anchorTimes(), std::list<uint64_t>{7000});
}
