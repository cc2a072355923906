/*
 * Drives APICaller against local HTTP servers and checks both ends of a call: the request the
 * server recorded, and the JSON, error or trace the caller produced. A test queues its replies
 * first, makes the call and then reads the recorded requests, whose index is their order of
 * arrival. Calls that need no particular answer queue nothing and take the service's default
 * reply. Many failures are compared by their whole message, so a reworded error in the client must
 * be changed here too.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "client/APICaller.h"
#include "core/ProcessingException.h"
#include "support/FakeSealService.h"
#include "support/OutputCapture.h"
#include "support/SilentUI.h"
#include "support/TestSupport.h"

using testsupport::FakeSealService;
using testsupport::jsonReply;
using testsupport::OutputCapture;
using testsupport::Reply;
using testsupport::ScratchDir;
using testsupport::SilentUI;

using testsupport::messageOf;

namespace {

const std::string kClientId = "01abc";

// Declaration order matters: caller is built from service.url() and ui, so both must stand before
// it. The key and credential contain +, / and =, which form encoding would change, so a wrongly
// escaped header shows up.
class APICallerTest : public ::testing::Test {
protected:
    FakeSealService service;
    SilentUI ui{kClientId};
    APICaller caller{service.url(), "key+/=", "secret/cred=", false, ui};
};

// The fields are passed as mode, hashes, callback and must arrive sorted by name. A blank becomes
// %20, not the + that many form encoders write.
TEST_F(APICallerTest, PostsFormBodyInNameOrderWithEscaping) {
    service.enqueue(jsonReply(R"({"ok":true})"));
    nlohmann::json answer =
        caller.call("register", {{"mode", "bulk Seal"}, {"hashes", "aa,bb"}, {"callback", "x/y"}});

    EXPECT_EQ(answer, nlohmann::json({{"ok", true}}));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/platform/API/v8/register");
    EXPECT_EQ(requests[0].body, "callback=x%2Fy&hashes=aa%2Cbb&mode=bulk%20Seal");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
}

// Key and credential share one header value, joined by a blank and left unescaped. Without
// parameters the POST still goes out, with an empty body.
TEST_F(APICallerTest, SendsTheCredentialInExactlyOneHeader) {
    caller.call("getseal", {});
    auto request = service.requests().at(0);
    EXPECT_EQ(request.headerCount("X-ApiKey"), 1u);
    EXPECT_EQ(request.header("X-ApiKey"), "key+/= secret/cred=");
    EXPECT_EQ(request.body, "");
}

TEST_F(APICallerTest, UserAgentIsVersionAndClientId) {
    caller.call("getseal", {});
    EXPECT_EQ(service.requests().at(0).userAgent, "test.client-01abc");

    // Without a client id the hyphen has to go as well, not just the id.
    SilentUI anonymous(std::nullopt);
    APICaller withoutId(service.url(), "k", "c", false, anonymous);
    withoutId.call("getseal", {});
    EXPECT_EQ(service.requests().at(1).userAgent, "test.client");
}

// The caller appends "/API/v8/" and the method name without tidying the base, so a base ending in
// a slash gives two slashes in the path.
TEST_F(APICallerTest, ServerUrlIsUsedVerbatim) {
    APICaller slash(service.url("/platform/"), "k", "c", false, ui);
    slash.call("verifyseal", {});
    EXPECT_EQ(service.requests().at(0).path, "/platform//API/v8/verifyseal");
}

TEST_F(APICallerTest, UrlEncodeKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(caller.urlEncode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(caller.urlEncode("a,b c/d+e"), "a%2Cb%20c%2Fd%2Be");
    // The explicit length keeps the zero byte in the string; built from the literal alone it would
    // end after "a".
    EXPECT_EQ(caller.urlEncode(std::string("a\0b", 3)), "a%00b");
    // One accented letter is two bytes in UTF-8, and each byte gets its own escape.
    EXPECT_EQ(caller.urlEncode("\xc3\xa9"), "%C3%A9");
}

// The form body is encoded without libcurl; it must agree with it on every byte.
TEST_F(APICallerTest, FormBodyEncodesEveryByteAsUrlEncodeDoes) {
    // The set includes &, = and the zero byte. All three must be escaped in the name and the
    // value, or the body would split at the wrong place or end early.
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) everyByte.push_back(static_cast<char>(byte));
    caller.call("register", {{everyByte, everyByte}});
    const std::string encoded = caller.urlEncode(everyByte);
    EXPECT_EQ(service.requests().at(0).body, encoded + "=" + encoded);
}

// HTTP clients commonly turn a POST into a GET on 301 and 302, which would drop the hashes. Here
// method, body and key header must all reach the new address, for 307 as for the other two.
TEST_F(APICallerTest, RedirectResendsTheSamePost) {
    for (int code : {301, 302, 307}) {
        SCOPED_TRACE(code);
        // A new target for each code, so that its request list holds just the one forwarded call.
        FakeSealService target;
        target.enqueue(jsonReply(R"({"final":1})"));
        service.enqueue(Reply{code, R"({"redirect":"body"})", target.url("/elsewhere")});

        nlohmann::json answer = caller.call("register", {{"hashes", "ab"}});

        EXPECT_EQ(answer, nlohmann::json({{"final", 1}}));
        auto forwarded = target.requests();
        ASSERT_EQ(forwarded.size(), 1u);
        EXPECT_EQ(forwarded[0].method, "POST");
        EXPECT_EQ(forwarded[0].path, "/elsewhere");
        EXPECT_EQ(forwarded[0].body, "hashes=ab");
        EXPECT_EQ(forwarded[0].header("X-ApiKey"), "key+/= secret/cred=");
    }
}

// The Location has no scheme or host, so the second request must come back to the same service.
// The reply also shows that an array is accepted as the top-level JSON value.
TEST_F(APICallerTest, RelativeRedirectIsResolvedAgainstTheRequest) {
    service.enqueue(Reply{302, "", "/platform/API/v8/moved"});
    service.enqueue(jsonReply("[]"));
    EXPECT_EQ(caller.call("register", {}), nlohmann::json::array());
    EXPECT_EQ(service.requests().at(1).path, "/platform/API/v8/moved");
}

TEST_F(APICallerTest, EndlessRedirectsEndWithAnError) {
    // Each answer redirects again, so only the caller's own count can end the loop. The eleventh
    // answer is the one that raises the error.
    service.setFallback([](const testsupport::RecordedRequest&) { return Reply{302, "", "/again"}; });
    EXPECT_EQ(messageOf([&] { caller.call("register", {}); }),
              "Too many redirects: the service redirected more than 10 times.");
    EXPECT_EQ(service.requests().size(), 11u);  // the request and 10 redirects
}

TEST_F(APICallerTest, RedirectToAnotherSchemeIsRefused) {
    service.enqueue(Reply{302, "", "file:///etc/passwd"});
    EXPECT_EQ(messageOf([&] { caller.call("register", {}); }),
              "The service redirected to an unsupported address file:///etc/passwd .");
}

// 201 and 204 are refused although HTTP counts them as success. 304 lies in the 3xx range and is
// handled as a redirect, so without a Location it fails with the same message as the bare 302.
TEST_F(APICallerTest, FailingResponseCodes) {
    const std::vector<std::pair<Reply, std::string>> cases = {
        {Reply{201, "{}", ""}, "Unexpected response code 201."},
        {Reply{204, "", ""}, "Unexpected response code 204."},
        {Reply{404, R"({"error":"x"})", ""}, "Unexpected response code 404."},
        {Reply{500, "", ""}, "Unexpected response code 500."},
        {Reply{304, "", ""}, "Cannot retrieve redirection destination."},
        {Reply{302, "", ""}, "Cannot retrieve redirection destination."},
    };
    for (const auto& [reply, message] : cases) {
        SCOPED_TRACE(message);
        service.enqueue(reply);
        EXPECT_EQ(messageOf([&] { caller.call("register", {}); }), message);
    }
}

// An empty body and a trailing comment fail in the JSON parser. The lone byte 0xff is not valid
// UTF-8 and raises std::range_error, which is no parser exception, so callers have to expect both
// kinds.
TEST_F(APICallerTest, BodiesThatAreNotJsonRaiseTheirLibraryErrors) {
    service.enqueue(jsonReply(""));
    EXPECT_THROW(caller.call("register", {}), nlohmann::json::parse_error);
    service.enqueue(jsonReply("{\"a\":1} // comment"));
    EXPECT_THROW(caller.call("register", {}), nlohmann::json::parse_error);
    service.enqueue(jsonReply("\"\xff\""));
    EXPECT_THROW(caller.call("register", {}), std::range_error);
}

TEST_F(APICallerTest, NonAsciiAnswerIsDecoded) {
    service.enqueue(jsonReply("{\"name\":\"caf\xc3\xa9\"}"));
    EXPECT_EQ(caller.call("register", {})["name"], "caf\xc3\xa9");
}

TEST(APICallerTransportTest, UnreachableServerIsATransportError) {
    // Starting a service and destroying it yields a port that was free a moment ago and has no
    // listener, so the connection is refused at once.
    int port;
    {
        FakeSealService closed;
        port = closed.port();
    }
    SilentUI ui(kClientId);
    APICaller caller("http://127.0.0.1:" + std::to_string(port), "k", "c", false, ui);
    EXPECT_EQ(messageOf([&] { caller.call("register", {}); }),
              "APICaller.curl_easy_perform() failed: Couldn't connect to server");
}

// A line break inside a header value would begin a new header. The constructor itself must throw,
// for the key and for the credential, and a single \n is enough; no connection is made to port 1.
TEST(APICallerTransportTest, CredentialWithLineBreakIsRejected) {
    SilentUI ui(kClientId);
    EXPECT_THROW(APICaller("http://127.0.0.1:1", "k\r\nX-Evil: 1", "c", false, ui), ProcessingException);
    EXPECT_THROW(APICaller("http://127.0.0.1:1", "k", "c\n", false, ui), ProcessingException);
}

TEST(APICallerVerboseTest, TracesInOrderAndNeverShowsTheCredential) {
    FakeSealService service;
    FakeSealService target;
    service.enqueue(Reply{301, "moved", target.url("/next")});
    target.enqueue(jsonReply("{\"v\":\"\xc3\xa9\"}"));
    SilentUI ui(kClientId);
    ScratchDir scratch;
    std::string out, err;
    {
        // 1 and 2 are the descriptors of standard output and standard error. Both texts are copied
        // out before the block ends the captures.
        OutputCapture stdoutCapture(1, scratch / "out");
        OutputCapture stderrCapture(2, scratch / "err");
        APICaller caller(service.url(), "visibleKey", "topSecretCredential", true, ui);
        caller.call("register", {{"hashes", "a,b"}});
        out = stdoutCapture.text();
        err = stderrCapture.text();
    }
    const std::string expectedStart = "POST body: hashes=a%2Cb\nCurl version: ";
    ASSERT_EQ(out.substr(0, expectedStart.size()), expectedStart) << out;
    std::size_t first = out.find("5 bytes retrieved\n");
    std::size_t redirect = out.find("Redirected to: " + target.url("/next") + "\n");
    // Searched from the redirect onwards, because the same words already occur in the line for the
    // first body, "moved" with its 5 bytes.
    std::size_t second = out.find(" bytes retrieved\n", redirect);
    std::size_t answer = out.find("{\"v\":\"\xc3\xa9\"}\n");
    EXPECT_NE(first, std::string::npos) << out;
    // npos is the largest value of its type, so this strictly rising chain also fails when one of
    // the earlier texts is absent.
    EXPECT_LT(first, redirect);
    EXPECT_LT(redirect, second);
    EXPECT_LT(second, answer);
    EXPECT_NE(answer, std::string::npos) << out;

    // The protocol trace goes to standard error, with the header hidden.
    EXPECT_NE(err.find("X-ApiKey: [hidden]"), std::string::npos) << err;
    for (const std::string& text : {out, err}) {
        EXPECT_EQ(text.find("topSecretCredential"), std::string::npos);
        EXPECT_EQ(text.find("visibleKey"), std::string::npos);
    }
}

TEST(APICallerVerboseTest, QuietCallerPrintsNothing) {
    FakeSealService service;
    SilentUI ui(kClientId);
    ScratchDir scratch;
    OutputCapture stdoutCapture(1, scratch / "out");
    OutputCapture stderrCapture(2, scratch / "err");
    APICaller caller(service.url(), "k", "c", false, ui);
    caller.call("register", {{"hashes", "a"}});
    EXPECT_EQ(stdoutCapture.text(), "");
    EXPECT_EQ(stderrCapture.text(), "");
}

}  // namespace
