// The SQLite store's writing connection with group commit and its reading
// connections, on a table of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sealserver/store/SqliteGroupCommit.h"
#include "sealserver/store/SqliteReaders.h"
#include "support/TestSupport.h"

using sealserver::SqliteDatabase;
using sealserver::SqliteGroupCommit;
using sealserver::SqliteReaders;

namespace {

void insert(SqliteDatabase& db, int64_t value) {
    auto statement = db.kept("INSERT INTO t(v) VALUES(?1)");
    statement->bind(1, value);
    statement->run();
}

// Sorted, so that the result does not depend on which writer thread came first. It takes the
// connection as its argument and so serves both as a read on its own and inside a write.
std::vector<int64_t> values(SqliteDatabase& db) {
    auto query = db.kept("SELECT v FROM t ORDER BY v");
    std::vector<int64_t> found;
    while (query->step()) found.push_back(query->columnInt64(0));
    return found;
}

// GoogleTest builds a new fixture for each test, so every test has its own file and unused
// promises. A promise can be set once, hence holdTheWriter() and release() work as one pair per
// test.
class SqliteConnections : public ::testing::Test {
protected:
    void SetUp() override {
        writes.write([](SqliteDatabase& db) { db.exec("CREATE TABLE t(v INTEGER NOT NULL)"); });
    }

    // Runs `work` as a write on a thread of its own that holds the writer
    // until release() once it has begun.
    void holdTheWriter(std::function<void(SqliteDatabase&)> work) {
        holder = std::thread([this, work] {
            writes.write([&](SqliteDatabase& db) {
                work(db);
                // Signalled after the work and before the write returns: when holdTheWriter()
                // comes back, the rows are inserted but not yet committed.
                begun.set_value();
                released.wait();
            });
        });
        begun.get_future().wait();
    }
    // Has to follow holdTheWriter() in every test that uses it, also when an expectation fails:
    // destroying a thread that has not been joined ends the program.
    void release() {
        releasing.set_value();
        holder.join();
    }

    // Members are built in this order and destroyed in reverse: the directory exists before the
    // connections open the file in it and outlives them. Likewise the promise must come before the
    // shared future taken from it.
    testsupport::ScratchDir dir;
    const std::filesystem::path file = dir / "test.sqlite";
    SqliteGroupCommit writes{file};
    SqliteReaders reads{file};
    std::promise<void> begun;
    std::promise<void> releasing;
    std::shared_future<void> released = releasing.get_future().share();
    std::thread holder;
};

}  // namespace

TEST_F(SqliteConnections, AFailedWriteLeavesNothingAndTheOthersOfItsGroupCommitOnce) {
    holdTheWriter([](SqliteDatabase& db) { insert(db, 0); });
    // Waiting behind the held writer, these gather into the next group.
    std::vector<std::string> outcomes(7);
    std::vector<std::thread> writers;
    for (int64_t i = 1; i <= 6; ++i)
        writers.emplace_back([&, i] {
            try {
                writes.write([&](SqliteDatabase& db) {
                    insert(db, i);
                    // Thrown after the insert, so 3 and 6 already have a row that must be undone
                    // without harming their neighbours.
                    if (i % 3 == 0) throw std::runtime_error("refused " + std::to_string(i));
                });
                outcomes[i] = "committed";
            } catch (const std::runtime_error& error) {
                outcomes[i] = error.what();
            }
        });
    // Gives the six threads time to queue up. The expected result is the same if one of them comes
    // late; it then merely lands in a later group.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release();
    for (auto& writer : writers) writer.join();

    const std::vector<std::string> expected = {"",          "committed", "committed", "refused 3",
                                               "committed", "committed", "refused 6"};
    EXPECT_EQ(outcomes, expected);
    // 0 comes from the held write; 3 and 6 are missing because their writers threw.
    EXPECT_EQ(reads.read(values), (std::vector<int64_t>{0, 1, 2, 4, 5}));
}

TEST_F(SqliteConnections, AGroupWhoseCommitFailsTakesNothingAndTheNextOneCommits) {
    writes.write([](SqliteDatabase& db) {
        db.exec(
            "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
            "CREATE TABLE child(parent INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    });
    // A deferred foreign key is checked by COMMIT, which fails and leaves the transaction open.
    EXPECT_THROW(writes.write([](SqliteDatabase& db) {
        // This insert is valid in itself, yet must vanish along with the failed commit.
        insert(db, 1);
        db.exec("INSERT INTO child(parent) VALUES(42)");
    }),
                 sealserver::SqliteError);
    // Reads inside the write: seeing 2 alone shows that the failed transaction was rolled back and
    // that the connection accepts work again.
    EXPECT_EQ(writes.write([](SqliteDatabase& db) {
        insert(db, 2);
        return values(db);
    }),
              std::vector<int64_t>{2});
    EXPECT_EQ(reads.read(values), std::vector<int64_t>{2});
}

TEST_F(SqliteConnections, AReadNeverWaitsForAWriteUnderWayAndThenSeesItsCommit) {
    writes.write([](SqliteDatabase& db) { insert(db, 1); });
    holdTheWriter([](SqliteDatabase& db) { insert(db, 2); });
    auto during = std::async(std::launch::async, [&] { return reads.read(values); });
    // The wait is bounded, so a read that does block becomes a failed assertion instead of a
    // hanging test.
    const bool answered = during.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Released before the assertion, which leaves the test on failure and would otherwise strand
    // the holder thread and a blocked read.
    release();
    ASSERT_TRUE(answered) << "the read waited for the writer";
    // Row 2 was inserted but not committed when the read ran, so it must not show.
    EXPECT_EQ(during.get(), std::vector<int64_t>{1});
    EXPECT_EQ(reads.read(values), (std::vector<int64_t>{1, 2}));
}

TEST_F(SqliteConnections, TheWalStartsOverUnderSteadyWritesAndReads) {
    writes.write([](SqliteDatabase& db) { db.exec("CREATE TABLE blobs(b BLOB NOT NULL)"); });
    std::atomic<bool> writing{true};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (writing) reads.read(values);
        });
    const std::vector<uint8_t> blob(64 * 1024, 0x5a);
    constexpr int kWrites = 320;  // 20 MiB in all
    for (int i = 0; i < kWrites; ++i)
        writes.write([&](SqliteDatabase& db) {
            auto statement = db.kept("INSERT INTO blobs(b) VALUES(?1)");
            statement->bindBlob(1, blob.data(), blob.size());
            statement->run();
        });
    // The readers loop until this flag falls, so it has to be cleared before they are joined.
    writing = false;
    for (auto& reader : readers) reader.join();
    // 320 blobs of 64 KiB make 20 MiB, so a log that was never started over would be well past 8
    // MiB. Staying below shows that it was reused although readers were busy throughout.
    EXPECT_LT(std::filesystem::file_size(file.string() + "-wal"), 8u * 1024 * 1024);
}
