/*
 * Checks parseFormBody with two tables: well-formed bodies must decode to the expected names and
 * values, malformed ones must throw FormBodyError.
 */
#include <gtest/gtest.h>

#include "sealserver/FormBody.h"

using sealserver::FormBodyError;
using sealserver::FormParams;
using sealserver::parseFormBody;

TEST(FormBody, DecodesEscapesAndBlanks) {
    // Splitting comes before decoding: in "k%3D=v%3Dw" only the bare '=' separates, giving "k="
    // and "v=w".
    const struct {
        const char* body;
        FormParams expected;
    } cases[] = {
        {"", {}},
        {"hashes=aa%2Cbb&mode=bulkSeal", {{"hashes", "aa,bb"}, {"mode", "bulkSeal"}}},
        {"a=x+y%20z&b=", {{"a", "x y z"}, {"b", ""}}},
        {"flag&&c=%2f%2F", {{"flag", ""}, {"c", "//"}}},
        {"k%3D=v%3Dw", {{"k=", "v=w"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFormBody(c.body), c.expected) << c.body;
}

TEST(FormBody, RejectsBadEscapesAndRepeatedNames) {
    for (const char* body : {"a=%", "a=%4", "a=%zz", "a=1&a=2", "%G0=1"})
        EXPECT_THROW(parseFormBody(body), FormBodyError) << body;
}
