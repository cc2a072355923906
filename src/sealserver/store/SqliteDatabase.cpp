#include "sealserver/store/SqliteDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/FileDescriptor.h"

namespace sealserver {
namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw SqliteError(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// SQLite gives the -wal and -shm files the mode of the database file, so
// creating that one owner-only is enough; files an older version left
// readable by others are narrowed too.
void makeOwnerOnly(const std::filesystem::path& file) {
    const FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0)
        throw SqliteError("Cannot create database " + file.string() + ": " + std::strerror(errno));
    for (const char* suffix : {"-wal", "-shm"}) ::chmod((file.string() + suffix).c_str(), 0600);
}

// SQLite counts the memory it takes under a global mutex, which every
// connection's every allocation would take; nothing here reads the count.
// Only possible before the library starts, so once, before the first open.
void configureLibraryOnce() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused harmlessly once started
        return true;
    }();
    (void)configured;
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db), statement_(nullptr) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK)
        fail(db, "Cannot prepare statement");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail(db_, "Cannot bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        fail(db_, "Cannot bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const void* data, size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    static const uint8_t empty = 0;
    if (sqlite3_bind_blob64(statement_, index, size == 0 ? &empty : data, size, SQLITE_TRANSIENT) !=
        SQLITE_OK)
        fail(db_, "Cannot bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) fail(db_, "Cannot bind");
    return *this;
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "Statement failed");
}

void SqliteStatement::run() {
    while (step()) {
    }
    reset();
}

void SqliteStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int64_t SqliteStatement::columnInt64(int column) const { return sqlite3_column_int64(statement_, column); }

std::string SqliteStatement::columnText(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), size);
}

const uint8_t* SqliteStatement::columnBlob(int column, size_t& size) const {
    const void* data = sqlite3_column_blob(statement_, column);
    size = static_cast<size_t>(sqlite3_column_bytes(statement_, column));
    return static_cast<const uint8_t*>(data);
}

SqliteDatabase::SqliteDatabase(const std::filesystem::path& file, Access access) {
    configureLibraryOnce();
    if (access == Access::Write) makeOwnerOnly(file);
    // One thread at a time uses a connection, so SQLite's own mutex per
    // call is lock traffic for nothing.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (access == Access::Write) flags |= SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError("Cannot open database " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    if (access == Access::Read) {
        exec("PRAGMA query_only=ON");
        return;
    }
    exec("PRAGMA journal_mode=WAL");
    // FULL: a commit reaches the disk before the answer that acknowledges it.
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
}

SqliteDatabase::~SqliteDatabase() {
    kept_.clear();
    sqlite3_close(db_);
}

void SqliteDatabase::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw SqliteError(std::string("SQL failed: ") + message);
    }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) { return SqliteStatement(db_, sql); }

SqliteKeptStatement SqliteDatabase::kept(std::string_view sql) {
    auto it = kept_.find(sql);
    if (it == kept_.end())
        it = kept_.emplace(std::string(sql), std::make_unique<SqliteStatement>(db_, sql)).first;
    return SqliteKeptStatement(*it->second);
}

int64_t SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

bool SqliteDatabase::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void SqliteDatabase::checkpointByOwner(std::function<void(int walPages)> committed) {
    committed_ = std::move(committed);
    // Replaces SQLite's own hook, the one that checkpoints in the commit.
    sqlite3_wal_hook(
        db_,
        [](void* self, sqlite3*, const char*, int pages) {
            try {
                static_cast<SqliteDatabase*>(self)->committed_(pages);
            } catch (...) {
                // The commit stands; the checkpoint comes after a later one.
            }
            return SQLITE_OK;
        },
        this);
}

bool SqliteDatabase::checkpoint() {
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) fail(db_, "Checkpoint failed");
    return rc == SQLITE_OK;
}

}  // namespace sealserver
