/*
 * Runs JsonRpcClient against a test server whose behaviour each case scripts, and checks both the
 * requests it sends and the errors it reports. The first test walks a table that pairs a server
 * behaviour with the complete message expected from the call, and times each call. The second
 * records the raw requests of two successful calls that are both redirected. The last two need no
 * server: they check which addresses the constructor refuses and how the limits are read from the
 * environment. The tests that make calls share one set of small limits, and the expected messages
 * spell those limits out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>

#include "client/JsonRpcClient.h"
#include "support/EnvironmentVariable.h"
#include "support/HostileService.h"

using nlohmann::json;
using testsupport::HostileService;

namespace {

// Lowered from the defaults so that the cases stay quick.
constexpr std::chrono::seconds kDeadline(3);
// The messages below say "1 MiB" and "3 seconds" literally, so changing this value or the deadline
// means changing those texts too.
constexpr std::size_t kCapBytes = std::size_t{1} << 20;

// Only the two lowered limits are assigned; whatever else TransferLimits holds keeps its default.
TransferLimits testLimits() {
    TransferLimits limits;
    limits.deadline = kDeadline;
    limits.maxBodyBytes = kCapBytes;
    return limits;
}

// Wraps a body in a complete 200 answer, so that a case using it can only fail on what the body
// says.
std::string ok(const std::string& body) { return HostileService::answer("200 OK", body); }

// One row of the table. The expected message is a function of the URL because the address is known
// only once the server for that row has been constructed.
struct HostileNodeCase {
    std::string name;
    HostileService::Behaviour behaviour;
    std::function<std::string(const std::string& url)> error;  // the whole message
};

// Builds the table anew on each call. The behaviours run after this function has returned, so
// those that need its local strings capture them by copy; a capture by reference would dangle.
std::vector<HostileNodeCase> hostileNodeCases() {
    // A chunk is 64 KiB, so 16 of them fill the cap of 1 MiB and the next one goes past it.
    const std::string chunk(64 * 1024, '[');
    const auto tooLarge = [](const std::string& url) {
        return "eth_chainId: The answer of " + url + " is larger than the limit of 1 MiB.";
    };
    // Shared by the trickling and the silent case: for the caller it makes no difference whether
    // some of the answer arrived before the deadline or none.
    const auto pastDeadline = [](const std::string& url) {
        return "eth_chainId: " + url + " could not be reached: Timeout was reached. The answer of " + url +
               " was not complete within the deadline of 3 seconds.";
    };
    // The page is 13 + 2000 + 7 = 2020 bytes long. Its line break has to come out as a space in
    // the one-line message.
    const std::string errorPage = "<html>\n<body>" + std::string(2000, 'x') + "</body>";
    return {
        {"endless, its size never announced",
         [=](HostileService::Connection& c) {
             // Without a Content-Length the client can notice the excess only by counting what it
             // receives. Sending goes on only if the headers went out.
             if (c.send(HostileService::headers())) c.repeat(chunk);
         },
         tooLarge},
        {"huge, its size announced",
         [=](HostileService::Connection& c) {
             // Announces 64 MiB, which is 64 times the cap; the message is the same as for a body
             // of unannounced size.
             if (c.send(HostileService::headers(64 * kCapBytes))) c.repeat(chunk);
         },
         tooLarge},
        {"trickling, a byte every 2 seconds",
         [](HostileService::Connection& c) {
             // The pause of 2 seconds is shorter than the deadline of 3, so a limit on idle time
             // alone would not end this call. At that pace the 1000 announced bytes would take
             // over half an hour.
             if (c.send(HostileService::headers(1000))) c.repeat(" ", std::chrono::seconds(2));
         },
         pastDeadline},
        {"silent, the connection held open", [](HostileService::Connection& c) { c.hold(); }, pastDeadline},
        {"hanging up without an answer", [](HostileService::Connection&) {},
         [](const std::string& url) {
             // The connection closes at once, well before the deadline, so the message must not
             // carry the sentence about the deadline.
             return "eth_chainId: " + url +
                    " could not be reached: Server returned nothing (no headers, no data)";
         }},
        {"deeply nested JSON", [](HostileService::Connection& c) { c.send(ok(std::string(100000, '['))); },
         [](const std::string&) { return "eth_chainId: the answer is nested more than 512 levels deep."; }},
        {"HTTP 500 with a long error page, quoted on one line and cut",
         [=](HostileService::Connection& c) {
             c.send(HostileService::answer("500 Internal Server Error", errorPage));
         },
         [=](const std::string& url) {
             // The excerpt holds 300 bytes: "<html> <body>" takes 13 of them, which leaves 287 for
             // the x's. The total in brackets counts the whole page, 2020 bytes.
             return "eth_chainId: " + url + " answered with HTTP status 500: <html> <body>" +
                    std::string(287, 'x') + " [cut, " + std::to_string(errorPage.size()) + " bytes in all]";
         }},
        {"HTTP 503 without a body",
         [](HostileService::Connection& c) { c.send(HostileService::answer("503 Service Unavailable", "")); },
         [](const std::string& url) { return "eth_chainId: " + url + " answered with HTTP status 503."; }},
        {"malformed JSON",
         [](HostileService::Connection& c) { c.send(ok(R"({"jsonrpc":"2.0","id":1,"result":)")); },
         [](const std::string&) {
             // The unfinished JSON is quoted back as received, since it is short enough to need no
             // cut.
             return R"(eth_chainId: the answer is not a JSON-RPC object: {"jsonrpc":"2.0","id":1,"result":)";
         }},
        {"an error member, its message flooding",
         [](HostileService::Connection& c) {
             // In the raw string the \n stays a JSON escape, so it becomes a real line break only
             // when the client parses the answer.
             c.send(ok(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"busy\n)" +
                       std::string(1000, 'y') + "\"}}"));
         },
         [](const std::string&) {
             // The decoded message has 5 + 1000 = 1005 bytes. The excerpt keeps 300 of them:
             // "busy", a space for the line break, and 295 y's.
             return "eth_chainId: the node answered with the error busy " + std::string(295, 'y') +
                    " [cut, 1005 bytes in all]";
         }},
        {"an error member without a message",
         [](HostileService::Connection& c) {
             c.send(ok(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601}})"));
         },
         [](const std::string&) {
             // With no message to quote, the error object itself is shown as compact JSON.
             return R"(eth_chainId: the node answered with the error {"code":-32601})";
         }},
        {"no result", [](HostileService::Connection& c) { c.send(ok(R"({"jsonrpc":"2.0","id":1})")); },
         [](const std::string&) { return "eth_chainId: the answer has no result."; }},
        {"the answer to another call",
         [](HostileService::Connection& c) { c.send(ok(R"({"jsonrpc":"2.0","id":7,"result":"0x4"})")); },
         [](const std::string&) { return "eth_chainId: the answer carries the id 7, not 1."; }},
        {"a redirect loop",
         [](HostileService::Connection& c) {
             // The target is the path the client posts to in the first place, so each redirect
             // leads back to the same answer until the client gives up.
             c.send(HostileService::answer("307 Temporary Redirect", "", "Location: /platform\r\n"));
         },
         [](const std::string&) {
             return "eth_chainId: Too many redirects: the node redirected more than 10 times.";
         }},
        {"a redirect to a file",
         [](HostileService::Connection& c) {
             c.send(HostileService::answer("302 Found", "", "Location: file:///etc/passwd\r\n"));
         },
         [](const std::string&) {
             return "eth_chainId: The node redirected to an unsupported address file:///etc/passwd .";
         }},
    };
}

// Whatever the node does, a call ends within its deadline with one clear
// line, and never reads past the answer cap.
TEST(JsonRpcClientTest, EveryHostileAnswerEndsInTimeWithAOneLineError) {
    // Each round has its own server and client, so nothing carries over from one case to the next,
    // and each client's first call has the id 1 that the answers above use.
    for (const HostileNodeCase& c : hostileNodeCases()) {
        SCOPED_TRACE(c.name);
        HostileService node(c.behaviour);
        JsonRpcClient client(node.url(), testLimits());
        // Taken after the server and client are set up, so that only the call itself is timed.
        const auto started = std::chrono::steady_clock::now();
        try {
            client.call("eth_chainId", json::array());
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "the call succeeded";
        } catch (const JsonRpcError& error) {
            // Compares the whole text, not a part of it, which also proves that no line break or
            // unquoted remainder of the answer got through.
            EXPECT_EQ(error.what(), c.error(node.url()));
        }
        // Allows 3 + 5 = 8 seconds, the slack being for a slow machine. Without this check a call
        // that ended late with the right message would pass.
        EXPECT_LT(std::chrono::steady_clock::now() - started, kDeadline + std::chrono::seconds(5));
    }
}

// What the node sees: one JSON-RPC 2.0 POST per call, ids counting up, the
// body sent again after a redirect.
TEST(JsonRpcClientTest, PostsOneJsonRpcRequestPerCallAndReturnsItsResult) {
    // The handler and the test body share the list, so both take the lock. Mutex and list are
    // declared before the server because they must outlive the handler that refers to them.
    std::mutex mutex;
    std::vector<std::string> requests;
    HostileService node([&](HostileService::Connection& c) {
        const std::string& request = c.request();
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(request);
        }
        // rfind with position 0 tests for a prefix. The first address always redirects, so each
        // call takes two requests, and only the second one is parsed and answered.
        if (request.rfind("POST /platform ", 0) == 0) {
            c.send(HostileService::answer("307 Temporary Redirect", "", "Location: /moved\r\n"));
            return;
        }
        // The body starts after the blank line that ends the headers; the 4 skips the "\r\n\r\n"
        // itself.
        const json call = json::parse(request.substr(request.find("\r\n\r\n") + 4));
        // The null covers a result that is present but null, which must be returned to the caller
        // and not be mistaken for an answer without a result.
        const json result = call["method"] == "eth_chainId" ? json("0x4") : json(nullptr);
        c.send(ok(json{{"jsonrpc", "2.0"}, {"id", call["id"]}, {"result", result}}.dump()));
    });
    JsonRpcClient client(node.url(), testLimits());
    EXPECT_EQ(client.endpoint(), node.url());
    EXPECT_EQ(client.call("eth_chainId", json::array()), "0x4");
    EXPECT_EQ(client.call("eth_getBlockByNumber", json::array({"0x1", false})), nullptr);

    std::lock_guard<std::mutex> lock(mutex);
    // Two calls with two requests each make four. This has to be an ASSERT, because the loop below
    // would index past the two bodies if there were more.
    ASSERT_EQ(requests.size(), 4u);
    // The members appear in alphabetical order, as nlohmann::json writes them by default, not in
    // the order in which a request is usually shown.
    const std::vector<std::string> bodies = {
        R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId","params":[]})",
        R"({"id":2,"jsonrpc":"2.0","method":"eth_getBlockByNumber","params":["0x1",false]})"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        // Even indexes are first attempts and odd ones follow the redirect. Request 2 going to
        // /platform again shows that the second call does not remember where the first was sent.
        EXPECT_EQ(requests[i].rfind(i % 2 == 0 ? "POST /platform " : "POST /moved ", 0), 0u) << requests[i];
        EXPECT_NE(requests[i].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
        // Requests 0 and 1 map to body 0, requests 2 and 3 to body 1, so a redirect must repeat
        // the same body under the same id.
        EXPECT_EQ(requests[i].substr(requests[i].find("\r\n\r\n") + 4), bodies[i / 2]);
    }
}

// The constructor itself must throw, so a bad address shows up before any call is made. An address
// with host and port but no scheme is refused as well.
TEST(JsonRpcClientTest, RefusesAddressesThatAreNotHttp) {
    for (const std::string url : {"ftp://node:8545", "file:///etc/passwd", "127.0.0.1:8545", ""}) {
        SCOPED_TRACE(url);
        try {
            JsonRpcClient client(url);
            ADD_FAILURE() << "accepted";
        } catch (const JsonRpcError& error) {
            EXPECT_EQ(error.what(), "The node address " + url + " is not an http:// or https:// URL.");
        }
    }
}

// With both variables unset the defaults apply: 30 seconds and 4 MiB. The 7 set for the other
// deadline variable must not show up in the result.
TEST(JsonRpcClientTest, NodeLimitsComeFromTheirOwnVariables) {
    testsupport::EnvironmentVariable deadline(JsonRpcClient::kDeadlineVariable, std::nullopt);
    testsupport::EnvironmentVariable cap(JsonRpcClient::kMaxAnswerVariable, std::nullopt);
    // The console's variables are not the node's.
    testsupport::EnvironmentVariable serviceDeadline(TransferLimits::kDeadlineVariable, "7");
    TransferLimits limits = JsonRpcClient::limitsFromEnvironment();
    EXPECT_EQ(limits.deadline, std::chrono::seconds(30));
    EXPECT_EQ(limits.maxBodyBytes, std::size_t{4} << 20);

    // The environment is read on each call, so the new values take effect at once. The deadline
    // counts seconds and the cap counts MiB: "16" becomes 16 << 20 bytes.
    deadline.set("5");
    cap.set("16");
    limits = JsonRpcClient::limitsFromEnvironment();
    EXPECT_EQ(limits.deadline, std::chrono::seconds(5));
    EXPECT_EQ(limits.maxBodyBytes, std::size_t{16} << 20);

    // A number followed by a unit is refused as a whole instead of being read as 30.
    deadline.set("30s");
    try {
        JsonRpcClient::limitsFromEnvironment();
        ADD_FAILURE() << "accepted";
    } catch (const ProcessingException& error) {
        EXPECT_STREQ(
            error.what(),
            "The environment variable QUORVANTIS_NODE_DEADLINE must be a whole number of seconds from 1 "
            "to 86400, not '30s'.");
    }
}

}  // namespace
