// A file name can hold a line break, a carriage return, terminal escapes or
// a right-to-left override. Every human list of the programs shows each file
// on one line of its own, with such characters escaped, so that no name can
// print a line that looks like another file's verdict; JSON keeps the names.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "E2EFixture.h"
#include "engine/CompanionFiles.h"

namespace fs = std::filesystem;
using testsupport::runProgram;
using testsupport::writeFile;

namespace {

using CraftedNames = E2EFixture;

struct Crafted {
    std::string name;           // in the vault
    std::string shown;          // as human lines show it
    std::string jsonName = {};  // as JSON holds it, when not the name itself
};

const std::vector<Crafted>& craftedNames() {
    static const std::vector<Crafted> names = {
        {"plain.txt", "plain.txt"},
        {"a\nb.txt: sealed", "a\\nb.txt: sealed"},
        {"over\rwritten.txt", "over\\rwritten.txt"},
        {"tab\there.txt", "tab\\there.txt"},
        {"\x1b[32mgreen.txt", "\\x1b[32mgreen.txt"},
        {"invoice\xe2\x80\xaetxt.exe", "invoice\\u202etxt.exe"},
        {"back\\slash.txt", "back\\\\slash.txt"},
        // JSON cannot hold a byte that is no UTF-8: it is replaced there.
        {"bad\xff"
         "byte.txt",
         "bad\\xffbyte.txt",
         "bad\xef\xbf\xbd"
         "byte.txt"},
    };
    return names;
}

std::vector<std::string> sortedLines(const std::string& text) {
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "unterminated: " << text;
    std::vector<std::string> lines = testsupport::linesOf(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The human lines every file must get: `prefix` + shown name + `suffix`.
std::vector<std::string> expectedLines(const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> lines;
    for (const Crafted& crafted : craftedNames()) lines.push_back(prefix + crafted.shown + suffix);
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

TEST_F(CraftedNames, EveryHumanListShowsOneLinePerFileAndJsonKeepsTheNames) {
    std::vector<std::string> names;
    for (const Crafted& crafted : craftedNames()) {
        writeFile(vault() / crafted.name, "content of " + crafted.name);
        names.push_back(crafted.name);
    }
    sealUntilComplete();
    const std::string root = vault().string();

    // The tree report, of the checker and of `quorvantis status`.
    const auto report = runProgram(testsupport::binPath("quorvantis-sealcheck"), {root});
    EXPECT_EQ(report.exitStatus, 0) << report.err;
    std::vector<std::string> expected = expectedLines(root + "/", ": sealed");
    expected.push_back(root + ": 8 files: 8 sealed, 0 pending, 0 unsealed, 0 changed, 0 seal malformed");
    EXPECT_EQ(sortedLines(report.out), expected) << report.out;
    const auto status = quorvantis({"status", root});
    EXPECT_EQ(sortedLines(status.out), expected) << status.out;

    const auto json = quorvantis({"status", "--json", root});
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    std::vector<std::string> jsonFiles, expectedFiles;
    for (const nlohmann::json& record : jsonLines(json.out))
        if (record.contains("file")) jsonFiles.push_back(record["file"]);
    for (const Crafted& crafted : craftedNames())
        expectedFiles.push_back(root + "/" + (crafted.jsonName.empty() ? crafted.name : crafted.jsonName));
    std::sort(jsonFiles.begin(), jsonFiles.end());
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(jsonFiles, expectedFiles);

    // `quorvantis verify`: a line per file.
    std::vector<std::string> verifyArgs = {"verify"};
    verifyArgs.insert(verifyArgs.end(), names.begin(), names.end());
    const auto verified = quorvantis(verifyArgs, vault());
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
    EXPECT_EQ(sortedLines(verified.out), expectedLines("", ": verified"));

    // The files that failed, as quorvantis-sealdir lists them.
    writeFile(vault() / "a\nb.txt: sealed", "edited");
    writeFile(vault() / "invoice\xe2\x80\xaetxt.exe", "edited");
    const auto failed = verifyFiles(names);
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_EQ(sortedLines(failed.err),
              (std::vector<std::string>{"Error: Not all files could be verified.",
                                        "a\\nb.txt: sealed: it has changed since it was sealed.",
                                        "invoice\\u202etxt.exe: it has changed since it was sealed."}));

    // A file passed over, in the console's and the command's lists.
    const std::string problem = "new\nfile.txt: sealed";
    writeFile(vault() / problem, "new");
    writeFile(CompanionFiles::stateFileOf(vault() / problem), "{");
    const std::string shownProblem = root + "/new\\nfile.txt: sealed";
    for (const bool command : {false, true}) {
        SCOPED_TRACE(command ? "quorvantis seal" : "quorvantis-cli");
        const auto scan = command ? quorvantis({"seal", root}) : sealOnce();
        EXPECT_EQ(scan.exitStatus, 1) << scan.err;
        const std::vector<std::string> lines = sortedLines(scan.err);
        const std::string passedOver = command ? "passed over " : "Passed over ";
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(passedOver);
        });
        ASSERT_NE(found, lines.end()) << scan.err;
        EXPECT_TRUE(found->starts_with(passedOver + shownProblem + ": The state file " + root +
                                       "/.new\\nfile.txt: sealed.sealstate "))
            << *found;
        for (const std::string& line : lines) EXPECT_FALSE(line.starts_with("file.txt")) << scan.err;
        EXPECT_NE(scan.err.find("it could not handle: \"" + shownProblem + "\"."), std::string::npos)
            << scan.err;
    }
}
