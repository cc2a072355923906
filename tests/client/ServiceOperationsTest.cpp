/*
 * Checks the register, getseal and verifyseal operations of APICaller against a fake service. A
 * test queues an answer, makes the call, and then inspects the recorded request, the returned
 * value or the error message. The answer has to be queued before the call that consumes it, and
 * requests are numbered from 0 within a test. Much of the code deals with answers that do not fit
 * the question: wrong counts, missing or mistyped members, and member ranges that do not match the
 * hashes sent.
 */
#include <gtest/gtest.h>

#include "client/APICaller.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "support/FakeSealService.h"
#include "support/SilentUI.h"
#include "support/TestSupport.h"

using testsupport::FakeSealService;
using testsupport::jsonReply;
using testsupport::messageOf;
using testsupport::SilentUI;
using Form = std::vector<std::pair<std::string, std::string>>;

namespace {

// Two different values, so that a swapped order of hashes shows up in the request.
const std::vector<uint8_t> kHashA(32, 0xab);
const std::vector<uint8_t> kHashB(32, 0x01);

// GoogleTest builds a new fixture for each test, so the recorded requests start out empty every
// time.
class ServiceOperationsTest : public ::testing::Test {
protected:
    // The order of these members matters: the initializer of caller uses both service and ui.
    FakeSealService service;
    SilentUI ui{"01abc"};
    APICaller caller{service.url(), "k", "c", false, ui};

    // Sends hashCount equal hashes in bulk mode, which the final true selects. The count matters
    // because the member range in the answer is checked against it.
    std::list<APICaller::Registration> registerBulk(const std::string& answer, std::size_t hashCount = 3) {
        service.enqueue(jsonReply(answer));
        std::list<std::vector<uint8_t>> hashes(hashCount, kHashA);
        return caller.registerHashes(hashes, std::nullopt, std::nullopt, true);
    }
    // The same through registerBulk, with the hashes as text.
    APICaller::BulkRegistration registerBulkText(const std::string& answer, std::size_t hashCount) {
        // Passes the hashes already joined as hex, with their number alongside, where registerBulk
        // above hands over a list of byte vectors.
        service.enqueue(jsonReply(answer));
        std::list<std::string> hex(hashCount, Util::toHex(kHashA));
        return caller.registerBulk(Util::join(hex, ","), hashCount);
    }
};

// Without options neither lookupInfos, callback nor mode is sent. The unknown member "other" in
// the answer is ignored, and the second half of each result stays empty because no bulk seal is
// involved.
TEST_F(ServiceOperationsTest, RegisterWithoutOptionsSendsHashesOnly) {
    service.enqueue(jsonReply(R"({"documents":[{"retrievalId":"r1"},{"retrievalId":"r2","other":1}]})"));
    auto result = caller.registerHashes({kHashA, kHashB}, std::nullopt, std::nullopt, false);

    auto request = service.requests().at(0);
    EXPECT_EQ(request.path, "/platform/API/v8/register");
    // %2C is the percent-encoded comma between the two hashes.
    EXPECT_EQ(request.body, "hashes=" + Util::toHex(kHashA) + "%2C" + Util::toHex(kHashB));
    std::list<APICaller::Registration> expected = {{"r1", std::nullopt}, {"r2", std::nullopt}};
    EXPECT_EQ(result, expected);
}

TEST_F(ServiceOperationsTest, RegisterWithAllOptionsSendsThemInNameOrder) {
    // The range B.1 to B.2 names two members, matching the two hashes; any other size would make
    // the call throw before the request could be checked.
    service.enqueue(jsonReply(R"({"bulkSeal":{"retrievalId":"R","memberRetrievalIdFrom":"B.1",
                                  "memberRetrievalIdTo":"B.2"}})"));
    caller.registerHashes({kHashA, kHashB}, std::list<std::string>{"doc one", "doc,2"},
                          std::string("http:json:https://example.org/cb"), true);

