#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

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

/// A connection in WAL mode with full synchronous commits, so that a
/// committed transaction survives a crash of the process or the machine.
/// The database file and its -wal and -shm files are readable by the owner only.
class SqliteDatabase {
public:
    explicit SqliteDatabase(const std::filesystem::path& file);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    /// Runs fixed SQL without parameters (schema, pragmas, transactions).
    void exec(const char* sql);
    SqliteStatement prepare(std::string_view sql);
    int64_t lastInsertRowId() const;

private:
    sqlite3* db_ = nullptr;
};

/// BEGIN IMMEDIATE on construction; rolled back unless commit() was called.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    void commit();

private:
    SqliteDatabase& db_;
    bool done_ = false;
};

}  // namespace sealserver
