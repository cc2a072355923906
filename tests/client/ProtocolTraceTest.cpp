/*
 * Checks that ProtocolTrace::redactCredential hides the value of the X-ApiKey header, however the
 * name is spelt, and leaves other text alone. The value is replaced up to the end of the line, so
 * the closing bracket of an HTTP/2 info line goes with it.
 */
#include <gtest/gtest.h>

#include "client/ProtocolTrace.h"

namespace {

TEST(ProtocolTraceTest, RedactsTheCredentialHeaderOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"X-ApiKey: key cred\r\n", "X-ApiKey: [hidden]\r\n"},
        {"x-apikey:key cred\n", "x-apikey: [hidden]\n"},
        {"X-APIKEY: key cred", "X-APIKEY: [hidden]"},
        {"POST /p HTTP/1.1\r\nHost: h\r\nX-ApiKey: k c\r\nAccept: */*\r\n\r\n",
         "POST /p HTTP/1.1\r\nHost: h\r\nX-ApiKey: [hidden]\r\nAccept: */*\r\n\r\n"},
        // HTTP/2 reports request headers inside info lines.
        {"[HTTP/2] [1] [x-apikey: k c]\n", "[HTTP/2] [1] [x-apikey: [hidden]\n"},
        {"Host: x-apikey.example\r\n", "Host: x-apikey.example\r\n"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(ProtocolTrace::redactCredential(input), expected);
    }
}

}  // namespace