    Form expected = {{"callback", "http:json:https://example.org/cb"},
                     {"hashes", Util::toHex(kHashA) + "," + Util::toHex(kHashB)},
                     {"lookupInfos", "doc one,doc,2"},
                     {"mode", "bulkSeal"}};
    EXPECT_EQ(service.requests().at(0).form(), expected);
}

// An empty list and an absent one differ: the empty list sends its parameter with no value, while
// std::nullopt leaves the parameter out, as with the callback here.
TEST_F(ServiceOperationsTest, EmptyListsStillSendTheirParameter) {
    service.enqueue(jsonReply(R"({"documents":[]})"));
    caller.registerHashes({}, std::list<std::string>{}, std::nullopt, false);
    EXPECT_EQ(service.requests().at(0).body, "hashes=&lookupInfos=");

    service.enqueue(jsonReply(R"({"verificationResults":[]})"));
    EXPECT_TRUE(caller.verifySeals({}, {}).empty());
    // Seals travel as a JSON array, so no seals give "[]", encoded as %5B%5D, whereas the hashes
    // are a plain joined list and come out empty.
    EXPECT_EQ(service.requests().at(1).body, "seals=%5B%5D&verifyDocHashes=");
}

// Each member id is the prefix of the first id plus a running number. B.5 to B.7 gives 7 - 5 + 1 =
// 3 ids. Numbers are written anew, so B.007 comes back as B.7 without its zeros.
TEST_F(ServiceOperationsTest, BulkAnswerExpandsTheMemberRange) {
    struct Case {
        std::string from, to;
        std::list<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"B.5", "B.7", {"B.5", "B.6", "B.7"}},
        {"x.y.10", "x.y.11", {"x.y.10", "x.y.11"}},
        {"B.007", "B.8", {"B.7", "B.8"}},
        {"B.9", "B.9", {"B.9"}},
        // The last id's prefix is not compared with the first's.
        {"P.1", "Q.2", {"P.1", "P.2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + ".." + c.to);
        // Sends as many hashes as the range has members, since any other number would be refused.
        auto result = registerBulk(R"({"bulkSeal":{"retrievalId":"R","memberRetrievalIdFrom":")" + c.from +
                                       R"(","memberRetrievalIdTo":")" + c.to + R"("}})",
                                   c.ids.size());
        std::list<APICaller::Registration> expected;
        // Every member carries the id of the bulk seal it belongs to, here always "R".
        for (const auto& id : c.ids) expected.emplace_back(id, "R");
        EXPECT_EQ(result, expected);

        // registerBulk sends the same request and names the same members.
        const APICaller::BulkRegistration bulk =
            registerBulkText(R"({"bulkSeal":{"retrievalId":"R","memberRetrievalIdFrom":")" + c.from +
                                 R"(","memberRetrievalIdTo":")" + c.to + R"("}})",
                             c.ids.size());
        // The last two requests are the text variant and, just before it, the list variant; their
        // bodies must be identical.
        EXPECT_EQ(service.requests().back().body, service.requests().at(service.requests().size() - 2).body);
        EXPECT_EQ(bulk.bulkSealId, "R");
        std::list<std::string> ids;
        // memberId counts from 0, so for B.5 to B.7 the call memberId(2) yields B.7.
        for (std::size_t i = 0; i < c.ids.size(); ++i) ids.push_back(bulk.memberId(i));
        EXPECT_EQ(ids, c.ids);
    }
}

