#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>

#include "EngineTestSupport.h"
#include "core/FileDescriptor.h"
#include "engine/CompanionFiles.h"
#include "engine/HashPrefetcher.h"
#include "support/TestSupport.h"

using enginetest::setTime;
using testsupport::ScratchDir;
using testsupport::sha256HexOf;
using testsupport::writeFile;

namespace {

TEST(HashPrefetcherTest, HandsOutOnlyOfferedUnchangedFilesOnce) {
    ScratchDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 50; ++i) {
        files.push_back((dir / ("f" + std::to_string(i))).string());
        writeFile(files.back(), "content " + std::to_string(i));
        setTime(files.back(), 10);
    }
    const timespec t = *CompanionFiles::modificationTimeOf(files[0]);
    timespec other = t;
    other.tv_sec += 1;

    HashPrefetcher prefetcher;
    // Opened relative to the directory, or by the whole path.
    auto directory = std::make_shared<const FileDescriptor>(
        ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    prefetcher.offer(directory, {files.begin(), files.begin() + 25});
    prefetcher.offer(nullptr, {files.begin() + 20, files.end()});  // overlaps are hashed once
    prefetcher.drain();
    EXPECT_EQ(Util::toHex(prefetcher.take(files[49], t)->hash), sha256HexOf("content 49"));
    EXPECT_FALSE(prefetcher.take(files[49], t));  // taken already
    EXPECT_FALSE(prefetcher.take((dir / "never-offered").string(), t));
    EXPECT_FALSE(prefetcher.take(files[3], other));  // the scan saw another time
    for (int i = 4; i < 49; ++i) {
        EXPECT_EQ(Util::toHex(prefetcher.take(files[i], t)->hash),
                  sha256HexOf("content " + std::to_string(i)))
            << i;
    }
}

TEST(HashPrefetcherTest, TakenAsOfferedEachFileIsTheScansOrHashedRight) {
    // The scan takes the files from the first while the prefetcher hashes
    // from the last: each take gives the right hash or leaves the file to
    // the scan, and none waits for a file that is not being hashed.
    ScratchDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 300; ++i) {
        files.push_back((dir / ("f" + std::to_string(i))).string());
        writeFile(files.back(), std::string(4096 * (i % 7 + 1), static_cast<char>('a' + i % 26)));
    }
    const timespec t = *CompanionFiles::modificationTimeOf(files[0]);
    // One thread beside the scan, and several taking files from the same end.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        HashPrefetcher prefetcher(round % 2 == 0 ? 1 : 4);
        prefetcher.offer(nullptr, files);
        for (int i = 0; i < 300; ++i) {
            if (std::optional<StableHash> hashed = prefetcher.take(files[i], t)) {
                EXPECT_EQ(Util::toHex(hashed->hash),
                          sha256HexOf(std::string(4096 * (i % 7 + 1), static_cast<char>('a' + i % 26))))
                    << i;
            }
        }
        prefetcher.drain();
        EXPECT_FALSE(prefetcher.take(files[299], t));  // each is handed out once
    }
}

TEST(HashPrefetcherTest, MissingFileGivesNothingInsteadOfAnError) {
    ScratchDir dir;
    HashPrefetcher prefetcher;
    prefetcher.offer(nullptr, {(dir / "gone").string()});
    EXPECT_FALSE(prefetcher.take((dir / "gone").string(), timespec{}));
}

}  // namespace
