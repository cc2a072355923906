/*
 * Sends requests to a service running inside the test process and checks the HTTP status and the
 * JSON error of each refusal. Tables of cases cover credentials, parameters, body size, paths and
 * methods. Well-formed parameters go through call(), while post() and request() are used where a
 * test needs its own header, body, content type or method. The tests that send bad or oversized
 * input finish with an ordinary registration, which shows that the refusals left the service
 * working.
 */
#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "support/TestSupport.h"

using namespace sealtest;

namespace {

class HttpFrontendTest : public ::testing::Test {
protected:
    // Must stay declared before the server: members are built in this order and destroyed in
    // reverse, so the directory exists for the server's whole life.
    testsupport::ScratchDir dir;
    InProcessServer server{dir.path()};

    // Registers one valid hash and expects 200, so a service that a preceding request had stopped
    // or blocked would fail the calling test.
    void expectStillServing() {
        const auto reply = call(server.port(), "register", {{"hashes", hashHex("alive")}});
        EXPECT_EQ(reply.status, 200) << reply.text;
    }
};

}  // namespace

TEST_F(HttpFrontendTest, OnlyAGoodKeyAndCredentialPairGetsIn) {
    const std::string body = formBody({{"hashes", hashHex("x")}});
    // A good header is the key, one blank and the credential of the same account. The row with a
    // blank inside cuts the credential after five characters, so its header holds three parts and
    // must not be joined up again.
    const struct {
        const char* what;
        std::string header;
        int status;
    } cases[] = {
        {"no header", "", 401},
        {"key only", kKeyA, 401},
        {"wrong key", kKeyB + "x " + kCredentialA, 401},
        {"wrong credential", kKeyA + " " + kCredentialB, 401},
        {"credential of another account", kKeyB + " " + kCredentialA, 401},
        {"credential with a blank inside",
         kKeyA + " " + kCredentialA.substr(0, 5) + " " + kCredentialA.substr(5), 401},
        {"account A", kKeyA + " " + kCredentialA, 200},
        {"account B", kKeyB + " " + kCredentialB, 200},
    };
    for (const auto& c : cases) {
        const auto reply = post(server.port(), "/platform/API/v8/register", body, c.header);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status != 200) {
            EXPECT_TRUE(reply.json.contains("error")) << c.what;
            // The refusal must not repeat the credential it was sent.
            EXPECT_EQ(reply.text.find(kCredentialA), std::string::npos);
        }
    }
}

TEST_F(HttpFrontendTest, BadInputGetsA4xxWithAJsonErrorAndServingGoesOn) {
    const std::string good = hashHex("good");
    const std::string tooMany = joined(someHashes(100001, "many"));
    // Each row departs from a valid call in one respect. The short hash drops one digit, while the
    // non-hex one keeps the length and changes just the first character. The 100,000 nested
    // brackets are balanced, so it is their depth that must bring a 400. Unknown and malformed ids
    // both expect 404.
    const struct {
        const char* what;
        std::string operation;
        Params params;
        int status;
    } cases[] = {
        {"no hashes", "register", {}, 400},
        {"short hash", "register", {{"hashes", good.substr(1)}}, 400},
        {"non-hex hash", "register", {{"hashes", "g" + good.substr(1)}}, 400},
        {"empty list entry", "register", {{"hashes", good + ",," + good}}, 400},
        {"trailing comma", "register", {{"hashes", good + ","}}, 400},
        {"unknown mode", "register", {{"hashes", good}, {"mode", "bulk"}}, 400},
        {"empty bulk", "register", {{"hashes", ""}, {"mode", "bulkSeal"}}, 400},
        {"too many hashes", "register", {{"hashes", tooMany}, {"mode", "bulkSeal"}}, 413},
        {"no retrieval ids", "getseal", {}, 400},
        {"unknown single id", "getseal", {{"retrievalIds", "s999"}}, 404},
        {"unknown bulk id", "getseal", {{"retrievalIds", "b999.1"}}, 404},
        {"malformed id", "getseal", {{"retrievalIds", "'; DROP TABLE items; --"}}, 404},
        {"seals not JSON", "verifyseal", {{"verifyDocHashes", good}, {"seals", "[{"}}, 400},
        {"seals not an array", "verifyseal", {{"verifyDocHashes", good}, {"seals", "\"seal\""}}, 400},
        {"one seal object for two hashes",
         "verifyseal",
         {{"verifyDocHashes", good + "," + good}, {"seals", "{}"}},
         400},
        {"seals nested too deep",
         "verifyseal",
         {{"verifyDocHashes", good}, {"seals", std::string(100000, '[') + std::string(100000, ']')}},
         400},
        {"seal count differs", "verifyseal", {{"verifyDocHashes", good}, {"seals", "[]"}}, 400},
        {"seal not an object", "verifyseal", {{"verifyDocHashes", good}, {"seals", "[3]"}}, 400},
        {"bad hash to verify", "verifyseal", {{"verifyDocHashes", "zz"}, {"seals", "[{}]"}}, 400},
    };
    for (const auto& c : cases) {
        const auto reply = call(server.port(), c.operation, c.params);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.text;
        EXPECT_TRUE(reply.json.is_object() && reply.json.contains("error")) << c.what << ": " << reply.text;
    }
    // These bodies are written by hand because they hold a broken escape, a repeated name and a
    // JSON body under its own content type.
    const std::string auth = kKeyA + " " + kCredentialA;
    EXPECT_EQ(post(server.port(), "/platform/API/v8/register", "hashes=%zz", auth).status, 400);
    EXPECT_EQ(post(server.port(), "/platform/API/v8/register", "hashes=1&hashes=2", auth).status, 400);
    EXPECT_EQ(post(server.port(), "/platform/API/v8/register", "{}", auth, "application/json").status, 415);
    expectStillServing();
}

TEST_F(HttpFrontendTest, OversizedBodiesAreRefused) {
    // 17 MiB of a single value, to be refused for its size before the content matters.
    const std::string huge(17 * 1024 * 1024, 'a');
    const auto reply =
        post(server.port(), "/platform/API/v8/register", "hashes=" + huge, kKeyA + " " + kCredentialA);
    // The service may close the connection while the body is still coming.
    EXPECT_TRUE(reply.status == 413 || reply.status == 0) << reply.status;
    expectStillServing();
}

TEST_F(HttpFrontendTest, WrongPathsAndMethodsAreRefused) {
    // An unknown path expects 404 whatever the method, as "GET /" shows, and 405 is for a known
    // path asked with the wrong method. No header is passed, yet neither kind of row expects 401.
    const struct {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"POST", "/platform/API/v8/unknown", 404},      {"POST", "/API/v8/register", 404},
        {"POST", "/platformXAPI/v8/register", 404},     {"POST", "/platform/API/v7/register", 404},
        {"GET", "/platform/API/v8/register", 405},      {"PUT", "/platform/API/v8/getseal", 405},
        {"DELETE", "/platform/API/v8/verifyseal", 405}, {"GET", "/", 404},
    };
    for (const auto& c : cases) {
        const auto reply = request(server.port(), c.method, c.path);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_TRUE(reply.json.is_object() && reply.json.contains("error")) << c.method << " " << c.path;
    }
}
