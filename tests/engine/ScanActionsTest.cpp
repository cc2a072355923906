#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "EngineTestSupport.h"
#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "engine/PassedOverFiles.h"
#include "engine/RegistrationList.h"
#include "sealformat/Seal.h"
#include "support/EnvironmentVariable.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using enginetest::readText;
using enginetest::ScannerRig;
using nlohmann::json;
using testsupport::EnvironmentVariable;
using testsupport::ScratchDir;
using testsupport::sha256HexOf;
using Status = UIInterface::ValidityStatus;

namespace {

// In-process hashing for tests with thousands of files; small cases keep the
// independent sha256HexOf.
std::vector<uint8_t> bytesHash(const std::string& content) {
    return CryptUtil::hashData(std::vector<uint8_t>(content.begin(), content.end()));
}

struct ScanActionsTest : ::testing::Test {
    ScratchDir dir;
    FakeSealService service;
    ScannerRig rig{service.url()};
    RegistrationList toRegister;
    std::list<FileToSeal> pending;
    BulkSealCache cache;

    FileToSeal file(const std::string& name, const std::string& content) {
        FileToSeal f(dir / name, dir / ("." + name + ".sealstate"), dir / (name + ".seal"));
        testsupport::writeFile(f.path, content);
        f.hash = Util::fromHex(sha256HexOf(content));
        return f;
    }
    FileToSeal waiting(const std::string& name, const std::string& content, const std::string& bulkId) {
        FileToSeal f = file(name, content);
        f.retrievalId = bulkId + "." + name;
        f.bulkSealId = bulkId;
        return f;
    }
    void act(bool final) { rig.scanner.performScanActions(toRegister, pending, final, cache); }
};

TEST_F(ScanActionsTest, RegistrationWaitsForTheFinalCallAndSendsHashesInListOrder) {
    for (const char* name : {"c", "a", "b"}) {
        const FileToSeal f = file(name, name);
        toRegister.add(f.path.native(), f.hash);
    }
    act(false);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(toRegister.size(), 3u);

    act(true);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].parameters.at("hashes"),
              sha256HexOf("c") + "," + sha256HexOf("a") + "," + sha256HexOf("b"));
    EXPECT_EQ(service.requests()[0].parameters.at("mode"), "bulkSeal");
    EXPECT_TRUE(toRegister.empty());
    int member = 0;
    for (const char* name : {"c", "a", "b"}) {
        EXPECT_EQ(readText(dir / ("." + std::string(name) + ".sealstate")),
                  R"({"bulkSealId":"B1","hash":")" + sha256HexOf(name) + R"(","retrievalId":"B1.)" +
                      std::to_string(member++) + R"(","version":1})");
    }
    EXPECT_TRUE(pending.empty());
}

