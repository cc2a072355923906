#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/StableHash.h"
#include "signing/Signer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using Outcome = StableHash::Outcome;
using testsupport::ScratchDir;
using testsupport::sha256HexOf;
using testsupport::writeFile;

namespace {

// Hashes `file` while `disturb` runs on another thread until hashing ends.
StableHash hashWhile(const fs::path& file, const std::function<void(unsigned step)>& disturb) {
    std::atomic<bool> hashing = true;
    std::thread other([&] {
        for (unsigned step = 0; hashing; ++step) {
            disturb(step);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    StableHash result = hashStableFile(file);
    hashing = false;
    other.join();
    return result;
}

TEST(StableHashTest, RegularFileIsHashedAndSignedFromOneRead) {
    ScratchDir dir;
    writeFile(dir / "a.txt", "contents");
    const StableHash plain = hashStableFile(dir / "a.txt");
    EXPECT_EQ(plain.outcome, Outcome::Hashed);
    EXPECT_EQ(Util::toHex(plain.hash), sha256HexOf("contents"));
    EXPECT_EQ(plain.status.size, 8);

    Signer::lowLevelInitialize();
    Signer signer(Signer::createSignAndVerifyKey().first);
    const StableHash signedFile = hashStableFile(dir / "a.txt", &signer);
    EXPECT_EQ(signedFile.hash, plain.hash);
    std::istringstream data("contents");
    EXPECT_TRUE(signer.verify(data, signedFile.signature));
}

TEST(StableHashTest, WhatIsNoRegularFileIsNeverRead) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    writeFile(dir / "target", "t");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_directory(dir / "sub");
    for (const char* name : {"fifo", "link", "sub"}) {
        SCOPED_TRACE(name);
        // A FIFO without a writer would block open() or read() for ever.
        auto hashed = std::async(std::launch::async, [&] { return hashStableFile(dir / name); });
        ASSERT_EQ(hashed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(hashed.get().outcome, Outcome::NotAFile);
    }
}

TEST(StableHashTest, FileThatCannotBeOpenedIsAnErrorNamingIt) {
    ScratchDir dir;
    try {
        hashStableFile(dir / "gone");
        FAIL() << "no error";
    } catch (const ProcessingException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot read the file \"" + (dir / "gone").string() + "\": No such file or directory.");
    }
}

// 32 MiB take long enough to read that the disturbance usually lands
// meanwhile. On a loaded machine the disturbing thread may not be scheduled
// before the read ends (two cores under the race detector miss five tries
// now and then), so each case gets twenty: a scan that misses every change
// it was given would still fail all of them.
Outcome firstChangedOf(const std::function<StableHash()>& attempt) {
    Outcome outcome = Outcome::Hashed;
    for (int tries = 0; tries < 20 && outcome != Outcome::Changed; ++tries) outcome = attempt().outcome;
    return outcome;
}

TEST(StableHashTest, FileWrittenToOrReplacedWhileReadIsReportedChanged) {
    ScratchDir dir;
    const fs::path file = dir / "big";
    const std::string content(32 << 20, 'x');
    writeFile(dir / "other", "replacement");

    // In place, same size: only the times tell.
    EXPECT_EQ(firstChangedOf([&] {
                  writeFile(file, content);
                  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
                  return hashWhile(file, [&](unsigned step) {
                      out.seekp(static_cast<std::streamoff>((step * 4099u) % content.size()));
                      out.put('y');
                      out.flush();
                  });
              }),
              Outcome::Changed);

    // Saved through a new file renamed over it: the open file never changes.
    EXPECT_EQ(firstChangedOf([&] {
                  writeFile(file, content);
                  return hashWhile(file, [&](unsigned step) {
                      const fs::path incoming = dir / ("incoming" + std::to_string(step));
                      writeFile(incoming, "new " + std::to_string(step));
                      fs::rename(incoming, file);
                  });
              }),
              Outcome::Changed);
}

}  // namespace