// Covers a missing period, a range that runs backwards, and ranges one member short or one too
// long for 3 hashes. From 0 to 18446744073709551615, the largest 64-bit number, there are 2^64
// members. That size wraps to 0 when computed as last - first + 1 in 64 bits, which is why the
// range is also tried with 0 hashes: it must not pass as an empty one.
TEST_F(ServiceOperationsTest, BulkAnswerMustNameOneMemberPerHashSent) {
    const std::string mismatch = "The answer to the service operation \"register\" names the member range ";
    const struct {
        std::string from, to;
        std::size_t hashes;
        std::string message;
    } cases[] = {
        {"B5", "B.7", 3, "Missing period in memberRetrievalId."},
        {"B.7", "B.5", 3, mismatch + "B.7 to B.5, which does not match the 3 hashes sent."},
        {"B.1", "B.2", 3, mismatch + "B.1 to B.2, which does not match the 3 hashes sent."},
        {"B.1", "B.4", 3, mismatch + "B.1 to B.4, which does not match the 3 hashes sent."},
        // A hostile range must not make the client build billions of ids.
        {"B.0", "B.18446744073709551615", 3,
         mismatch + "B.0 to B.18446744073709551615, which does not match the 3 hashes sent."},
        {"B.0", "B.18446744073709551615", 0,
         mismatch + "B.0 to B.18446744073709551615, which does not match the 0 hashes sent."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + ".." + c.to);
        const std::string answer = R"({"bulkSeal":{"retrievalId":"R","memberRetrievalIdFrom":")" + c.from +
                                   R"(","memberRetrievalIdTo":")" + c.to + R"("}})";
        // Both ways of registering must refuse the range with the same words.
        EXPECT_EQ(messageOf([&] { registerBulk(answer, c.hashes); }), c.message);
        EXPECT_EQ(messageOf([&] { registerBulkText(answer, c.hashes); }), c.message);
    }
}