TEST_F(ScanActionsTest, LargeRegistrationIsBatchedAndAShortAnswerWritesNothingOfItsBatch) {
    // 250,000 files: batches of 100,000, 100,000 and 50,000 hashes. The third
    // answer is one id short, so nothing of that batch may be written, while
    // the registrations of the first two are kept. Most files of those lie in
    // a folder that does not exist, so that their state files fail at once
    // (and are passed over) instead of taking minutes to write; the first and
    // last of each batch lie in the scratch folder.
    const std::vector<uint8_t> hash(32, 7);
    const std::set<int> written = {0, 99999, 100000, 199999};
    auto pathOf = [&](int i) {
        const fs::path folder = i >= 200000 || written.count(i) ? dir.path() : dir / "missing";
        return folder / ("f" + std::to_string(i));
    };
    for (int i = 0; i < 250000; ++i) toRegister.add(pathOf(i).native(), hash);
    int batch = 0;
    service.onRegister([&batch](const std::vector<std::string>& hashes) {
        const std::string id = "B" + std::to_string(++batch);
        const size_t count = batch == 3 ? hashes.size() - 1 : hashes.size();
        return json{{"bulkSeal",
                     {{"retrievalId", id},
                      {"memberRetrievalIdFrom", id + ".1"},
                      {"memberRetrievalIdTo", id + "." + std::to_string(count)}}}};
    });
    try {
        act(false);
        FAIL() << "no error";
    } catch (const ProcessingException& error) {
        // The client already refuses the short member range.
        EXPECT_STREQ(error.what(),
                     "The answer to the service operation \"register\" names the member range B3.1 to "
                     "B3.49999, which does not match the 50000 hashes sent.");
    }
    std::vector<size_t> sizes;
    for (const auto& request : service.requests())
        sizes.push_back(Util::split(request.parameters.at("hashes"), ',').size());
    EXPECT_EQ(sizes, (std::vector<size_t>{100000, 100000, 50000}));

    std::vector<std::string> stateFiles;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        stateFiles.push_back(entry.path().filename());
    std::sort(stateFiles.begin(), stateFiles.end());
    EXPECT_EQ(stateFiles, (std::vector<std::string>{".f0.sealstate", ".f100000.sealstate",
                                                    ".f199999.sealstate", ".f99999.sealstate"}));
    for (const auto& [index, retrievalId] : std::vector<std::pair<int, std::string>>{
             {0, "B1.1"}, {99999, "B1.100000"}, {100000, "B2.1"}, {199999, "B2.100000"}}) {
        const json state = json::parse(readText(dir / (".f" + std::to_string(index) + ".sealstate")));
        EXPECT_EQ(state["retrievalId"], retrievalId);
    }
    // Every other file of the first two batches is named, in list order.
    ASSERT_EQ(rig.ui.passedOver.size(), 200000u - written.size());
    EXPECT_EQ(rig.ui.passedOver.front().first, pathOf(1));
    EXPECT_EQ(rig.ui.passedOver.back().first, pathOf(199998));
    EXPECT_EQ(toRegister.size(), 250000u);
}

TEST_F(ScanActionsTest, EveryFileOfALargeBatchGetsItsOwnStateFile) {
    // Distinct hashes, so that a state file holding another file's hash
    // shows; several directories, written side by side.
    std::vector<std::string> hexHashes;
    for (int i = 0; i < 3000; ++i) {
        const std::vector<uint8_t> hash = bytesHash(std::to_string(i));
        hexHashes.push_back(Util::toHex(hash));
        fs::create_directories(dir / std::to_string(i / 700));
        toRegister.add((dir / std::to_string(i / 700) / ("f" + std::to_string(i))).native(), hash);
    }
    act(true);
    ASSERT_EQ(service.requests().size(), 1u);
    for (int i = 0; i < 3000; ++i) {
        const json state =
            json::parse(readText(dir / std::to_string(i / 700) / (".f" + std::to_string(i) + ".sealstate")));
        ASSERT_EQ(state["retrievalId"], "B1." + std::to_string(i));
        ASSERT_EQ(state["hash"], hexHashes[static_cast<size_t>(i)]);
    }
    EXPECT_TRUE(toRegister.empty());
}

TEST_F(ScanActionsTest, BulkSealsAreFetchedOnceInIdOrderAndIncompleteOnesWait) {
    pending.push_back(waiting("b1", "1", "B"));
    pending.push_back(waiting("a1", "2", "A"));
    pending.push_back(waiting("b2", "3", "B"));
    service.setBulkSeal("A", json{{"type", "bulk"}});
    service.setBulkSeal("B", json{{"type", "bulk"}, {"anchorSeal", {{"type", "individual"}}}});
    act(false);
    EXPECT_TRUE(service.requests().empty());

    act(true);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].operation, "getseal");
    EXPECT_EQ(service.requests()[0].parameters.at("retrievalIds"), "A,B");
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(cache.size(), 2u);
    for (const char* name : {"a1.seal", "b1.seal", "b2.seal"}) EXPECT_FALSE(fs::exists(dir / name));

    // Within the same scan the cached seals are not fetched again.
    pending.push_back(waiting("b3", "4", "B"));
    act(true);
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "b3.seal"));
}

