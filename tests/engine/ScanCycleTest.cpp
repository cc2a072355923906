/*
 * Runs whole scans over a scratch directory against a fake seal service, then checks the results
 * from three sides: the statuses and events the UI received, the requests the service logged, and
 * the companion files on disk. For a.txt the companions are a.txt.seal, a.txt.previous.N.seal,
 * .a.txt.sealstate and a.txt.ssig. Modification times decide whether a companion still belongs to
 * its file, so many tests set them by hand. Sealing takes two scans: one registers the hash and
 * leaves a state file, a later one swaps that for the seal. The second argument of scan() is
 * verify-only mode, which must change nothing.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "EngineTestSupport.h"
#include "core/AtomicFile.h"
#include "core/ProcessingException.h"
#include "engine/CompanionFiles.h"
#include "engine/PassedOverFiles.h"
#include "signing/Signer.h"
#include "support/ChildProcess.h"
#include "support/ForkedRun.h"
#include "support/TestSupport.h"
#include "support/VaultAudit.h"

namespace fs = std::filesystem;
using enginetest::readText;
using enginetest::ScannerRig;
using enginetest::setTime;
using nlohmann::json;
using testsupport::ScratchDir;
using testsupport::sha256HexOf;
using testsupport::writeFile;
using Status = UIInterface::ValidityStatus;

namespace {

// Holds no hash, so tests that plant it beside a file expect the scan to accept a seal by its age
// and completeness, without matching it to the content.
const json kCompleteSeal = {{"type", "individual"}, {"isComplete", true}};

// GoogleTest builds a new fixture for each test, so directory and request log start empty. The rig
// is left to the tests because its arguments differ between them.
struct ScanCycleTest : ::testing::Test {
    ScratchDir dir;
    FakeSealService service;

    // A file sealed at time 10 whose seal was written at time 20.
    void sealedFile(const std::string& name, const std::string& content, const std::string& seal) {
        writeFile(dir / name, content);
        writeFile(dir / (name + ".seal"), seal);
        // Times are set after both writes, since writing a file moves its modification time to the
        // present.
        setTime(dir / name, 10);
        setTime(dir / (name + ".seal"), 20);
    }
    // Works for files directly in dir: "a.txt" is looked up as ".a.txt.sealstate". Tests with
    // deeper files use CompanionFiles::stateFileOf instead.
    json stateOf(const std::string& name) { return json::parse(readText(dir / ("." + name + ".sealstate"))); }
};

TEST_F(ScanCycleTest, NewFileIsHashedReportedInvalidAndRegistered) {
    ScannerRig rig(service.url());
    writeFile(dir / "sub" / "new.txt", "hello");
    ::chmod((dir / "sub" / "new.txt").c_str(), 0440);
    const FileScanInfo info = rig.scanner.scan(dir.path(), false);

    // Registering in the same scan does not add a Pending status; that one appears when a later
    // scan finds the state file.
    EXPECT_EQ(rig.ui.statusesOf("new.txt"), std::vector<Status>{Status::Invalid});
    ASSERT_EQ(service.requestsFor("register").size(), 1u);
    EXPECT_EQ(service.requestsFor("register")[0].parameters,
              (std::map<std::string, std::string>{{"hashes", sha256HexOf("hello")}, {"mode", "bulkSeal"}}));
    // Compared as text, so the key order matters: nlohmann::json writes object keys sorted. The
    // retrieval id is the bulk seal id plus ".0".
    EXPECT_EQ(
        readText(dir / "sub" / ".new.txt.sealstate"),
        R"({"bulkSealId":"B1","hash":")" + sha256HexOf("hello") + R"(","retrievalId":"B1.0","version":1})");
    EXPECT_EQ(info.filesScanned, 1u);
    EXPECT_EQ(info.completedSeals, 0u);
    // A file registered by this scan counts as requested; pending is for files that already had a
    // retrieval id when the scan met them.
    EXPECT_EQ(info.requestedSeals, 1u);
    EXPECT_EQ(info.pendingSeals, 0u);
    EXPECT_EQ(rig.ui.events, (std::vector<std::string>{"start", "final", "stop"}));
}

TEST_F(ScanCycleTest, EveryRegisteredHashIsTheHashOfItsOwnFile) {
    // Hashes of new files come from several threads; each must land on its file.
    ScannerRig rig(service.url());
    std::vector<fs::path> files;
    // Sizes run from 1 byte (i = 0) to 11,546 bytes (119 * 97 + 3), so hashing times differ and
    // results may finish out of order. The number at the end makes each content unique, so a
    // swapped hash cannot go unnoticed. Odd i go one level deeper: 4 is d1/f4, 5 is d2/sub/f5.
    for (int i = 0; i < 120; ++i) {
        files.push_back(dir / ("d" + std::to_string(i % 3)) / (i % 2 ? "sub" : "") /
                        ("f" + std::to_string(i)));
        writeFile(files.back(), std::string(static_cast<size_t>(i) * 97, 'x') + std::to_string(i));
    }
    // A file that needs no hash sits among those that do; it must neither get a state file nor
    // shift the other files' hashes.
    writeFile(dir / "d0" / "sealed", "s");
    writeFile(dir / "d0" / "sealed.seal", kCompleteSeal.dump());
    rig.scanner.scan(dir.path(), false);
    for (size_t i = 0; i < files.size(); ++i) {
        const json state = json::parse(readText(CompanionFiles::stateFileOf(files[i])));
        EXPECT_EQ(state["hash"], sha256HexOf(readText(files[i]))) << files[i];
    }
    EXPECT_FALSE(fs::exists(dir / "d0" / ".sealed.sealstate"));
}

TEST_F(ScanCycleTest, UpToDateSealCostsNothing) {
    ScannerRig rig(service.url());
    sealedFile("a.txt", "a", kCompleteSeal.dump());
    // Same modification time counts as up to date.
    sealedFile("b.txt", "b", kCompleteSeal.dump());
    setTime(dir / "b.txt.seal", 10);
    const FileScanInfo info = rig.scanner.scan(dir.path(), false);
    // Valid seals are not announced to the UI; the completedSeals counter is the only trace they
    // leave.
    EXPECT_TRUE(rig.ui.statuses.empty());
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(info.completedSeals, 2u);
    EXPECT_EQ(info.requestedSeals, 0u);
}

// In each case the file (time 30) is newer than its seal (time 10), and previous.1 is already
// taken. Keeping moves "second" to the next free number, 2; deleting drops "second" but leaves the
// older "first" alone; verify-only moves nothing, even with keepOldSeals set.
TEST_F(ScanCycleTest, ChangedFileRetiresItsSealAsKeptOrDeletedOrNotAtAll) {
    struct Case {
        const char* name;
        bool keepOldSeals;
        bool verifyOnly;
        Status status;
        std::vector<std::string> sealFiles;  // contents of seal, previous 1, previous 2 ("-" when missing)
        size_t registrations;
    };
    const std::vector<Case> cases = {
        {"keep", true, false, Status::Pending, {"-", "first", "second"}, 1},
        {"delete", false, false, Status::Pending, {"-", "first", "-"}, 1},
        {"verify only", true, true, Status::Invalid, {"second", "first", "-"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tree and service, so files and request counts do not carry over
        // from the case before.
        ScratchDir tree;
        FakeSealService fresh;
        ScannerRig rig(fresh.url(), c.keepOldSeals);
        writeFile(tree / "a.txt", "changed");
        writeFile(tree / "a.txt.seal", "second");
        writeFile(tree / "a.txt.previous.1.seal", "first");
        setTime(tree / "a.txt.seal", 10);
        setTime(tree / "a.txt", 30);

        rig.scanner.scan(tree.path(), c.verifyOnly);
        EXPECT_EQ(rig.ui.statusesOf("a.txt"), std::vector<Status>{c.status});
        std::vector<std::string> found;
        for (const char* name : {"a.txt.seal", "a.txt.previous.1.seal", "a.txt.previous.2.seal"}) {
            found.push_back(fs::exists(tree / name) ? readText(tree / name) : "-");
        }
        EXPECT_EQ(found, c.sealFiles);
        EXPECT_EQ(fresh.requestsFor("register").size(), c.registrations);
        // The state file must exist exactly when the file was registered; without it a later scan
        // would have no retrieval id to fetch the seal with.
        EXPECT_EQ(fs::exists(tree / ".a.txt.sealstate"), c.registrations == 1);
    }
}

TEST_F(ScanCycleTest, VerifyOnlyReportsWithoutTouchingAnything) {
    ScannerRig rig(service.url());
    writeFile(dir / "new.txt", "n");
    writeFile(dir / "waiting.txt", "w");
    writeFile(dir / ".waiting.txt.sealstate", R"({"version":1,"hash":")" + std::string(64, '0') +
                                                  R"(","retrievalId":"B1.0","bulkSealId":"B1"})");
    const FileScanInfo info = rig.scanner.scan(dir.path(), true);
    EXPECT_EQ(rig.ui.statusesOf("new.txt"), std::vector<Status>{Status::Invalid});
    // A current state file with a retrieval id is enough for Pending; the service is not asked.
    EXPECT_EQ(rig.ui.statusesOf("waiting.txt"), std::vector<Status>{Status::Pending});
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(fs::exists(dir / ".new.txt.sealstate"));
    EXPECT_EQ(info.requestedSeals, 0u);
}

// Three files take three routes through one scan: a.txt is only fetched, b.txt is hashed and
// registered, c.txt is registered without hashing. Hence one pending and two requested seals.
TEST_F(ScanCycleTest, ValidStateFileIsSortedByItsContents) {
    ScannerRig rig(service.url());
    // Registered, bulk seal not complete yet: fetched, and left waiting.
    writeFile(dir / "a.txt", "a");
    writeFile(dir / ".a.txt.sealstate",
              R"({"bulkSealId":"B9","hash":")" + sha256HexOf("a") + R"(","retrievalId":"B9.0","version":1})");
    // Equal times count as current, as they do for seals. For b.txt, 10 against 11 makes the state
    // file outdated.
    setTime(dir / "a.txt", 10);
    setTime(dir / ".a.txt.sealstate", 10);
    // A state file older than its file is ignored: registered again.
    writeFile(dir / "b.txt", "b");
    writeFile(dir / ".b.txt.sealstate", R"({"version":1,"hash":"","retrievalId":"old","bulkSealId":"X"})");
    setTime(dir / ".b.txt.sealstate", 10);
    setTime(dir / "b.txt", 11);
    // Without a retrieval id: registered with the stored hash, not re-hashed.
    writeFile(dir / "c.txt", "c");
    writeFile(dir / ".c.txt.sealstate", R"({"version":1,"hash":")" + std::string(64, 'f') + R"("})");

    // With no isComplete in the answer the bulk seal counts as unfinished, so a.txt keeps its
    // state file and gets no seal.
    service.setBulkSeal("B9", json{{"type", "bulk"}});
    const FileScanInfo info = rig.scanner.scan(dir.path(), false);

    EXPECT_EQ(rig.ui.statusesOf("a.txt"), std::vector<Status>{Status::Pending});
    EXPECT_EQ(rig.ui.statusesOf("b.txt"), std::vector<Status>{Status::Pending});
    EXPECT_EQ(rig.ui.statusesOf("c.txt"), std::vector<Status>{Status::Pending});
    EXPECT_EQ(info.pendingSeals, 1u);
    EXPECT_EQ(info.requestedSeals, 2u);
    ASSERT_EQ(service.requestsFor("getseal").size(), 1u);
    // The request names the bulk seal "B9", not the file's own retrieval id "B9.0".
    EXPECT_EQ(service.requestsFor("getseal")[0].parameters.at("retrievalIds"), "B9");
    ASSERT_EQ(service.requestsFor("register").size(), 1u);
    const std::string hashes = service.requestsFor("register")[0].parameters.at("hashes");
    EXPECT_NE(hashes.find(sha256HexOf("b")), std::string::npos);
    // This is not the hash of "c", so finding it in the request proves that the stored value was
    // sent.
    EXPECT_NE(hashes.find(std::string(64, 'f')), std::string::npos);
    EXPECT_EQ(stateOf("a.txt")["retrievalId"], "B9.0");
    EXPECT_FALSE(fs::exists(dir / "a.txt.seal"));
}

TEST_F(ScanCycleTest, StopRequestSkipsTheFinalActions) {
    ScannerRig rig(service.url());
    for (int i = 0; i < 10; ++i) writeFile(dir / ("f" + std::to_string(i)), std::to_string(i));
    std::thread stopper;
    rig.ui.onStatus = [&](const fs::path&, Status) {
        // Only the first status starts the thread. Assigning to a std::thread that is still
        // joinable would end the program.
        if (stopper.joinable()) return;
        std::atomic<bool> started = false;
        // The stop must come from another thread: this callback runs inside the scan, so waiting
        // here for the scan to end would never finish.
        stopper = std::thread([&] {
            started = true;
            rig.scanner.stopAndWait();
        });
        while (!started) std::this_thread::yield();
        // The flag is set just before stopAndWait is called, so the pause gives the stop request
        // time to arrive before the scan moves on to a second file.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    const FileScanInfo info = rig.scanner.scan(dir.path(), false);
    stopper.join();
    EXPECT_EQ(info.filesScanned, 1u);
    EXPECT_EQ(rig.ui.finals.back(), false);
    EXPECT_EQ(rig.ui.events.back(), "stop");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ScanCycleTest, LeftoverTemporariesAreRemovedOutsideVerifyOnly) {
    ScannerRig rig(service.url());
    writeFile(dir / "a.txt", "a");
    // The name comes from the same helper that belongs to the atomic writes, so the test follows
    // any change in the naming scheme.
    const fs::path leftover = atomicTemporaryNameFor(dir / "a.txt.seal");
    writeFile(leftover, "{\"type\":");
    rig.scanner.scan(dir.path(), true);
    EXPECT_TRUE(fs::exists(leftover));
    rig.scanner.scan(dir.path(), false);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(service.requestsFor("register").size(), 1u);
}

TEST_F(ScanCycleTest, SecondScanFetchesTheSealsOfTheFirst) {
    service.setCompleteSeals(true);
    ScannerRig rig(service.url());
    writeFile(dir / "a.txt", "a");
    writeFile(dir / "b" / "b.txt", "b");
    rig.scanner.scan(dir.path(), false);
    // The first scan reports Invalid and registers; this one reports Pending on finding the state
    // file, then Valid once the seal is written.
    rig.scanner.scan(dir.path(), false);
    for (const fs::path& file : {dir / "a.txt", dir / "b" / "b.txt"}) {
        SCOPED_TRACE(file.string());
        EXPECT_FALSE(fs::exists(CompanionFiles::stateFileOf(file)));
        const json seal = json::parse(readText(CompanionFiles::sealFileOf(file)));
        EXPECT_EQ(seal["type"], "individual");
        EXPECT_EQ(seal["isComplete"], true);
        EXPECT_EQ(rig.ui.statusesOf(file.filename().string()),
                  (std::vector<Status>{Status::Invalid, Status::Pending, Status::Valid}));
    }
    // A third scan finds everything sealed.
    rig.ui.statuses.clear();
    // The request log keeps growing across scans, so the third scan is judged by the difference.
    const size_t before = service.requests().size();
    rig.scanner.scan(dir.path(), false);
    EXPECT_TRUE(rig.ui.statuses.empty());
    EXPECT_EQ(service.requests().size(), before);
}

// Kills a scanning process at varied moments; every time the next scan must
// finish the job without an error and leave no temporary behind.
TEST_F(ScanCycleTest, ScanKilledAtAnyMomentIsCompletedByTheNextScan) {
    service.setCompleteSeals(true);
    for (int i = 0; i < 300; ++i)
        writeFile(dir / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)), "x" + std::to_string(i));
    // A fixed seed repeats the same delays on each run, from 0 to just under 60 ms; where in the
    // scan the kill lands still depends on the machine.
    std::mt19937 random(7);
    const std::string directory = dir.path().string();
    const std::string url = service.url();
    for (int round = 0; round < 12; ++round) {
        testsupport::ChildProcess probe(QV_SCAN_PROBE, {directory, url});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
        probe.signal(SIGKILL);
        // Waiting ensures the killed process is gone before the next round, or the final scans,
        // work on the same tree.
        probe.wait();
    }
    ScannerRig rig(service.url());
    // Two scans are needed because a file not yet registered when the last kill came is registered
    // by the first and gets its seal from the second.
    for (int scan = 0; scan < 2; ++scan) {
        try {
            rig.scanner.scan(dir.path(), false);
        } catch (const std::exception& error) {
            // Records the failure without leaving the test, so the audit below still shows the
            // state of the tree.
            ADD_FAILURE() << "scan " << scan << ": " << error.what();
        }
    }
    const testsupport::VaultAudit audit = testsupport::auditVault(dir.path());
    // Comparing with an empty list, rather than checking a size, makes a failure print the names
    // found.
    EXPECT_EQ(audit.leftovers, std::vector<std::string>{});
    EXPECT_EQ(audit.stateFiles, std::vector<std::string>{});
    EXPECT_EQ(audit.incompleteSeals, std::vector<std::string>{});
    EXPECT_EQ(audit.seals, 300u);
}

}  // namespace

namespace {

// Adds a signer with a new key for each test. The rig receives only a raw pointer, so the signer
// must outlive it; as a fixture member it does.
struct SignedScanTest : ScanCycleTest {
    static std::unique_ptr<Signer> makeSigner() {
        // Initialization comes before the key is created.
        Signer::lowLevelInitialize();
        return std::make_unique<Signer>(Signer::createSignAndVerifyKey().first);
    }
    std::unique_ptr<Signer> signer = makeSigner();

    bool signatureValid(const fs::path& file) {
        std::ifstream data(file, std::ios::binary);
        return signer->verify(data, Util::readFileAsBinary(CompanionFiles::signatureFileOf(file)));
    }
};

TEST_F(SignedScanTest, NewFilesAreSignedAndRegisteredWithTheSignedHash) {
    ScannerRig rig(service.url(), true, signer.get());
    writeFile(dir / "a.txt", "signed content");
    rig.scanner.scan(dir.path(), false);
    EXPECT_TRUE(signatureValid(dir / "a.txt"));
    EXPECT_EQ(stateOf("a.txt")["hash"], sha256HexOf("signed content"));
}

TEST_F(SignedScanTest, MissingOrOutdatedSignaturesOfSealedFilesAreRefreshed) {
    ScannerRig rig(service.url(), true, signer.get());
    sealedFile("missing.txt", "m", kCompleteSeal.dump());
    sealedFile("old.txt", "o", kCompleteSeal.dump());
    writeFile(dir / "old.txt.ssig", "stale");
    setTime(dir / "old.txt.ssig", 5);
    sealedFile("current.txt", "c", kCompleteSeal.dump());
    // Not a real signature, yet it must survive: its time equals the file's, and age alone
    // decides. At time 5 the one for old.txt is older than its file and is replaced.
    writeFile(dir / "current.txt.ssig", "kept");
    setTime(dir / "current.txt.ssig", 10);

    rig.scanner.scan(dir.path(), false);
    EXPECT_TRUE(signatureValid(dir / "missing.txt"));
    EXPECT_TRUE(signatureValid(dir / "old.txt"));
    EXPECT_EQ(readText(dir / "current.txt.ssig"), "kept");
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(rig.ui.statuses.empty());

    // verifyOnly signs nothing.
    fs::remove(dir / "missing.txt.ssig");
    rig.scanner.scan(dir.path(), true);
    EXPECT_FALSE(fs::exists(dir / "missing.txt.ssig"));
}

// A full disk or a quota fails the signature's write after its temporary
// exists: the earlier signature stays and the scan's error names the file.
TEST_F(SignedScanTest, ASignatureWriteFailingMidwayKeepsTheEarlierSignature) {
    ScannerRig rig(service.url(), true, signer.get());
    sealedFile("old.txt", "o", kCompleteSeal.dump());
    writeFile(dir / "old.txt.ssig", "stale");
    setTime(dir / "old.txt.ssig", 5);
    // The write error reaches the UI; the scan's own error names the file.
    const testsupport::ForkedOutcome outcome = testsupport::runWithFileSizeLimit(16, [&] {
        // This runs in a forked child, whose changes to rig.ui the parent never sees. The recorded
        // reason therefore travels out as the message of a new exception.
        try {
            rig.scanner.scan(dir.path(), false);
        } catch (const FilesPassedOverError&) {
            throw ProcessingException(rig.ui.passedOver.at(0).second);
        }
    });
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.message,
              "Write error 'File too large' while writing " + (dir / "old.txt.ssig").string() + " .");
    EXPECT_EQ(readText(dir / "old.txt.ssig"), "stale");
    EXPECT_EQ(testsupport::auditVault(dir.path()).leftovers, std::vector<std::string>{});
}

// The signature belongs to its file: one that cannot be written passes the
// file over, and the others are signed and registered all the same.
TEST_F(SignedScanTest, UnwritableSignaturePassesItsFileOver) {
    ScannerRig rig(service.url(), true, signer.get());
    writeFile(dir / "a.txt", "a");
    writeFile(dir / "b.txt", "b");
    // A directory under the signature's name cannot be replaced by a file, which makes the write
    // fail for a.txt alone.
    fs::create_directory(dir / "a.txt.ssig");
    try {
        rig.scanner.scan(dir.path(), false);
        FAIL() << "no error";
    } catch (const FilesPassedOverError& error) {
        EXPECT_EQ(error.entries(), std::vector<fs::path>{dir / "a.txt"});
    }
    ASSERT_EQ(rig.ui.passedOver.size(), 1u);
    EXPECT_EQ(rig.ui.passedOver[0].second,
              "Write error 'Is a directory' while writing " + (dir / "a.txt.ssig").string() + " .");
    EXPECT_TRUE(signatureValid(dir / "b.txt"));
    EXPECT_EQ(stateOf("b.txt")["hash"], sha256HexOf("b"));
    // The failed signature also keeps the file from being registered, so the next scan meets it as
    // a new file again.
    EXPECT_FALSE(fs::exists(dir / ".a.txt.sealstate"));
}

}  // namespace
