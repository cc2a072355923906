// A scan meets files it cannot handle, files that change under it and state
// files that do not belong to their file: the problem file is passed over
// and named, the rest of the tree is sealed, and no seal is ever written for
// content other than the file's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "EngineTestSupport.h"
#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "engine/PassedOverFiles.h"
#include "support/TestSupport.h"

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

std::string stateWith(const std::string& hexHash, const std::string& bulkId = "") {
    json state = {{"version", 1}, {"hash", hexHash}};
    if (!bulkId.empty()) {
        state["retrievalId"] = bulkId + ".0";
        state["bulkSealId"] = bulkId;
    }
    return state.dump();
}

std::vector<fs::path> passedOverBy(ScannerRig& rig, const fs::path& dir) {
    try {
        rig.scanner.scan(dir, false);
    } catch (const FilesPassedOverError& error) {
        return error.entries();
    }
    return {};
}

// Every top-level directory of `dir` except the one holding `keep` becomes a
// regular file: the walk listed them as directories and fails to open them.
void replaceOtherDirectoriesByFiles(const fs::path& dir, const fs::path& keep) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_directory() || keep.string().starts_with(entry.path().string() + "/")) continue;
        fs::remove_all(entry.path());
        writeFile(entry.path(), "now a file");
    }
}

struct Problem {
    const char* name;
    std::string file;  // relative to the tree
    std::function<void(const fs::path& file)> make;
    std::string reason;  // a piece of the reason reported
};

TEST(ScanProblemsTest, AProblemOfOneFilePassesItOverAndTheRestIsRegisteredOnce) {
    const std::string longName(245, 'n');
    const std::vector<Problem> problems = {
        {"state of another version", "p.txt",
         [](const fs::path& f) {
             writeFile(fs::path(f).replace_filename(".p.txt.sealstate"), R"({"version":2,"hash":""})");
         },
         "Unsupported seal file version."},
        {"state that is not JSON", "p.txt",
         [](const fs::path& f) {
             writeFile(fs::path(f).replace_filename(".p.txt.sealstate"), "{\"version\":1,");
         },
         "is not valid JSON"},
        {"state nested 150,000 levels deep", "p.txt",
         [](const fs::path& f) {
             writeFile(fs::path(f).replace_filename(".p.txt.sealstate"), std::string(150000, '['));
         },
         "is nested more than 512 levels deep"},
        {"state of 5 MiB", "p.txt",
         [](const fs::path& f) {
             writeFile(fs::path(f).replace_filename(".p.txt.sealstate"),
                       stateWith(std::string(64, '0')) + std::string(5 << 20, ' '));
         },
         "is larger than 4 MiB"},
        {"name too long for its state file", "sub/" + longName, [](const fs::path&) {},
         "only names of up to 244 bytes can be sealed"},
    };
    for (const Problem& problem : problems) {
        SCOPED_TRACE(problem.name);
        ScratchDir dir;
        FakeSealService service;
        ScannerRig rig(service.url());
        writeFile(dir / "good.txt", "good");
        writeFile(dir / "sub" / "good2.txt", "good too");
        const fs::path file = dir / problem.file;
        writeFile(file, "the problem file");
        setTime(file, 10);
        problem.make(file);
        const std::string stateBefore =
            fs::exists(dir / ".p.txt.sealstate") ? readText(dir / ".p.txt.sealstate") : "";

        EXPECT_EQ(passedOverBy(rig, dir.path()), std::vector<fs::path>{file});
        ASSERT_EQ(rig.ui.passedOver.size(), 1u);
        EXPECT_EQ(rig.ui.passedOver[0].first, file);
        EXPECT_NE(rig.ui.passedOver[0].second.find(problem.reason), std::string::npos)
            << rig.ui.passedOver[0].second;
        // The scan ran to its end: registration happened, the UI saw the end.
        EXPECT_EQ(rig.ui.events, (std::vector<std::string>{"start", "final", "stop"}));
        ASSERT_EQ(service.requestsFor("register").size(), 1u);
        EXPECT_EQ(service.requestsFor("register")[0].parameters.at("hashes"),
                  sha256HexOf("good") + "," + sha256HexOf("good too"))
            << "both good files, in walk order";
        EXPECT_TRUE(fs::exists(dir / ".good.txt.sealstate"));
        EXPECT_TRUE(fs::exists(dir / "sub" / ".good2.txt.sealstate"));
        if (!stateBefore.empty()) {
            EXPECT_EQ(readText(dir / ".p.txt.sealstate"), stateBefore) << "left as it was";
        }

        // The next scan names it again and registers nothing twice.
        rig.ui.passedOver.clear();
        EXPECT_EQ(passedOverBy(rig, dir.path()), std::vector<fs::path>{file});
        EXPECT_EQ(service.requestsFor("register").size(), 1u);
    }
}

