#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// Subdirectories are listed ahead of their turn; the walk must still be the
// depth-first walk of the tree as it stands, each time the one of its own
// entry, and it must end cleanly wherever the visitor stops it.
TEST(DirectoryWalkerTest, NestedTreeIsVisitedInListingOrderWithEachEntrysTime) {
    ScratchDir dir;
    int made = 0;
    std::function<void(const fs::path&, int)> grow = [&](const fs::path& at, int depth) {
        for (int i = 0; i < 3; ++i) {
            const fs::path file = at / ("f" + std::to_string(i));
            writeFile(file, "x");
            setTime(file, ++made);
        }
        if (depth == 0) return;
        for (int i = 0; i < 3; ++i) grow(at / ("d" + std::to_string(i)), depth - 1);
    };
    grow(dir.path(), 3);
    std::vector<std::string> expected;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path()))
        expected.push_back(entry.path().string());

    std::vector<std::string> visited;
    EXPECT_TRUE(walkTree(
        dir.path(),
        [&](const WalkEntry& entry) {
            visited.push_back(entry.path);
            if (entry.regularFile) {
                struct stat info;
                EXPECT_EQ(::stat(entry.path.c_str(), &info), 0);
                const EntryTime& time = entry.times[entry.index];
                EXPECT_TRUE(time.queried) << entry.path;
                EXPECT_EQ(time.time.tv_sec, info.st_mtim.tv_sec) << entry.path;
            }
            return true;
        },
        [](std::string_view) { return true; }));
    EXPECT_EQ(visited, expected);

    for (size_t stopAt : {size_t{0}, size_t{5}, expected.size() / 2, expected.size() - 1}) {
        SCOPED_TRACE(stopAt);
        size_t visits = 0;
        EXPECT_FALSE(walkTree(dir.path(), [&](const WalkEntry&) { return ++visits <= stopAt; }));
        EXPECT_EQ(visits, stopAt + 1);
    }
}

// A subdirectory listed ahead and then removed or replaced before its turn
// is met as it stands at its turn, not as it was listed.
TEST(DirectoryWalkerTest, SubdirectoryChangedAfterBeingListedAheadIsTakenAsItStandsAtItsTurn) {
    ScratchDir dir;
    for (const char* sub : {"a", "b", "c"}) writeFile(dir / sub / "f", sub);
    std::vector<std::string> visited;
    std::vector<std::string> unreadable;
    bool changed = false;
    walkTree(
        dir.path(),
        [&](const WalkEntry& entry) {
            visited.push_back(entry.path);
            if (entry.regularFile && !changed) {
                changed = true;
                // The other two: one gone, one another directory (the old
                // one kept elsewhere, so that its inode is not reused).
                const std::string mine = fs::path(entry.path).parent_path().filename();
                std::vector<std::string> others;
                for (const char* sub : {"a", "b", "c"})
                    if (mine != sub) others.push_back(sub);
                fs::remove_all(dir / others[0]);
                fs::rename(dir / others[1], dir / ".old");
                writeFile(dir / others[1] / "g", "new");
            }
            return true;
        },
        {}, [&](const std::string& directory, const std::string&) { unreadable.push_back(directory); });
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(std::count_if(visited.begin(), visited.end(),
                            [](const std::string& path) { return path.ends_with("/f"); }),
              1);
    EXPECT_EQ(std::count_if(visited.begin(), visited.end(),
                            [](const std::string& path) { return path.ends_with("/g"); }),
              1);
}

}  // namespace
