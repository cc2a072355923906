/*
 * Checks that the seal verifier turns a bulk seal and a list of member hashes into a JSON array of
 * individual seals. Most tests run twice, once by calling run_main in this process and once by
 * starting the built program, and look only at the exit status, the error text and the files left
 * behind. The fixture builds a bulk seal with its Merkle tree and writes the inputs to a scratch
 * directory. Two further tests call the library's C entry points with unusual pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "core/Util.h"
#include "sealformat/Seal.h"
#include "support/ForkedRun.h"
#include "support/TestSupport.h"
#include "verifier/SealVerifierApi.h"

using namespace sealformat;
using nlohmann::json;
using testsupport::ScratchDir;

namespace {

// Passed as argv[0] when run_main is called directly; the started program gets its name from the
// system.
const char* const kProgram = "./com.quorvantis.vs.test.SealVerifier.exe";

// Hashes the bytes of the text without a terminating zero.
Digest digestOf(const std::string& text) {
    return sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The test parameter: which way the verifier is reached. Both ways must meet the same
// expectations.
enum class Runner { Library, Executable };

// GoogleTest finds this function by its name and argument type and uses it to print the parameter
// in messages.
void PrintTo(Runner runner, std::ostream* out) {
    *out << (runner == Runner::Library ? "run_main" : "program");
}

// What the two ways have in common: the exit status and whatever was written to standard error.
struct Outcome {
    int status;
    std::string err;
};

// Runs the verifier with args, which do not include the program name, and hides from the tests
// which way was taken.
Outcome runVerifier(Runner runner, const std::vector<std::string>& args) {
    if (runner == Runner::Executable) {
        testsupport::RunResult r =
            testsupport::runProgram(testsupport::binPath("quorvantis-sealverifier"), args);
        return {r.exitStatus, r.err};
    }
    // argv points into these strings, so it is filled only once store is complete: adding a string
    // later could move them and leave the pointers dangling.
    std::vector<std::string> store{kProgram};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    // run_main writes to this process's own standard error, so it is captured around the call. The
    // status is stored first, so the captured text is fetched after run_main has returned.
    testing::internal::CaptureStderr();
    const int status = run_main(static_cast<int>(argv.size()), argv.data());
    return {status, testing::internal::GetCapturedStderr()};
}

// A bulk seal over seven members, anchored on two chains, written to files.
class SealVerifierApiTest : public testing::TestWithParam<Runner> {
protected:
    SealVerifierApiTest() {
        // Seven is not a power of two, so the tree cannot be perfectly balanced and the members'
        // paths to the root need not look alike.
        for (int i = 0; i < 7; ++i) members.push_back(digestOf("file " + std::to_string(i)));
        tree = std::make_unique<MerkleTree>(members);
        // Members, tree and anchor seal belong together; the bad-input cases break this agreement
        // in one place at a time.
        bulkSeal = makeBulkSeal("bulk.42", members, anchorSealFor(tree->root()));
    }

    // Takes the root as an argument so that a test can also anchor a wrong one. The step list
    // between the root and each anchor is empty, as the root itself is anchored.
    static json anchorSealFor(const Digest& root) {
        return makeIndividualSeal({{root, {}, Anchor{"Bitcoin", "main", "tx1", 1700000000000ull}},
                                   {root, {}, Anchor{"Ethereum", "1", "0xtx2", 1700000001000ull}}});
    }

    // Keeps the order and any repetition of the indexes: {2, 1} gives the hash of member 2, a
    // comma, and the hash of member 1.
    std::string hashesOf(const std::vector<size_t>& indexes) const {
        std::list<std::string> hex;
        for (size_t i : indexes) hex.push_back(toHex(members[i]));
        return Util::join(hex, ",");
    }

    // The client's argument order; @-files for hashes and bulk seal.
    std::vector<std::string> clientArgs(const std::string& hashes, const std::string& bulk) const {
        // Both files are rewritten on each call, so the returned arguments refer to the inputs of
        // the latest call only.
        testsupport::writeFile(hashesFile, hashes);
        testsupport::writeFile(bulkFile, bulk);
        return {"--result", result.string(), "--getIndividualSeals", "@" + hashesFile.string(),
                "@" + bulkFile.string()};
    }

    // Only the input files may be left in the scratch directory.
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> stray;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::filesystem::path& p = entry.path();
            // The result is left out here because some tests expect it and others check separately
            // that it is missing.
            if (p != hashesFile && p != bulkFile && p != result) stray.push_back(p.filename().string());
        }
        return stray;
    }

    // Declared first because the paths below are built from it when the fixture is made.
    ScratchDir dir;
    std::filesystem::path hashesFile = dir / "hashes.hsh";
    std::filesystem::path bulkFile = dir / "bulk.sl";
    std::filesystem::path result = dir / "result.qvs";
    std::vector<Digest> members;
    std::unique_ptr<MerkleTree> tree;
    json bulkSeal;
};

}  // namespace

TEST_P(SealVerifierApiTest, DerivesOneSealPerHashInTheGivenOrder) {
    // Out of order and with member 0 twice: the answer must have five seals in just this order,
    // neither sorted nor merged.
    const std::vector<size_t> wanted = {5, 0, 3, 6, 0};
    const Outcome outcome = runVerifier(GetParam(), clientArgs(hashesOf(wanted), bulkSeal.dump()));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");

    const std::string text = Util::readFileAsText(result);
    const json seals = json::parse(text);
    // dump() without an argument adds no spaces or line breaks, so equality shows that the file
    // holds the compact form and nothing after it.
    EXPECT_EQ(text, seals.dump());  // compact
    ASSERT_TRUE(seals.is_array());
    ASSERT_EQ(seals.size(), wanted.size());
    const ParsedBulkSeal bulk = parseBulkSeal(bulkSeal);
    for (size_t k = 0; k < wanted.size(); ++k) {
        // The expected seal is derived directly with the library, then its two ends are checked on
        // their own: each proof starts at the member's hash and ends at the root.
        EXPECT_EQ(seals[k], deriveIndividualSeal(bulk, *tree, wanted[k])) << "seal " << k;
        EXPECT_EQ(seals[k]["isComplete"], true);
        for (const ParsedProof& proof : parseIndividualSeal(seals[k])) {
            EXPECT_EQ(proof.docHash, members[wanted[k]]);
            EXPECT_EQ(proof.anchoredValue, tree->root());
        }
    }
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

TEST_P(SealVerifierApiTest, AcceptsHandMadeInputs) {
    // Options in the other order, literal arguments, upper-case hex and a final newline.
    std::string hashes = hashesOf({2, 1});
    // Only the hex letters change; digits and commas stay as they are.
    std::transform(hashes.begin(), hashes.end(), hashes.begin(), ::toupper);
    const Outcome outcome = runVerifier(
        GetParam(), {"--getIndividualSeals", hashes + "\n", bulkSeal.dump(2), "--result", result.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const json seals = json::parse(Util::readFileAsText(result));
    ASSERT_EQ(seals.size(), 2u);
    // The hash comes back as toHex writes it, whatever case was used in the argument.
    EXPECT_EQ(seals[0]["docHash"], toHex(members[2]));
    EXPECT_EQ(seals[1]["docHash"], toHex(members[1]));

    // No hashes at all: an empty answer.
    ASSERT_EQ(runVerifier(GetParam(), clientArgs("", bulkSeal.dump())).status, 0);
    // The empty array replaces the two seals of the run before, so an empty request still writes a
    // result.
    EXPECT_EQ(Util::readFileAsText(result), "[]");
}

TEST_P(SealVerifierApiTest, ReplacesAnEarlierResultWhole) {
    // Much longer than the new result: if the old file were merely overwritten from its start, the
    // remaining x's would make the JSON invalid.
    testsupport::writeFile(result, std::string(100000, 'x'));
    ASSERT_EQ(runVerifier(GetParam(), clientArgs(hashesOf({4}), bulkSeal.dump())).status, 0);
    EXPECT_EQ(json::parse(Util::readFileAsText(result)).size(), 1u);
}

TEST_P(SealVerifierApiTest, BadInputFailsWithOneLineAndNoResult) {
    const std::string good = hashesOf({1, 2});
    const Digest root = tree->root();
    // Edits a copy, so each case starts from the intact bulk seal.
    auto bulkWith = [&](const std::function<void(json&)>& edit) {
        json seal = bulkSeal;
        edit(seal);
        return seal.dump();
    };
    // Puts the real paths in place of the short marks R, @H and @S, which keep the table readable.
    // Other arguments pass unchanged.
    auto args = [&](std::vector<std::string> list) {
        for (std::string& a : list) {
            if (a == "R") a = result.string();
            if (a == "@H") a = "@" + hashesFile.string();
            if (a == "@S") a = "@" + bulkFile.string();
        }
        return list;
    };
    // An empty args stands for the usual client arguments, which is why the case without options
    // passes "--". Hashes are counted from 1, so an empty one between two commas is "Hash 2". The
    // escape sequence takes the place of exactly five digits, so that hash keeps its length of 64
    // and fails for its characters alone.
    const struct {
        const char* name;
        std::string hashes;
        std::string bulk;
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {"hash not a member", good + "," + toHex(digestOf("stranger")), bulkSeal.dump(), {}, "not a member"},
        {"short hash", good.substr(1), bulkSeal.dump(), {}, "not 64 hex digits"},
        {"empty hash between commas", hashesOf({1}) + ",," + hashesOf({2}), bulkSeal.dump(), {}, "Hash 2"},
        {"hex with blank", hashesOf({1}) + ", " + hashesOf({2}).substr(1), bulkSeal.dump(), {}, "Hash 2"},
        {"bulk seal not json", good, "{\"type\":\"bulk\",", {}, "not valid JSON"},
        {"bulk seal nested too deep",
         good,
         std::string(150000, '[') + std::string(150000, ']'),
         {},
         "nested more than 512 levels deep"},
        {"no anchor seal", good, makeBulkSeal("b", members, std::nullopt).dump(), {}, "not complete"},
        {"anchor seal incomplete",
         good,
         bulkWith([&](json& s) {
             // The anchor seal is well formed and covers the right root, but its only proof has no
             // anchor.
             s["anchorSeal"] = makeIndividualSeal({{root, {}, std::nullopt}});
         }),
         {},
         "not complete"},
        {"anchor seal over other members",
         good,
         bulkWith([&](json& s) { s["anchorSeal"] = anchorSealFor(digestOf("elsewhere")); }),
         {},
         "Merkle root"},
        {"member hash removed",
         good,
         bulkWith([](json& s) { s["memberHashes"].erase(6); }),
         {},
         "Merkle root"},
        {"member hash malformed",
         good,
         bulkWith([](json& s) { s["memberHashes"][0] = "zz"; }),
         {},
         "member hash 1"},
        {"individual seal instead", good, anchorSealFor(root).dump(), {}, "not \"bulk\""},
        {"hash with control characters", "\x1b[31m" + good.substr(5), bulkSeal.dump(), {}, "Hash 1"},
        {"opcode with line break",
         good,
         bulkWith([](json& s) { s["anchorSeal"]["proofs"][0]["operations"][1]["opcode"] = "X\nY"; }),
         {},
         "unknown opcode"},
        {"hashes file missing",
         good,
         bulkSeal.dump(),
         {"--result", "R", "--getIndividualSeals", "@" + (dir / "missing").string(), "@S"},
         "Cannot read"},
        {"bulk seal file is a directory",
         good,
         bulkSeal.dump(),
         {"--result", "R", "--getIndividualSeals", "@H", "@" + dir.path().string()},
         "Cannot read"},
        {"no options", good, bulkSeal.dump(), {"--"}, "Unknown argument"},
        {"missing result", good, bulkSeal.dump(), {"--getIndividualSeals", "@H", "@S"}, "--result"},
        {"missing command", good, bulkSeal.dump(), {"--result", "R"}, "--getIndividualSeals"},
        {"unknown option",
         good,
         bulkSeal.dump(),
         {"--verbose", "--result", "R", "--getIndividualSeals", "@H", "@S"},
         "Unknown argument"},
        {"one value only", good, bulkSeal.dump(), {"--result", "R", "--getIndividualSeals", "@H"}, "needs"},
        {"result twice",
         good,
         bulkSeal.dump(),
         {"--result", "R", "--result", "R", "--getIndividualSeals", "@H", "@S"},
         "twice"},
        {"result in missing directory",
         good,
         bulkSeal.dump(),
         {"--result", (dir / "absent" / "r.qvs").string(), "--getIndividualSeals", "@H", "@S"},
         "absent/r.qvs"},
    };
    for (const auto& c : cases) {
        // Called even when the case has its own arguments, because it writes the files that @H and
        // @S refer to.
        std::vector<std::string> list = clientArgs(c.hashes, c.bulk);
        if (!c.args.empty()) list = args(c.args);
        const Outcome outcome = runVerifier(GetParam(), list);
        EXPECT_NE(outcome.status, 0) << c.name;
        EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << c.name << ": " << outcome.err;
        // Stops the test here, since the next line reads the last character and needs at least
        // one.
        ASSERT_FALSE(outcome.err.empty()) << c.name;
        EXPECT_EQ(outcome.err.back(), '\n') << c.name;
        // One line of plain text: no other line break or control character.
        EXPECT_TRUE(std::none_of(outcome.err.begin(), outcome.err.end() - 1,
                                 [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
            << c.name << ": " << outcome.err;
        // No case may create this file, and nothing deletes it in between, so a result written by
        // any earlier case would show up as well.
        EXPECT_FALSE(std::filesystem::exists(result)) << c.name;
        // A temporary from an abandoned write would be listed here.
        EXPECT_EQ(strayFiles(), std::vector<std::string>{}) << c.name;
    }
}

// A full disk or a quota fails the result's write after its temporary
// exists: the earlier result stays, no temporary remains, the error names the file.
TEST_P(SealVerifierApiTest, AWriteFailingMidwayKeepsTheEarlierResult) {
    testsupport::writeFile(result, "earlier");
    // Four rounds over seven members ask for 28 seals, which together exceed the 4096 bytes
    // allowed.
    std::vector<size_t> many;
    for (int round = 0; round < 4; ++round)
        for (size_t i = 0; i < members.size(); ++i) many.push_back(i);
    // The input files are written here, before the limit applies, so only the verifier's own
    // writing can run into it.
    const std::vector<std::string> args = clientArgs(hashesOf(many), bulkSeal.dump());
    const testsupport::ForkedOutcome outcome = testsupport::runWithFileSizeLimit(4096, [&] {
        const Outcome run = runVerifier(GetParam(), args);
        // The error text is passed on as an exception, so that it arrives in outcome.message. This
        // also explains the final newline in the expected message.
        if (run.status != 0) throw std::runtime_error(run.err);
    });
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.message,
              "SealVerifier: Write error 'File too large' while writing " + result.string() + " .\n");
    EXPECT_EQ(Util::readFileAsText(result), "earlier");
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

// Registers each TEST_P above once per runner. The last argument supplies the ending of the test's
// name, which may hold only letters, digits and underscores in GoogleTest.
INSTANTIATE_TEST_SUITE_P(ThroughLibraryAndProgram, SealVerifierApiTest,
                         testing::Values(Runner::Library, Runner::Executable),
                         [](const testing::TestParamInfo<Runner>& param) {
                             return param.param == Runner::Library ? "Library" : "Program";
                         });

// The first argument may be null, but both output pointers are required, and leaving out either
// one gives a nonzero status.
TEST(SealVerifierEntryPointsTest, IsolateBookkeepingChecksItsPointers) {
    graal_isolate_t* isolate = nullptr;
    graal_isolatethread_t* thread = nullptr;
    EXPECT_NE(graal_create_isolate(nullptr, nullptr, &thread), 0);
    EXPECT_NE(graal_create_isolate(nullptr, &isolate, nullptr), 0);
    // Stops on failure because the checks that follow use the isolate and the thread it fills in.
    ASSERT_EQ(graal_create_isolate(nullptr, &isolate, &thread), 0);
    EXPECT_NE(isolate, nullptr);
    EXPECT_NE(thread, nullptr);
    EXPECT_EQ(graal_detach_thread(thread), 0);
    EXPECT_NE(graal_detach_thread(nullptr), 0);
}

TEST(SealVerifierEntryPointsTest, RunMainSurvivesBrokenArgumentVectors) {
    testing::internal::CaptureStderr();
    EXPECT_NE(run_main(0, nullptr), 0);
    // An array and not a string literal, because the argument vector needs pointers to writable
    // characters.
    char program[] = "prog";
    char* withHole[] = {program, nullptr, nullptr};
    // The count says three, but the two entries after the program name are null; run_main has to
    // refuse them with an error status.
    EXPECT_NE(run_main(3, withHole), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Two failed calls, one line of error text each.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}
