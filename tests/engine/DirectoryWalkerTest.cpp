#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/DirectoryWalker.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using enginetest::setTime;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// What fstatat says of `name` in `directory`, links followed, as statusOf
// should answer it.
EntryStatus fstatatOf(const fs::path& directory, const std::string& name) {
    struct stat info;
    if (::fstatat(AT_FDCWD, (directory / name).c_str(), &info, 0) != 0) return {errno, {}, 0};
    return {0, info.st_mtim, info.st_size};
}

void expectSame(const EntryStatus& actual, const EntryStatus& expected, const std::string& name) {
    EXPECT_EQ(actual.error, expected.error) << name;
    if (expected.error != 0) return;
    EXPECT_EQ(actual.modified.tv_sec, expected.modified.tv_sec) << name;
    EXPECT_EQ(actual.modified.tv_nsec, expected.modified.tv_nsec) << name;
    EXPECT_EQ(actual.size, expected.size) << name;
}

// Every kind of name a listing may hold, in a small directory and in one
// large enough that its queries are spread over threads: each status is what
// fstatat says, whether the walk queried it with the directory (names whose
// time it was asked for) or it is queried at the visit (the others).
TEST(DirectoryWalkerTest, StatusesAndSiblingsAreWhatTheDirectoryHolds) {
    for (int count : {5, 301}) {
        SCOPED_TRACE(count);
        ScratchDir dir;
        for (int i = 0; i < count; ++i) {
            const fs::path file = dir / ("w" + std::to_string(i));
            writeFile(file, std::string(static_cast<size_t>(i), 'x'));
            setTime(file, i);
            writeFile(dir / ("skip" + std::to_string(i)), "y");
        }
        fs::create_symlink(dir / "w3", dir / "wlink");  // followed: w3's status
        fs::create_symlink(dir / "nowhere", dir / "wdangling");
        fs::create_symlink(dir / "wloop", dir / "wloop");
        fs::create_directory(dir / "wsub");
        writeFile(dir / "wsub" / "inner", "z");

        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename());
        names.push_back("absent");
        std::map<std::string, EntryStatus> seen;
        std::vector<std::string> regularFiles;
        size_t visits = 0;
        walkTree(
            dir.path(),
            [&](const WalkEntry& entry) {
                ++visits;
                if (entry.depth != 0) return true;
                EXPECT_TRUE(entry.hasSibling(entry.name));
                EXPECT_FALSE(entry.hasSibling("absent"));
                EXPECT_TRUE(entry.hasSibling("wdangling"));
                EXPECT_FALSE(entry.hasSibling("wdangling", WalkEntry::Dangling::Ignored));
                EXPECT_TRUE(entry.hasSibling("wlink", WalkEntry::Dangling::Ignored));
                if (entry.index == 0) {
                    for (const std::string& name : names) seen[name] = entry.statusOf(name);
                    for (std::string_view name : entry.regularFiles()) regularFiles.emplace_back(name);
                }
                return true;
            },
            [](std::string_view name) { return name[0] == 'w'; });

        EXPECT_EQ(visits, static_cast<size_t>(2 * count + 5));
        for (const std::string& name : names) expectSame(seen.at(name), fstatatOf(dir.path(), name), name);
        EXPECT_EQ(seen.at("absent").error, ENOENT);
        std::vector<std::string> expectedFiles;
        for (const std::string& name : names)
            if (fs::is_regular_file(fs::symlink_status(dir / name))) expectedFiles.push_back(name);
        std::sort(regularFiles.begin(), regularFiles.end());
        std::sort(expectedFiles.begin(), expectedFiles.end());
        EXPECT_EQ(regularFiles, expectedFiles);
    }
}

// The statuses the walk was asked for are those of the directory as it was
// read, before its first visit; others are what they are at the visit.
TEST(DirectoryWalkerTest, WantedStatusesAreQueriedWithTheDirectory) {
    ScratchDir dir;
    for (const char* name : {"a", "wanted", "other"}) {
        writeFile(dir / name, "x");
        setTime(dir / name, 10);
    }
    std::map<std::string, time_t> seen;
    walkTree(
        dir.path(),
        [&](const WalkEntry& entry) {
            if (entry.index == 0) {
                for (const char* name : {"wanted", "other"}) setTime(dir / name, 20);
            }
            seen[std::string(entry.name)] = entry.statusOf(entry.name).modified.tv_sec;
            return true;
        },
        [](std::string_view name) { return name != "other"; });
    EXPECT_EQ(seen.at("wanted"), seen.at("other") - 10);
}

// Subdirectories are listed ahead of their turn; the walk must still be the
// depth-first walk of the tree as it stands, each status the one of its own
// entry, and it must end cleanly wherever the visitor stops it.
TEST(DirectoryWalkerTest, NestedTreeIsVisitedInListingOrderWithEachEntrysStatus) {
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
            const fs::path relative = fs::path(entry.path).lexically_relative(dir.path());
            EXPECT_EQ(entry.depth, static_cast<size_t>(std::distance(relative.begin(), relative.end())) - 1);
            if (entry.regularFile) {
                struct stat info;
                EXPECT_EQ(::stat(entry.path.c_str(), &info), 0);
                EXPECT_EQ(entry.statusOf(entry.name).modified.tv_sec, info.st_mtim.tv_sec) << entry.path;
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

// A name added to a subdirectory listed ahead is visited, even when its
// modification time is set back to what it was (as a copy that keeps times,
// or a clock too coarse to move, would leave it).
TEST(DirectoryWalkerTest, NameAddedToASubdirectoryListedAheadIsVisitedWhateverItsModificationTime) {
    ScratchDir dir;
    const std::vector<std::string> subs = {"a", "b", "c", "d"};
    for (const std::string& sub : subs) writeFile(dir / sub / "f", sub);
    // Past the few milliseconds in which a listing cannot tell a later change
    // by the directory's change time: the walk trusts what it listed ahead.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> visited;
    bool added = false;
    walkTree(dir.path(), [&](const WalkEntry& entry) {
        visited.push_back(entry.path);
        if (!entry.regularFile || added) return true;
        added = true;
        // Time for the others to be listed ahead; were they listed later,
        // they would hold the new name anyway.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string mine = fs::path(entry.path).parent_path().filename();
        for (const std::string& sub : subs) {
            if (sub == mine) continue;
            struct stat before;
            EXPECT_EQ(::stat((dir / sub).c_str(), &before), 0);
            writeFile(dir / sub / "added", "new");
            const timespec times[2] = {before.st_atim, before.st_mtim};
            EXPECT_EQ(::utimensat(AT_FDCWD, (dir / sub).c_str(), times, 0), 0);
        }
        return true;
    });
    EXPECT_EQ(std::count_if(visited.begin(), visited.end(),
                            [](const std::string& path) { return path.ends_with("/added"); }),
              static_cast<long>(subs.size() - 1));
}

}  // namespace
