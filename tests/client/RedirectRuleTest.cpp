#include <gtest/gtest.h>

#include "client/HttpTransfer.h"

namespace {

// The credential header goes along with every redirected request: a redirect
// may only lead to http(s), and never from https down to plain http, however
// the schemes are spelt.
TEST(RedirectRuleTest, SchemePairs) {
    const std::string unsupported = "The service redirected to an unsupported address ";
    const std::string downgrade = "The service redirected from a secure to an insecure address ";
    const struct {
        std::string from, target, error;  // empty error: followed
    } cases[] = {
        {"http://a/x", "http://b/y", ""},
        {"http://a/x", "https://b/y", ""},
        {"https://a/x", "https://b/y", ""},
        {"HTTPS://a/x", "HtTpS://b/y", ""},
        {"hTTp://a/x", "HTTP://b/y", ""},
        {"https://a/x", "http://b/y", downgrade + "http://b/y ."},
        {"HTTPS://a/x", "http://b/y", downgrade + "http://b/y ."},
        {"https://a/x", "HTTP://b/y", downgrade + "HTTP://b/y ."},
        {"HtTpS://a/x", "hTtP://b/y", downgrade + "hTtP://b/y ."},
        {"http://a/x", "file:///etc/passwd", unsupported + "file:///etc/passwd ."},
        {"https://a/x", "ftp://b/y", unsupported + "ftp://b/y ."},
        {"http://a/x", "httpx://b/y", unsupported + "httpx://b/y ."},
        {"http://a/x", "https:/b", unsupported + "https:/b ."},
        {"http://a/x", "", unsupported + " ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.target);
        std::string error;
        try {
            HttpTransfer::checkRedirectTarget(c.from, c.target, "service");
        } catch (const ProcessingException& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
