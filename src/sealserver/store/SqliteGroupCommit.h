#pragma once

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "sealserver/store/SqliteDatabase.h"

namespace sealserver {

/// The store's one writing connection (SQLite lets one writer in at a time),
/// shared by every thread through group commit: each write runs in the
/// transaction of a group, and one COMMIT, so one flush of the WAL to the
/// disk, makes every write of the group durable at once. There is no thread
/// of its own: the first writer that finds no group under way leads one,
/// taking every write waiting at that moment, including its own; writes that
/// arrive meanwhile wait and form the next group, led by one of them. So the
/// more writers wait, the fewer flushes each costs, and a lone writer pays
/// no more than one transaction of its own.
///
/// Checkpoints (copying the WAL into the database file, which flushes it)
/// run between two groups, led by the second before its writes: SQLite
/// would run them inside a commit, where the group's writers waited for
/// them.
/// They cannot run beside the writes either: the WAL starts over only once
/// all of it is in the file, which never holds while writes go on, so under
/// steady load it grew without bound (60 MiB in 10 s of the load benchmark).
class SqliteGroupCommit {
public:
    /// Opens (or creates) the file for writing (see SqliteDatabase). Throws
    /// SqliteError.
    explicit SqliteGroupCommit(const std::filesystem::path& file);

    /// Runs `work(database)` on the writing connection in the transaction of
    /// a group and returns what it returned once that transaction is
    /// committed and on the disk. When `work` throws, its exception reaches
    /// this caller alone and nothing of it is committed: the group's
    /// transaction is rolled back and run again without it, so `work` may run
    /// more than once and must change nothing but the database and what it
    /// returns (its last run counts). When the group's transaction fails as a
    /// whole (its BEGIN or COMMIT), every write of the group fails with that
    /// error and none took effect. Safe from several threads. `work` may run
    /// on another caller's thread, and must not write through this object.
    template <typename Work>
    auto write(Work&& work) -> std::invoke_result_t<Work&, SqliteDatabase&>;

private:
    struct Entry {
        void (*run)(void* work, SqliteDatabase& database);
        void* work;
        std::exception_ptr error;
        bool done = false;  // guarded by mutex_
    };

    /// Waits until `entry` was committed in a group, leading one when none
    /// is under way; rethrows the entry's error.
    void submit(Entry& entry);
    /// Runs and commits the group under way; failures go into its entries.
    void commitGroup();
    /// Has the WAL copied into the database file; this group starts it over.
    void checkpoint();

    /// WAL pages past which the WAL is checkpointed: SQLite's own default, 4 MiB.
    static constexpr int kCheckpointPages = 1000;

    SqliteDatabase database_;    // used by the leader of the group under way only
    std::vector<Entry*> group_;  // the group under way; the leader's alone
    int walPages_ = 0;           // after the leader's last commit; the leader's alone
    std::mutex mutex_;
    std::condition_variable groupDone_;
    std::vector<Entry*> waiting_;  // guarded by mutex_: the next group
    bool leading_ = false;         // guarded by mutex_: a group is under way
};

template <typename Work>
auto SqliteGroupCommit::write(Work&& work) -> std::invoke_result_t<Work&, SqliteDatabase&> {
    using Result = std::invoke_result_t<Work&, SqliteDatabase&>;
    if constexpr (std::is_void_v<Result>) {
        auto call = [&work](SqliteDatabase& database) { work(database); };
        Entry entry{[](void* w, SqliteDatabase& d) { (*static_cast<decltype(call)*>(w))(d); }, &call, {}};
        submit(entry);
    } else {
        std::optional<Result> result;
        auto call = [&work, &result](SqliteDatabase& database) { result.emplace(work(database)); };
        Entry entry{[](void* w, SqliteDatabase& d) { (*static_cast<decltype(call)*>(w))(d); }, &call, {}};
        submit(entry);
        return std::move(*result);
    }
}

}  // namespace sealserver