TEST(ScanProblemsTest, ASubdirectoryThatCannotBeWalkedIsPassedOverAndTheScannerReleased) {
    ScratchDir dir;
    FakeSealService service;
    ScannerRig rig(service.url());
    for (const char* sub : {"d1", "d2", "d3"}) writeFile(dir / sub / "f.txt", sub);
    std::vector<fs::path> replaced;
    rig.ui.onStatus = [&](const fs::path& file, Status) {
        if (!replaced.empty()) return;
        for (const char* sub : {"d1", "d2", "d3"})
            if (!file.string().starts_with((dir / sub).string() + "/")) replaced.push_back(dir / sub);
        replaceOtherDirectoriesByFiles(dir.path(), file);
    };

    std::vector<fs::path> passedOver = passedOverBy(rig, dir.path());
    std::sort(passedOver.begin(), passedOver.end());
    EXPECT_EQ(passedOver, replaced);
    ASSERT_EQ(rig.ui.passedOver.size(), 2u);
    for (const auto& [entry, reason] : rig.ui.passedOver)
        EXPECT_EQ(reason, "Cannot open the directory \"" + entry.string() + "\": Not a directory.");
    EXPECT_EQ(service.requestsFor("register").size(), 1u);

    // Released: the next scan runs and seals what stands there now.
    rig.ui.onStatus = nullptr;
    EXPECT_EQ(passedOverBy(rig, dir.path()), std::vector<fs::path>{});
    EXPECT_TRUE(fs::exists(dir / ("." + replaced[0].filename().string() + ".sealstate")));
}

TEST(ScanProblemsTest, AFileWrittenToWhileHashedIsLeftForTheNextScan) {
    ScratchDir dir;
    FakeSealService service;
    ScannerRig rig(service.url());
    writeFile(dir / "small.txt", "small");
    const fs::path big = dir / "big.bin";
    writeFile(big, std::string(48 << 20, 'a'));

    std::atomic<bool> writing = true;
    std::thread writer([&] {
        // Rewrites in place, size unchanged: only the times give it away.
        std::fstream out(big, std::ios::in | std::ios::out | std::ios::binary);
        for (unsigned i = 0; writing; ++i) {
            out.seekp(static_cast<std::streamoff>((i * 7919u) % (48u << 20)));
            out.put(static_cast<char>('b' + i % 20));
            out.flush();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    const FileScanInfo info = rig.scanner.scan(dir.path(), false);
    writing = false;
    writer.join();

    EXPECT_EQ(info.requestedSeals, 2u) << "counted as work still to do";
    ASSERT_EQ(service.requestsFor("register").size(), 1u);
    EXPECT_EQ(service.requestsFor("register")[0].parameters.at("hashes"), sha256HexOf("small"));
    EXPECT_FALSE(fs::exists(dir / ".big.bin.sealstate"));

    // Held still, it is registered with the hash of what it holds now.
    rig.scanner.scan(dir.path(), false);
    const std::vector<uint8_t> content = Util::readFileAsBinary(big);
    EXPECT_EQ(json::parse(readText(dir / ".big.bin.sealstate"))["hash"],
              Util::toHex(CryptUtil::hashData(content)));
}

// The state file of a deleted file is older than a new file of the same name
// only when the new one is older still (mv, cp -p, tar x): its seal must not
// be written for the new content.
TEST(ScanProblemsTest, AStateFileOfAnotherContentNeverYieldsASeal) {
    ScratchDir dir;
    FakeSealService service;
    ScannerRig rig(service.url());
    writeFile(dir / "a.txt", "the new content");
    writeFile(dir / "b.txt", "b");
    setTime(dir / "a.txt", 10);
    setTime(dir / "b.txt", 10);
    writeFile(dir / ".a.txt.sealstate", stateWith(sha256HexOf("the old content"), "B"));
    writeFile(dir / ".b.txt.sealstate", stateWith(sha256HexOf("b"), "C"));
    service.setBulkSeal("B", FakeSealService::completeBulkSeal("B", {sha256HexOf("the old content")}));
    service.setBulkSeal("C", FakeSealService::completeBulkSeal("C", {sha256HexOf("b")}));

    const FileScanInfo info = rig.scanner.scan(dir.path(), false);
    EXPECT_EQ(info.pendingSeals, 2u);
    EXPECT_FALSE(fs::exists(dir / "a.txt.seal"));
    EXPECT_FALSE(fs::exists(dir / ".a.txt.sealstate"));
    EXPECT_EQ(rig.ui.statusesOf("a.txt"), (std::vector<Status>{Status::Pending, Status::Invalid}));
    EXPECT_TRUE(fs::exists(dir / "b.txt.seal"));

    // The next scan registers the new content.
    rig.scanner.scan(dir.path(), false);
    ASSERT_EQ(service.requestsFor("register").size(), 1u);
    EXPECT_EQ(service.requestsFor("register")[0].parameters.at("hashes"), sha256HexOf("the new content"));
}

// A FIFO slipped in after the listing said "regular file" would block the
// scan for ever on open or read.
TEST(ScanProblemsTest, AFileReplacedByAFifoDuringTheScanIsNotAFileToSeal) {
    ScratchDir dir;
    FakeSealService service;
    ScannerRig rig(service.url());
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(dir / "d" / ("f" + std::to_string(i)));
        writeFile(files.back(), std::to_string(i));
    }
    std::vector<fs::path> fifos;
    rig.ui.onStatus = [&](const fs::path& reported, Status) {
        if (!fifos.empty()) return;
        for (const fs::path& file : files) {
            if (file == reported) continue;
            fs::remove(file);
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            fifos.push_back(file);
        }
    };
    auto scan = std::async(std::launch::async, [&] { return rig.scanner.scan(dir.path(), false); });
    if (scan.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Unblock a hung reader so that the test can end.
        for (const fs::path& fifo : fifos) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        FAIL() << "the scan hung on a FIFO";
    }
    EXPECT_NO_THROW(scan.get());
    EXPECT_TRUE(rig.ui.passedOver.empty()) << "not a problem, just no file to seal";
    EXPECT_EQ(service.requestsFor("register").size(), 1u);
}

}  // namespace
