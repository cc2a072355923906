/*
 * Checks how file names are made fit for one line of a report, by printableName without quotes and
 * by quotedName within double quotes. The table in craftedNames() serves two tests: one compares
 * each name with its expected form, the other makes sure that different names never end up looking
 * alike and that no control byte gets through. The last test covers the quoted form, where the
 * double quote has to be escaped as well.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/PrintableName.h"

namespace {

using namespace std::string_literals;

// A name as raw bytes and the text expected for it; the description appears only in failure
// messages.
struct Case {
    const char* what;
    std::string name;
    std::string shown;
};

// Crafted names and how a human report must show them: on one line, with
// nothing a terminal would act on.
const std::vector<Case>& craftedNames() {
    static const std::vector<Case> cases = {
        {"an ordinary name", "report 2024.pdf", "report 2024.pdf"},
        {"UTF-8 letters and symbols",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x93\x84.txt",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x93\x84.txt"},
        {"a newline and a fake verdict", "a\nb.txt: sealed", "a\\nb.txt: sealed"},
        {"a carriage return over the line", "evil\rgood.txt: sealed", "evil\\rgood.txt: sealed"},
        {"a tab", "a\tb", "a\\tb"},
        {"ESC colour codes", "\x1b[32mOK\x1b[0m", "\\x1b[32mOK\\x1b[0m"},
        {"NUL, BEL and the last C0 control", "a\0b\ac\x1f"s, "a\\x00b\\x07c\\x1f"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"a C1 control (CSI)",
         "a\xc2\x9b"
         "31m",
         "a\\u009b31m"},
        {"right-to-left override", "invoice\xe2\x80\xaetxt.exe", "invoice\\u202etxt.exe"},
        {"embeddings and the pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\u202a\\u202b\\u202c\\u202d"},
        {"isolates", "\xe2\x81\xa6x\xe2\x81\xa7y\xe2\x81\xa8z\xe2\x81\xa9",
         "\\u2066x\\u2067y\\u2068z\\u2069"},
        {"directional marks",
         "\xe2\x80\x8e"
         "a\xe2\x80\x8f\xd8\x9c",
         "\\u200ea\\u200f\\u061c"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"bytes that are no UTF-8",
         "a\xff\xfe"
         "b",
         "a\\xff\\xfeb"},
        {"a stray continuation byte",
         "\x80"
         "x",
         "\\x80x"},
        {"a cut sequence at the end", "a\xe2\x82", "a\\xe2\\x82"},
        {"a cut sequence before ASCII", "\xe2\x82x", "\\xe2\\x82x"},
        {"an overlong slash",
         "a\xc0\xaf"
         "b",
         "a\\xc0\\xafb"},
        {"an overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"an encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a backslash", "C:\\dir\\file", "C:\\\\dir\\\\file"},
        {"an escape written out", "a\\nb.txt: sealed", "a\\\\nb.txt: sealed"},
        {"a double quote stays bare", "say \"hi\"", "say \"hi\""},
    };
    // The static table is built on the first call and lives on, so the returned reference stays
    // valid.
    return cases;
}

TEST(PrintableNameTest, CraftedNamesAreShownAsVisibleEscapes) {
    for (const Case& c : craftedNames()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printableName(c.name), c.shown);
    }
}

// What is shown must name the file it stands for: no two of the crafted
// names (nor the escapes they are shown as, taken as names) look alike.
TEST(PrintableNameTest, DifferentNamesAreShownDifferently) {
    std::set<std::string> names;
    for (const Case& c : craftedNames()) {
        names.insert(c.name);
        // A newline is shown as a backslash and an n, and a file may really bear that text as its
        // name. It must then come out with a doubled backslash, or the two could not be told
        // apart.
        names.insert(c.shown);
    }
    // The names went through a set first, so one that is shown unchanged counts once and a
    // repeated text here means a real clash.
    std::set<std::string> shown;
    for (const std::string& name : names) {
        const std::string text = printableName(name);
        EXPECT_TRUE(shown.insert(text).second) << "shown twice: " << text;
        for (const char c : text) {
            // Where char is signed, the bytes of UTF-8 letters are negative and would fail the
            // comparison with 0x20 without this cast.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "a control byte in " << text;
        }
    }
}

TEST(PrintableNameTest, QuotedFormEscapesQuotesAndBackslashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain.txt", "\"plain.txt\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"a\"\nb", "\"a\\\"\\nb\""},
        {"", "\"\""},
    };
    // The name say "hi" keeps its quotes bare in printableName but has them escaped here, where a
    // bare one would look like the end of the name. An empty name still shows as two quotes.
    for (const auto& [name, quoted] : cases) EXPECT_EQ(quotedName(name), quoted) << name;
}

}  // namespace
