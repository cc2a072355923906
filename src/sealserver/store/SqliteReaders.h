#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "sealserver/store/SqliteDatabase.h"

namespace sealserver {

/// The store's reading connections, one for each read under way: in WAL mode
/// each reads the last commit while the writer goes on, so a read never
/// waits for a write or its flush to the disk, and reads run side by side.
/// A connection is taken for one read and handed back after it, keeping its
/// statements for the next; there are never more connections than the most
/// reads that were under way at once (about one per thread that reads).
class SqliteReaders {
public:
    /// Connections open the file on first need; it must exist by then.
    explicit SqliteReaders(std::filesystem::path file);
    ~SqliteReaders();
    SqliteReaders(const SqliteReaders&) = delete;
    SqliteReaders& operator=(const SqliteReaders&) = delete;

    /// Runs `work(database)` on a reading connection of its own and returns
    /// what it returned. Each statement reads the last commit at its start.
    /// Safe from several threads. Throws SqliteError when no connection opens.
    template <typename Work>
    auto read(Work&& work) -> std::invoke_result_t<Work&, SqliteDatabase&> {
        const Lease lease(*this);
        return work(*lease.database);
    }

private:
    struct Lease {
        explicit Lease(SqliteReaders& owner) : readers(owner), database(owner.take()) {}
        ~Lease() { readers.giveBack(std::move(database)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        SqliteReaders& readers;
        std::unique_ptr<SqliteDatabase> database;
    };

    std::unique_ptr<SqliteDatabase> take();
    void giveBack(std::unique_ptr<SqliteDatabase> database);

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<SqliteDatabase>> idle_;  // guarded by mutex_
};

}  // namespace sealserver
