/*
 * Compares the times, modes and errors that TimeQueries reports for names in a directory with what
 * fstatat says of the same names. The same lists are asked once singly and once batched, where the
 * kernel offers a ring.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/FileDescriptor.h"
#include "engine/TimeQueries.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// Every kind of name a listing may hold, in batches below, at and beyond
// what one submission to the kernel takes: each answer must be what
// fstatat says of that name, whichever way it was asked.
TEST(TimeQueriesTest, BatchedAndSingleAnswersAreFstatatsForEveryKindOfName) {
    ScratchDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i);
        writeFile(dir / name, "x");
        // Each file gets its own modification time, so answers stored under the wrong name show
        // up: f7 has 1600000007 seconds and 7007 nanoseconds. UTIME_OMIT leaves the access time
        // alone.
        const timespec times[2] = {{0, UTIME_OMIT}, {1600000000 + i, i * 1000 + 7}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
        names.push_back(name);
    }
    fs::create_symlink(dir / "f3", dir / "link");  // followed: f3's time
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_symlink(dir / "loop", dir / "loop");
    fs::create_directory(dir / "sub");
    // Each insert at position 5 pushes the earlier ones back, so "absent" ends up there and "link"
    // at 9. The batch of 6 thus already holds one failing name, and the batch of 40 holds all five
    // special ones.
    for (const char* name : {"link", "dangling", "loop", "sub", "absent"})
        names.insert(names.begin() + 5, name);
    const FileDescriptor directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.valid());

    const bool ringOffered = TimeQueries().batched();
    for (bool batched : {false, true}) {
        for (size_t count : {size_t{6}, size_t{40}, names.size()}) {
            SCOPED_TRACE(::testing::Message() << "batched " << batched << ", " << count << " names");
            TimeQueries queries(batched);
            EXPECT_EQ(queries.batched(), batched && ringOffered);
            // Sized up front because the queries keep pointers to its elements, which growing the
            // vector would invalidate.
            std::vector<EntryTime> answers(count);
            std::vector<TimeQuery> asked;
            for (size_t i = 0; i < count; ++i) asked.push_back({names[i].c_str(), &answers[i]});
            queries.query(directory.get(), asked.data(), asked.size());

            for (size_t i = 0; i < count; ++i) {
                SCOPED_TRACE(names[i]);
                struct stat info;
                const int expectedError =
                    ::fstatat(directory.get(), names[i].c_str(), &info, 0) == 0 ? 0 : errno;
                ASSERT_TRUE(answers[i].queried);
                ASSERT_EQ(answers[i].error, expectedError);
                // After an error there is no time or mode to compare.
                if (expectedError != 0) continue;
                ASSERT_EQ(answers[i].time.tv_sec, info.st_mtim.tv_sec);
                ASSERT_EQ(answers[i].time.tv_nsec, info.st_mtim.tv_nsec);
                ASSERT_EQ(answers[i].mode, info.st_mode);
            }
        }
    }
    // Skipping comes last so that the single queries are still compared on such a kernel.
    if (!ringOffered) GTEST_SKIP() << "this kernel refuses io_uring: only single queries were compared";
}

}  // namespace
