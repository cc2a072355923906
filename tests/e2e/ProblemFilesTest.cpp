// One file that cannot be handled never stops a tree: the console names it,
// ends with status 1, and seals every other file; once the file is mended,
// the tree completes. Counted at the service: nothing is registered twice.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "E2EFixture.h"
#include "core/Util.h"

namespace fs = std::filesystem;
using testsupport::writeFile;

namespace {

// 72 CJK characters of three bytes each: a name of 216 bytes, whose
// temporary companions once passed the limit of 255.
std::string cjkName() {
    std::string name;
    for (int i = 0; i < 72; ++i) name += "\xe5\xb0\x81";  // U+5C01
    return name;
}

struct Problem {
    const char* name;
    std::string file;  // the problem file, relative to the vault
    std::function<void(const fs::path& vault)> make;
    std::string reason;  // part of the "Passed over" line
    std::function<void(const fs::path& vault)> mend;
};

void writeState(const fs::path& vault, const std::string& text) {
    writeFile(vault / ".p.txt.sealstate", text);
}
void removeState(const fs::path& vault) { fs::remove(vault / ".p.txt.sealstate"); }

class ProblemFiles : public E2EFixture {};

TEST_F(ProblemFiles, TheOtherFilesAreSealedAndTheProblemFileIsNamed) {
    const std::string tooLong(245, 'n');
    std::vector<Problem> problems = {
        {"state file that is not JSON", "p.txt", [](const fs::path& v) { writeState(v, "{\"version\":1,"); },
         "is not valid JSON", removeState},
        {"state file of another version", "p.txt",
         [](const fs::path& v) { writeState(v, R"({"hash":"","version":2})"); },
         "Unsupported seal file version.", removeState},
        {"state file nested 150,000 levels deep", "p.txt",
         [](const fs::path& v) { writeState(v, std::string(150000, '[')); },
         "nested more than 512 levels deep", removeState},
        {"state file of 8 MiB", "p.txt",
         [](const fs::path& v) { writeState(v, "{" + std::string(8 << 20, ' ') + "}"); }, "larger than 4 MiB",
         removeState},
        {"state file naming a bulk seal the service does not know", "p.txt",
         [](const fs::path& v) {
             writeState(v, R"({"bulkSealId":"b999999","hash":")" + testsupport::sha256HexOf("problem") +
                               R"(","retrievalId":"b999999.1","version":1})");
         },
         "does not know the bulk seal b999999", removeState},
        {"name too long for its state file", "sub/" + tooLong, [](const fs::path&) {},
         "only names of up to 244 bytes can be sealed",
         [tooLong](const fs::path& v) { fs::rename(v / "sub" / tooLong, v / "sub" / "shorter"); }},
    };
    // Root reads everything: unreadable files exist only for other users.
    if (::geteuid() != 0) {
        problems.push_back({"unreadable file", "p.txt",
                            [](const fs::path& v) { fs::permissions(v / "p.txt", fs::perms::none); },
                            "Permission denied",
                            [](const fs::path& v) { fs::permissions(v / "p.txt", fs::perms::owner_all); }});
        problems.push_back({"unreadable folder", "locked",
                            [](const fs::path& v) {
                                writeFile(v / "locked" / "inside.txt", "inside");
                                fs::permissions(v / "locked", fs::perms::none);
                            },
                            "Cannot open the directory",
                            [](const fs::path& v) { fs::permissions(v / "locked", fs::perms::owner_all); }});
    }

    const std::vector<std::string> good = {"letter.txt", "photos/pixels.bin", cjkName()};
    long registered = 0;
    for (const Problem& problem : problems) {
        SCOPED_TRACE(problem.name);
        fs::remove_all(vault());
        writeFile(vault() / "letter.txt", "Dear reader, " + std::string(problem.name));
        writeFile(vault() / "photos" / "pixels.bin", std::string(70000, '\x7f') + problem.name);
        writeFile(vault() / cjkName(), std::string("a long name for ") + problem.name);
        writeFile(vault() / problem.file, "problem");
        problem.make(vault());
        const fs::path named = vault() / problem.file;

        const testsupport::RunResult first = sealOnce(true, true);
        EXPECT_EQ(first.exitStatus, 1) << first.err;
        const std::string passedOver = "Passed over " + named.string() + ": ";
        const size_t line = first.err.find(passedOver);
        ASSERT_NE(line, std::string::npos) << first.err;
        EXPECT_NE(first.err.substr(line, first.err.find('\n', line) - line).find(problem.reason),
                  std::string::npos)
            << first.err;
        EXPECT_NE(first.err.find("Error: The scan passed over 1 file it could not handle: \"" +
                                 named.string() + "\".\n"),
                  std::string::npos)
            << first.err;
        EXPECT_NE(first.out.find("Number of files scanned="), std::string::npos) << "the summary still shows";
        EXPECT_EQ(registeredHashes(), registered + 3) << "the good files, registered once";

        // Later runs still end with 1 and seal the others, registering nothing again.
        sealFiles(good, 1);
        EXPECT_EQ(registeredHashes(), registered + 3);
        const testsupport::RunResult verified = verifyFiles(good);
        EXPECT_EQ(verified.exitStatus, 0) << verified.err;

        // Mended, the tree completes.
        problem.mend(vault());
        sealUntilComplete();
        const testsupport::RunResult all = verifyFiles(sealableFiles());
        EXPECT_EQ(all.exitStatus, 0) << all.err;
        registered = registeredHashes();
    }
}

}  // namespace
