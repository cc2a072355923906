#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>

#include "EngineTestSupport.h"
#include "engine/DirectoryWalker.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using enginetest::setTime;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// Small and large directories: the large one has its times queried on two
// threads, and every wanted entry must get its own time all the same.
TEST(DirectoryWalkerTest, WantedTimesAndSiblingsMatchEachEntry) {
    for (int count : {5, 301}) {
        SCOPED_TRACE(count);
        ScratchDir dir;
        for (int i = 0; i < count; ++i) {
            const fs::path file = dir / ("w" + std::to_string(i));
            writeFile(file, "x");
            setTime(file, i);
            writeFile(dir / ("skip" + std::to_string(i)), "y");
        }
        fs::create_symlink(dir / "nowhere", dir / "wdangling");
        fs::create_directory(dir / "wsub");
        writeFile(dir / "wsub" / "inner", "z");

        std::map<std::string, EntryTime> seen;
        size_t visits = 0;
        walkTree(
            dir.path(),
            [&](const WalkEntry& entry) {
                ++visits;
                EXPECT_EQ(entry.listing[entry.index].name, entry.name);
                EXPECT_EQ(entry.siblingIndex(entry.name), entry.index);
                EXPECT_FALSE(entry.hasSibling("absent"));
                if (entry.path.find("/wsub/") == std::string::npos)
                    seen[std::string(entry.name)] = entry.times[entry.index];
                return true;
            },
            [](std::string_view name) { return name[0] == 'w'; });

        EXPECT_EQ(visits, static_cast<size_t>(2 * count + 3));
        for (int i = 0; i < count; ++i) {
            const EntryTime& wanted = seen.at("w" + std::to_string(i));
            struct stat info;
            ASSERT_EQ(::stat((dir / ("w" + std::to_string(i))).c_str(), &info), 0);
            ASSERT_TRUE(wanted.queried);
            ASSERT_EQ(wanted.error, 0);
            ASSERT_EQ(wanted.time.tv_sec, info.st_mtim.tv_sec) << i;
            ASSERT_EQ(wanted.time.tv_nsec, info.st_mtim.tv_nsec) << i;
            ASSERT_FALSE(seen.at("skip" + std::to_string(i)).queried);
        }
        EXPECT_TRUE(seen.at("wdangling").queried);
        EXPECT_EQ(seen.at("wdangling").error, ENOENT);
        EXPECT_FALSE(seen.at("wsub").queried);  // directories are never queried
    }
}

}  // namespace