// Results are matched to the items asked for by position, so an answer with too few or too many
// elements is refused as a whole. Each call asks for two items, and the answers hold one, three or
// none.
TEST_F(ServiceOperationsTest, AnswersMustHoldOneElementPerItemAsked) {
    const std::string registerMismatch =
        "The answer to the service operation \"register\" does not hold one document for each of the 2 "
        "hashes sent.";
    const std::string getMismatch =
        "The answer to the service operation \"getseal\" does not hold one document for each of the 2 "
        "retrieval "
        "ids asked for.";
    const std::string verifyMismatch =
        "Number of verification results does not equal number of hashes to compare.";
    auto reg = [&] { caller.registerHashes({kHashA, kHashB}, std::nullopt, std::nullopt, false); };
    auto get = [&] { caller.getSeals({"a", "b"}); };
    // The seals are left empty on purpose: the number of results is measured against the hashes.
    auto verify = [&] { caller.verifySeals({kHashA, kHashB}, {}); };
    const struct {
        std::string answer;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {R"({"documents":[{"retrievalId":"r"}]})", reg, registerMismatch},
        {R"({"documents":[{"retrievalId":"r"},{"retrievalId":"r"},{"retrievalId":"r"}]})", reg,
         registerMismatch},
        {R"({"documents":[]})", reg, registerMismatch},
        {R"({"documents":[{}],"bulkSeals":[]})", get, getMismatch},
        {R"({"documents":[{},[],1],"bulkSeals":[]})", get, getMismatch},
        // Only the top-level member counts, however its elements nest.
        {R"({"bulkSeals":[{"documents":[1,2,3]}],"documents":[{"a":[[{}]]},{},{}]})", get, getMismatch},
        {R"({"verificationResults":[{"verified":true}]})", verify, verifyMismatch},
        {R"({"verificationResults":[{"verified":true},{"verified":true},{"verified":true}]})", verify,
         verifyMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        service.enqueue(jsonReply(c.answer));
        // The message must name the operation, except for verification, which has a fixed text of
        // its own.
        EXPECT_EQ(messageOf(c.call), c.message);
    }
    // The counterpart to the nested case above: two top-level documents are accepted although a
    // bulk seal contains a list of three under the same name.
    service.enqueue(jsonReply(R"({"bulkSeals":[{"documents":[1,2,3]}],"documents":[{"a":[[{}]]},{}]})"));
    EXPECT_EQ(caller.getSeals({"a", "b"}).first.size(), 2u);
}

// The message gives the path to the offending member, with dots for nesting and indexes from 0 for
// arrays, as in documents[0].retrievalId. A value that cannot have members, such as the 7 in place
// of a document or a top-level array, is reported as lacking the member, not as having the wrong
// type.
TEST_F(ServiceOperationsTest, MissingOrMistypedMembersNameOperationAndMember) {
    struct Case {
        std::string answer;
        std::function<void()> call;
        std::string message;
    };
    // Each call asks for a single item, so an answer with one element has the right count and the
    // error comes from the member itself.
    auto reg = [&] { caller.registerHashes({kHashA}, std::nullopt, std::nullopt, false); };
    auto bulk = [&] { caller.registerHashes({kHashA}, std::nullopt, std::nullopt, true); };
    auto get = [&] { caller.getSeals({"r"}); };
    // An empty object is enough as a seal here, because the fake service does not verify anything;
    // the answers are fixed in the table.
    auto verify = [&] { caller.verifySeals({kHashA}, {nlohmann::json::object()}); };
    const std::string pre = "The answer to the service operation ";
    const std::vector<Case> cases = {
        {"{}", reg, pre + "\"register\" lacks the member \"documents\"."},
        {"[]", reg, pre + "\"register\" lacks the member \"documents\"."},
        {R"({"documents":{}})", reg, pre + "\"register\" has a member \"documents\" that is not an array."},
        {R"({"documents":[{"retrievalId":5}]})", reg,
         pre + "\"register\" has a member \"documents[0].retrievalId\" that is not a string."},
        {R"({"documents":[7]})", reg, pre + "\"register\" lacks the member \"documents[0].retrievalId\"."},
        {R"({"documents":[]})", bulk, pre + "\"register\" lacks the member \"bulkSeal\"."},
        {R"({"bulkSeal":[]})", bulk, pre + "\"register\" has a member \"bulkSeal\" that is not an object."},
        {R"({"bulkSeal":{"retrievalId":"R","memberRetrievalIdFrom":"B.1"}})", bulk,
         pre + "\"register\" lacks the member \"bulkSeal.memberRetrievalIdTo\"."},
        {R"({"bulkSeals":[]})", get, pre + "\"getseal\" lacks the member \"documents\"."},
        {R"({"documents":[{}]})", get, pre + "\"getseal\" lacks the member \"bulkSeals\"."},
        {R"({"documents":[{}],"bulkSeals":[1]})", get,
         pre + "\"getseal\" has a member \"bulkSeals[0]\" that is not an object."},
        {R"({"documents":[{"seal":"text"}],"bulkSeals":[]})", get,
         pre + "\"getseal\" has a member \"documents[0].seal\" that is not an object."},
        {R"({"results":[]})", verify, pre + "\"verifyseal\" lacks the member \"verificationResults\"."},
        {R"({"verificationResults":[{"verified":"yes"}]})", verify,
         pre + "\"verifyseal\" has a member \"verificationResults[0].verified\" that is not a boolean."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        service.enqueue(jsonReply(c.answer));
        EXPECT_EQ(messageOf(c.call), c.message);
    }
}

// A document without a usable seal still takes its place in the list, so that entries stay aligned
// with the ids asked for. The four documents have a seal, no seal, no object at all and a null
// seal; the last three give empty entries. A seal of another type, such as a string, is an error
// instead, as the test above shows.
TEST_F(ServiceOperationsTest, GetSealsKeepsOneEntryPerDocument) {
    service.enqueue(jsonReply(R"({"documents":[{"seal":{"s":1}},{"retrievalId":"x"},"odd",{"seal":null}],
                                  "bulkSeals":[{"b":1},{"b":2}]})"));
    auto [seals, bulkSeals] = caller.getSeals({"a", "b", "c", "d"});

    EXPECT_EQ(service.requests().at(0).body, "retrievalIds=a%2Cb%2Cc%2Cd");
    // An ASSERT, because the iterator below is advanced four times without comparing it with the
    // end.
    ASSERT_EQ(seals.size(), 4u);
    auto seal = seals.begin();
    EXPECT_EQ(*seal++, nlohmann::json({{"s", 1}}));
    EXPECT_FALSE(*seal++);
    EXPECT_FALSE(*seal++);
    EXPECT_FALSE(*seal++);
    // Bulk seals are passed on in the order of the answer; their number is independent of the ids
    // asked for.
    std::list<nlohmann::json> expectedBulk = {{{"b", 1}}, {{"b", 2}}};
    EXPECT_EQ(bulkSeals, expectedBulk);
}

TEST_F(ServiceOperationsTest, VerifySendsCompactSealsAndReturnsResultsInOrder) {
    service.enqueue(
        jsonReply(R"({"verificationResults":[{"verified":true},{"verified":false},{"verified":true}]})"));
    nlohmann::json seal = nlohmann::json::parse("{\"z\":1,\"a\":[1, 2],\"t\":\"\xc3\xa9\"}");
    auto result = caller.verifySeals({kHashA, kHashB, kHashA}, {seal, seal, nlohmann::json::object()});

    EXPECT_EQ(result, (std::list<bool>{true, false, true}));
    Form expected = {
        {"seals", "[{\"a\":[1,2],\"t\":\"\xc3\xa9\",\"z\":1},{\"a\":[1,2],\"t\":\"\xc3\xa9\",\"z\":1},{}]"},
        {"verifyDocHashes", Util::toHex(kHashA) + "," + Util::toHex(kHashB) + "," + Util::toHex(kHashA)}};
    EXPECT_EQ(service.requests().at(0).form(), expected);
}

// Three hashes and only two results: without the check the caller could not tell which hash was
// left unanswered.
TEST_F(ServiceOperationsTest, VerifyRejectsAWrongNumberOfResults) {
    service.enqueue(jsonReply(R"({"verificationResults":[{"verified":true},{"verified":true}]})"));
    EXPECT_EQ(messageOf([&] {
                  caller.verifySeals({kHashA, kHashA, kHashA}, {});
              }),
              "Number of verification results does not equal number of hashes to compare.");
}

// The prefix ends at the last period, so a.b.12 gives a.b and 12. The number is read leniently:
// leading blanks and zeros are skipped, reading stops at the first character that is no digit, no
// digits at all give 0, and a number too large for 64 bits becomes UINT64_MAX. Callers that need a
// strict id have to check it themselves.
TEST(ParseBulkSealMemberRetrievalIdTest, SplitsAtTheLastPeriod) {
    using Parsed = std::pair<std::string, uint64_t>;
    const std::vector<std::pair<std::string, Parsed>> cases = {
        {"B.5", {"B", 5}},    {"a.b.12", {"a.b", 12}}, {"B.007", {"B", 7}},
        {"B. 42", {"B", 42}}, {"B.12x3", {"B", 12}},   {"B.", {"B", 0}},
        {"B.x", {"B", 0}},    {".3", {"", 3}},         {"B.99999999999999999999999", {"B", UINT64_MAX}},
    };
    for (const auto& [id, parsed] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(APICaller::parseBulkSealMemberRetrievalId(id), parsed);
        // The flag matters only when there is no period; with one present both forms return the
        // same pair.
        EXPECT_EQ(APICaller::parseBulkSealMemberRetrievalId(id, false), parsed);
    }
    // With false a missing period gives an empty result, for callers that want to test an id
    // without an exception. Leaving the flag out means the same as true.
    EXPECT_EQ(APICaller::parseBulkSealMemberRetrievalId("B5", false), std::nullopt);
    EXPECT_THROW(APICaller::parseBulkSealMemberRetrievalId("B5"), ProcessingException);
    EXPECT_THROW(APICaller::parseBulkSealMemberRetrievalId("B5", true), ProcessingException);
}

}  // namespace