// A file whose registration cannot be followed up is passed over; the others
// of the same call still get their seals.
TEST_F(ScanActionsTest, MissingBulkIdOrUnansweredBulkSealPassesTheFileOver) {
    FileToSeal orphan = file("o", "o");
    orphan.retrievalId = "R";
    pending.push_back(orphan);
    pending.push_back(waiting("a", "a", "GONE"));
    testsupport::writeFile(dir / ".a.sealstate", "{}");
    pending.push_back(waiting("k", "k", "KNOWN"));
    service.withhold("GONE");
    service.setBulkSeal("KNOWN", FakeSealService::completeBulkSeal("KNOWN", {sha256HexOf("k")}));
    try {
        act(true);
        FAIL() << "no error";
    } catch (const FilesPassedOverError& error) {
        EXPECT_EQ(error.entries(), (std::vector<fs::path>{dir / "o", dir / "a"}));
        EXPECT_EQ(std::string(error.what()), "The scan passed over 2 files it could not handle: \"" +
                                                 (dir / "o").string() + "\", \"" + (dir / "a").string() +
                                                 "\".");
    }
    ASSERT_EQ(rig.ui.passedOver.size(), 2u);
    EXPECT_EQ(rig.ui.passedOver[0].first, dir / "o");
    EXPECT_EQ(rig.ui.passedOver[0].second, "Missing bulk seal retrieval id for file.");
    EXPECT_EQ(rig.ui.passedOver[1].first, dir / "a");
    EXPECT_NE(rig.ui.passedOver[1].second.find("does not know the bulk seal GONE"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "k.seal"));
    EXPECT_TRUE(fs::exists(dir / ".a.sealstate"));  // kept: the file is not lost to the user
}

// Individual seals come from the real seal verifier library.
TEST_F(ScanActionsTest, CompleteBulkSealsYieldIndividualSealsThroughTheVerifier) {
    pending.push_back(waiting("b1", "1", "B"));
    pending.push_back(waiting("a1", "2", "A"));
    pending.push_back(waiting("b2", "3", "B"));
    service.setBulkSeal("A", FakeSealService::completeBulkSeal("A", {sha256HexOf("2")}));
    service.setBulkSeal(
        "B", FakeSealService::completeBulkSeal("B", {sha256HexOf("3"), sha256HexOf("x"), sha256HexOf("1")}));
    for (const char* name : {"b1", "a1", "b2"})
        testsupport::writeFile(dir / ("." + std::string(name) + ".sealstate"), "{}");
    act(true);

    // Group A first, then B's files in list order.
    EXPECT_EQ(rig.ui.statusesByName(),
              (std::vector<std::pair<std::string, Status>>{
                  {"a1", Status::Valid}, {"b1", Status::Valid}, {"b2", Status::Valid}}));
    for (const auto& [name, content] :
         std::vector<std::pair<std::string, std::string>>{{"b1", "1"}, {"a1", "2"}, {"b2", "3"}}) {
        SCOPED_TRACE(name);
        const json seal = json::parse(readText(dir / (name + ".seal")));
        EXPECT_EQ(seal["isComplete"], true);
        const auto proofs = sealformat::parseIndividualSeal(seal);
        ASSERT_EQ(proofs.size(), 1u);
        EXPECT_EQ(sealformat::toHex(proofs[0].docHash), sha256HexOf(content));
        EXPECT_FALSE(fs::exists(dir / ("." + name + ".sealstate")));
    }
}

