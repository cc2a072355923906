/*
 * Drives HttpRequestReader directly with byte strings, without a socket. feed() hands the input
 * over in pieces of a chosen size until the reader completes or refuses a request, and returns
 * what it saw as an Outcome. The tables run each input in several piece sizes, because the result
 * must not depend on where the bytes happen to be split. The last test works on a reader of its
 * own to follow a discarded body and the request after it.
 */
#include <gtest/gtest.h>

#include "sealserver/http/HttpRequestReader.h"

using sealserver::HttpRequest;
using sealserver::HttpRequestLimits;
using sealserver::HttpRequestReader;
using State = HttpRequestReader::State;

namespace {

// What feed() saw when it stopped. The status is set just for a refusal and the request just for a
// complete one; otherwise they keep their defaults.
struct Outcome {
    State state = State::Head;
    int status = 0;  // of a refusal
    size_t taken = 0;
    HttpRequest request;
};

// Feeds `input` in pieces of `piece` bytes (0: all at once), as a socket might
// deliver it, until the reader stops taking bytes.
Outcome feed(const std::string& input, size_t piece, HttpRequestLimits limits = {}) {
    HttpRequestReader reader(limits);
    Outcome outcome;
    // Ends as well when the input runs out, which leaves the state at Head or Body for an
    // unfinished request.
    while (outcome.taken < input.size() && (reader.state() == State::Head || reader.state() == State::Body)) {
        const size_t size =
            piece == 0 ? input.size() - outcome.taken : std::min(piece, input.size() - outcome.taken);
        const size_t taken = reader.consume(std::string_view(input).substr(outcome.taken, size));
        outcome.taken += taken;
        if (taken < size) break;  // the rest belongs to a following request
    }
    outcome.state = reader.state();
    if (outcome.state == State::Refused) outcome.status = reader.refusal().status;
    // take() moves on from the finished request, so the state is read before it.
    if (outcome.state == State::Complete) outcome.request = reader.take();
    return outcome;
}

const std::string kNext = "GET /next HTTP/1.1\r\n\r\n";

}  // namespace

TEST(HttpRequestReader, ReadsRequestsHoweverTheBytesArrive) {
    // The chunked row joins chunks of 5 and 1 bytes into "hello!". It also carries a chunk
    // extension and a trailer field, neither of which may show up in the body, though both count
    // as bytes taken.
    const struct {
        const char* what;
        std::string input;
        std::string path;
        std::string body;
    } cases[] = {
        {"no body", "GET /a/b?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", "/a/b", ""},
        {"length", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "/p", "hello"},
        {"bare line feeds", "POST /p HTTP/1.0\nContent-Length: 2\n\nok", "/p", "ok"},
        {"blank line before", "\r\nGET / HTTP/1.1\r\n\r\n", "/", ""},
        {"absolute target", "GET http://host:1/x/y HTTP/1.1\r\n\r\n", "/x/y", ""},
        {"chunked",
         "POST /c HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n5;ext=1\r\nhello\r\n1\r\n!\r\n0\r\nX-T: "
         "1\r\n\r\n",
         "/c", "hello!"},
    };
    for (const auto& c : cases) {
        // Pieces of one byte put a break at every possible place, including between a carriage
        // return and its line feed.
        for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
            // A second request right behind the first must be left alone.
            const auto outcome = feed(c.input + kNext, piece);
            ASSERT_EQ(outcome.state, State::Complete) << c.what << " in pieces of " << piece;
            // Exactly the first request may be consumed: one byte more would damage the one behind
            // it.
            EXPECT_EQ(outcome.taken, c.input.size()) << c.what << " in pieces of " << piece;
            EXPECT_EQ(outcome.request.path, c.path) << c.what;
            EXPECT_EQ(outcome.request.body, c.body) << c.what;
        }
    }
    // Blanks around a value are dropped but the one inside "a b" stays, and the field is found
    // under a name in other case.
    const auto headers =
        feed("POST /p HTTP/1.1\r\nX-ApiKey:  a b \r\nExpect: 100-continue\r\nConnection: close\r\n\r\n", 0);
    EXPECT_EQ(headers.request.header("x-apikey"), "a b");
    EXPECT_TRUE(headers.request.expectsContinue());
    EXPECT_FALSE(headers.request.keepAlive());
    // Without a Connection field the version decides: 1.1 keeps the connection open, 1.0 does not.
    EXPECT_TRUE(feed("GET / HTTP/1.1\r\n\r\n", 0).request.keepAlive());
    EXPECT_FALSE(feed("GET / HTTP/1.0\r\n\r\n", 0).request.keepAlive());
}

TEST(HttpRequestReader, RefusesAmbiguousOrOversizedFraming) {
    // Limits this low let short inputs cross them: a length of 11 against 10, two chunks of 6
    // making 12, five fields against 4, and 300 letters against a head of 256 bytes.
    HttpRequestLimits limits;
    limits.maxHeadBytes = 256;
    limits.maxHeaderFields = 4;
    limits.maxBodyBytes = 10;
    const std::string post = "POST /p HTTP/1.1\r\n";
    // Contradictory framing must be refused in either order of the fields, since two readers could
    // disagree on where such a request ends. Wrong syntax expects 400, a body too large 413 and a
    // head too large 431.
    const struct {
        const char* what;
        std::string input;
        int status;
    } cases[] = {
        {"length and chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"chunked and length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc", 400},
        {"two different lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"signed length", post + "Content-Length: +3\r\n\r\nabc", 400},
        {"other coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400},
        {"chunked in HTTP/1.0", "POST /p HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"blank before colon", post + "Content-Length : 3\r\n\r\nabc", 400},
        {"folded field", post + "X-A: 1\r\n  continued\r\n\r\n", 400},
        {"carriage return inside a field", post + "X-A: 1\r2\r\n\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"target without slash", "GET x HTTP/1.1\r\n\r\n", 400},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 400},
        {"body over the limit", post + "Content-Length: 11\r\n\r\n", 413},
        {"chunks over the limit", post + "Transfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n6\r\n", 413},
        {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"chunk longer than said", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 400},
        {"head too long", "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n", 431},
        {"head never ends", "GET / HTTP/1.1\r\nX-A: " + std::string(300, 'a'), 431},
        {"too many fields", post + "A: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        for (const size_t piece : {size_t{0}, size_t{1}}) {
            const auto outcome = feed(c.input, piece, limits);
            EXPECT_EQ(outcome.state, State::Refused) << c.what << " in pieces of " << piece;
            EXPECT_EQ(outcome.status, c.status) << c.what << " in pieces of " << piece;
        }
    }
}

TEST(HttpRequestReader, ADiscardedBodyIsReadToItsEndButNotKept) {
    HttpRequestReader reader;
    const std::string input = "POST /p HTTP/1.1\r\nContent-Length: 6\r\n\r\n";
    EXPECT_EQ(reader.consume(input), input.size());
    EXPECT_EQ(reader.state(), State::Body);
    // Called after the head is complete and before any body byte has been fed.
    reader.discardBody();
    // Takes the six bytes announced by Content-Length and stops there, although more input was
    // offered. Dropped bytes still have to be counted, or the next request would be read from the
    // wrong place.
    EXPECT_EQ(reader.consume("abcdef" + kNext), 6u);
    ASSERT_EQ(reader.state(), State::Complete);
    EXPECT_EQ(reader.take().body, "");
    // After take() the same reader starts on a new request.
    EXPECT_EQ(reader.consume(kNext), kNext.size());
    EXPECT_EQ(reader.take().path, "/next");
}
