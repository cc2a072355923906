#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace sealserver {

class SqliteError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// One prepared statement. Values are only ever bound, never spliced into SQL.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement& operator=(SqliteStatement&&) = delete;

    // Parameter indices start at 1. Text and blobs are copied by SQLite.
    SqliteStatement& bind(int index, int64_t value);
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bindBlob(int index, const void* data, size_t size);
    SqliteStatement& bindNull(int index);

    /// True when a row is ready; false when the statement has finished.
    bool step();
    /// Runs a statement that returns no rows, then resets it.
    void run();
    /// Makes the statement reusable and clears its bindings.
    void reset();

    // Column indices start at 0; valid until the next step or reset.
    bool isNull(int column) const;
    int64_t columnInt64(int column) const;
    std::string columnText(int column) const;
    const uint8_t* columnBlob(int column, size_t& size) const;

private:
    sqlite3* db_;
    sqlite3_stmt* statement_;
};

/// A statement of a connection's own set while it is used: reset when the
/// use ends (also by an exception), so that between uses it holds neither
/// bound values nor the read snapshot that would keep the WAL from being
/// checkpointed.
class SqliteKeptStatement {
public:
    explicit SqliteKeptStatement(SqliteStatement& statement) : statement_(statement) {}
    ~SqliteKeptStatement() { statement_.reset(); }
    SqliteKeptStatement(const SqliteKeptStatement&) = delete;
    SqliteKeptStatement& operator=(const SqliteKeptStatement&) = delete;

    SqliteStatement* operator->() const { return &statement_; }
    SqliteStatement& operator*() const { return statement_; }

private:
    SqliteStatement& statement_;
};

/// One connection, for one thread at a time (SQLite's own locking of each
/// call is left out). A writing connection creates the file owner-only
/// (SQLite gives the -wal and -shm files its mode), keeps it in WAL mode
/// and commits with synchronous=FULL: the WAL is flushed to the disk before
/// COMMIT returns, so that a committed transaction survives a crash of the
/// process or the machine. A reading connection runs queries only; in WAL
/// mode it reads the last commit without waiting for the writer.
class SqliteDatabase {
public:
    enum class Access { Write, Read };

    /// Throws SqliteError.
    explicit SqliteDatabase(const std::filesystem::path& file, Access access = Access::Write);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    /// Runs fixed SQL without parameters (schema, pragmas, transactions).
    void exec(const char* sql);
    /// A statement of the caller's own, finalized when it goes.
    SqliteStatement prepare(std::string_view sql);
    /// The statement for `sql`, prepared on its first use and kept for the
    /// life of the connection, so that a request parses no SQL. `sql` is
    /// fixed text (values are bound), so the set stays small.
    SqliteKeptStatement kept(std::string_view sql);
    int64_t lastInsertRowId() const;
    /// Whether a transaction is open; SQLite ends one by itself on some
    /// errors (a full disk, an I/O error).
    bool inTransaction() const;

    /// Leaves the WAL's checkpoints to the owner: none runs in this
    /// connection's commits any more, and after each commit `committed` gets
    /// the number of pages the WAL holds, on the committing thread. Call
    /// before the connection is used.
    void checkpointByOwner(std::function<void(int walPages)> committed);
    /// Copies the WAL into the database file and waits (up to the busy
    /// timeout, for reads that began before) until no read uses the WAL, so
    /// that the next write starts it over; false when that wait ran out, the
    /// copy being done as far as it could. For the writer, between its
    /// transactions. Throws SqliteError.
    bool checkpoint();

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    sqlite3* db_ = nullptr;
    std::function<void(int)> committed_;
    // Finalized before the connection closes (members end in reverse order).
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>, TextHash, std::equal_to<>> kept_;
};

}  // namespace sealserver