TEST_F(ScanActionsTest, FailedVerifierRunLeavesNoTemporaryFiles) {
    ScratchDir tmp;
    const EnvironmentVariable tmpdir("TMPDIR", tmp.path().string());

    // The pending hash is not a member of the bulk seal: the verifier fails.
    // The scan's cache keeps the bulk seal's text until the scan ends.
    pending.push_back(waiting("a", "a", "A"));
    service.setBulkSeal("A", FakeSealService::completeBulkSeal("A", {sha256HexOf("other")}));
    {
        BulkSealCache scanCache;
        EXPECT_THROW(rig.scanner.performScanActions(toRegister, pending, true, scanCache),
                     ProcessingException);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_FALSE(fs::exists(dir / "a.seal"));
    EXPECT_EQ(pending.size(), 1u);
}

// A group larger than one verifier run: 2,500 members of bulk seal B, the
// member `missing` (if any) left out of the seal so that its run fails.
struct LargeGroup {
    std::vector<std::string> names;
    std::vector<std::string> hexHashes;
};

LargeGroup pendLargeGroup(ScanActionsTest& t, int missing) {
    LargeGroup group;
    std::vector<std::string> members;
    for (int i = 0; i < 2500; ++i) {
        const std::string name = "m" + std::to_string(i);
        FileToSeal f(t.dir / name, t.dir / ("." + name + ".sealstate"), t.dir / (name + ".seal"));
        testsupport::writeFile(f.path, name);
        testsupport::writeFile(f.stateFile, "{}");
        f.hash = bytesHash(name);
        f.retrievalId = "B." + name;
        f.bulkSealId = "B";
        group.names.push_back(name);
        group.hexHashes.push_back(Util::toHex(f.hash));
        if (i != missing) members.push_back(group.hexHashes.back());
        t.pending.push_back(std::move(f));
    }
    t.service.setBulkSeal("B", FakeSealService::completeBulkSeal("B", members));
    return group;
}

TEST_F(ScanActionsTest, ALargeGroupIsVerifiedInRunsSharingOneBulkSealFile) {
    const LargeGroup group = pendLargeGroup(*this, -1);
    FilesystemScanner verbose(rig.api, true, rig.ui, nullptr, true);
    ::testing::internal::CaptureStdout();
    {
        BulkSealCache scanCache;
        verbose.performScanActions(toRegister, pending, true, scanCache);
    }
    std::istringstream out(::testing::internal::GetCapturedStdout());

    // Two runs (2,000 and 500 members), each with its own hashes file and the
    // group's one bulk seal file; none of them is left behind once the scan
    // (and its cache) ends.
    std::vector<std::vector<std::string>> commands;
    for (std::string line; std::getline(out, line);) {
        const std::string prefix = "Command to be executed: ";
        if (line.rfind(prefix, 0) != 0) continue;
        const std::list<std::string> words = Util::split(line.substr(prefix.size()), ' ');
        commands.emplace_back(words.begin(), words.end());
    }
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_EQ(commands[0].size(), 4u);
    ASSERT_EQ(commands[1].size(), 4u);
    EXPECT_NE(commands[0][2], commands[1][2]);
    EXPECT_EQ(commands[0][3], commands[1][3]);
    for (const auto& command : commands) {
        for (size_t i = 2; i < 4; ++i) EXPECT_FALSE(fs::exists(command[i].substr(1))) << command[i];
    }

    // Every member gets its own seal, reported in group order.
    const auto reported = rig.ui.statusesByName();
    ASSERT_EQ(reported.size(), group.names.size());
    for (size_t i = 0; i < group.names.size(); ++i) {
        ASSERT_EQ(reported[i], std::make_pair(group.names[i], Status::Valid));
        const auto proofs =
            sealformat::parseIndividualSeal(json::parse(readText(dir / (group.names[i] + ".seal"))));
        ASSERT_EQ(proofs.size(), 1u);
        ASSERT_EQ(sealformat::toHex(proofs[0].docHash), group.hexHashes[i]) << group.names[i];
        ASSERT_FALSE(fs::exists(dir / ("." + group.names[i] + ".sealstate")));
    }
    EXPECT_TRUE(pending.empty());
}

TEST_F(ScanActionsTest, AFailedLaterRunKeepsTheSealsOfEarlierRunsAndNoTemporaryFiles) {
    ScratchDir tmp;
    const EnvironmentVariable tmpdir("TMPDIR", tmp.path().string());

    // The last member is not in the bulk seal: the second run fails.
    const LargeGroup group = pendLargeGroup(*this, 2499);
    {
        BulkSealCache scanCache;
        EXPECT_THROW(rig.scanner.performScanActions(toRegister, pending, true, scanCache),
                     ProcessingException);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_EQ(rig.ui.statuses.size(), 2000u);
    for (size_t i : {size_t{0}, size_t{1999}}) EXPECT_TRUE(fs::exists(dir / (group.names[i] + ".seal")));
    for (size_t i : {size_t{2000}, size_t{2499}}) {
        EXPECT_FALSE(fs::exists(dir / (group.names[i] + ".seal")));
        EXPECT_TRUE(fs::exists(dir / ("." + group.names[i] + ".sealstate")));
    }
    EXPECT_EQ(pending.size(), 2500u);
}

}  // namespace
