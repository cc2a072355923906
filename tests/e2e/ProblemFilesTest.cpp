// One file that cannot be handled never stops a tree: the console names it,
// ends with status 1, and seals every other file; once the file is mended,
// the tree completes. Counted at the service: nothing is registered twice.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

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

// One way to spoil a file and the way back. make runs once all files are written, and mend must
// clear the fault completely, since the runs after it accept no error.
struct Problem {
    const char* name;
    std::string file;  // the problem file, relative to the vault
    std::function<void(const fs::path& vault)> make;
    std::string reason;  // part of the "Passed over" line
    std::function<void(const fs::path& vault)> mend;
};

// The name is fixed to the state file of p.txt, so this serves only cases whose file is p.txt.
void writeState(const fs::path& vault, const std::string& text) {
    writeFile(vault / ".p.txt.sealstate", text);
}
// With its state gone, p.txt is like a file never registered, and the next run starts it afresh.
void removeState(const fs::path& vault) { fs::remove(vault / ".p.txt.sealstate"); }

class ProblemFiles : public E2EFixture {};

TEST_F(ProblemFiles, TheOtherFilesAreSealedAndTheProblemFileIsNamed) {
    // One byte over the limit: a state file adds a leading dot and ".sealstate", 11 bytes, so 244
    // gives just 255 and 245 gives 256.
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
             // The hash is the true one of the content "problem" written below, so the unknown
             // bulk seal is the only thing wrong with this state.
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

    // These three are the "+ 3" in the counts below; a file added here changes them.
    const std::vector<std::string> good = {"letter.txt", "photos/pixels.bin", cjkName()};
    // One service runs through all cases and its count only grows, so each case measures from
    // where the last one ended.
    long registered = 0;
    for (const Problem& problem : problems) {
        SCOPED_TRACE(problem.name);
        fs::remove_all(vault());
        // The case's name is part of each good file's content, so its hash differs from those the
        // service has from earlier cases.
        writeFile(vault() / "letter.txt", "Dear reader, " + std::string(problem.name));
        writeFile(vault() / "photos" / "pixels.bin", std::string(70000, '\x7f') + problem.name);
        writeFile(vault() / cjkName(), std::string("a long name for ") + problem.name);
        writeFile(vault() / problem.file, "problem");
        problem.make(vault());
        const fs::path named = vault() / problem.file;

        const testsupport::RunResult first = sealOnce(true, true);
        // Status 1 wins over 2, although the good files were only just registered and their seals
        // are outstanding.
        EXPECT_EQ(first.exitStatus, 1) << first.err;
        const std::string passedOver = "Passed over " + named.string() + ": ";
        const size_t line = first.err.find(passedOver);
        // Fatal, because substr below throws when given npos as its start.
        ASSERT_NE(line, std::string::npos) << first.err;
        // Only the text from "Passed over" to the end of that line is searched, so a reason
        // printed elsewhere in the output does not count.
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
        // sealFiles may have taken many runs; an unchanged count shows that none of them
        // registered a good file again or let the problem file through.
        EXPECT_EQ(registeredHashes(), registered + 3);
        const testsupport::RunResult verified = verifyFiles(good);
        EXPECT_EQ(verified.exitStatus, 0) << verified.err;

        // Mended, the tree completes.
        problem.mend(vault());
        // sealUntilComplete fails on an error, so this also proves that the mending worked.
        sealUntilComplete();
        // The names are read from the vault again, because mending may have renamed the file, as
        // for the name that was too long.
        const testsupport::RunResult all = verifyFiles(sealableFiles());
        EXPECT_EQ(all.exitStatus, 0) << all.err;
        // Read anew and not computed, since the mended file has been registered too.
        registered = registeredHashes();
    }
}

// Runs programs without the capabilities that let root write where the
// permissions say no one may (through util-linux's setpriv), or as they are
// for another user.
struct WithoutOverride {
    std::vector<std::string> prefix;  // setpriv and its options; empty when not root

    testsupport::RunResult run(const fs::path& program, const std::vector<std::string>& args) const {
        if (prefix.empty()) return testsupport::runProgram(program, args);
        // The first element is the program to start; the rest are its options and must come before
        // the wrapped program and its arguments.
        std::vector<std::string> all(prefix.begin() + 1, prefix.end());
        all.push_back(program.string());
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::runProgram(prefix[0], all);
    }
};

// Three scans meet a folder they can read but not write, then one meets it writable. The service's
// count shows that a file is registered only when its state can be stored beside it.
TEST_F(ProblemFiles, AFolderThatCannotBeWrittenIsRegisteredOnlyOnceItCanBe) {
    writeFile(vault() / "letter.txt", "Dear reader,");
    for (const char* name : {"a.txt", "b.txt"}) writeFile(vault() / "locked" / name, name);
    const fs::path locked = vault() / "locked";
    // Mode 0555: the files inside can still be listed and read, so creating the state file is the
    // step that fails.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    WithoutOverride unprivileged;
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "Running as root, which writes into any folder, and util-linux's setpriv, which "
                            "would drop that override, is not installed.";
        // Both sets must lose the capabilities, because a program executed by root gains whatever
        // is in either its inheritable or its bounding set.
        unprivileged.prefix = {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                               "--bounding-set=-dac_override,-dac_read_search"};
    }
    // Tries the real thing instead of trusting the options. A touch that fails leaves no file, so
    // the folder still holds two entries for the count below.
    if (unprivileged.run("/usr/bin/touch", {(locked / "probe").string()}).exitStatus == 0)
        GTEST_SKIP()
            << "This process writes into a folder of mode 0555 anyway (its capabilities could not be "
               "dropped).";

    std::vector<std::string> args = serviceOptions();
    args.insert(args.end(), {"--sealDirectory", vault().string(), "--reportScanResult"});
    // Repeated because a fault could add up: registering before the state file is created would
    // raise the count from 1 to 3 in the first scan.
    for (int scan = 1; scan <= 3; ++scan) {
        SCOPED_TRACE("scan " + std::to_string(scan));
        const testsupport::RunResult result = unprivileged.run(testsupport::binPath("quorvantis-cli"), args);
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        for (const char* name : {"a.txt", "b.txt"}) {
            const std::string file = (locked / name).string();
            EXPECT_NE(result.err.find("Passed over " + file + ": The state file of \"" + file +
                                      "\" cannot be created in its folder: Permission denied."),
                      std::string::npos)
                << result.err;
        }
        EXPECT_EQ(registeredHashes(), 1) << "the letter alone";
    }
    // The two entries are a.txt and b.txt; a temporary or state file would make it more.
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 2)
        << "nothing left behind";

    // add keeps the other bits, giving 0755; the default would replace them all and leave 0200.
    fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
    const testsupport::RunResult writable = unprivileged.run(testsupport::binPath("quorvantis-cli"), args);
    // Nothing is passed over any more, but the two new registrations still wait for their seals,
    // hence 2 and not 0.
    EXPECT_EQ(writable.exitStatus, 2) << writable.err;
    // The letter from before plus a.txt and b.txt.
    EXPECT_EQ(registeredHashes(), 3);
    sealUntilComplete();
    EXPECT_EQ(registeredHashes(), 3) << "registered once";
    const testsupport::RunResult verified = verifyFiles(sealableFiles());
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
}

}  // namespace
