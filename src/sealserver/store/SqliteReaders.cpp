/*
 * Keeps idle reading connections in a stack under one mutex: take() pops the one returned last or
 * opens another, and giveBack() pushes it for a later read.
 */
#include "sealserver/store/SqliteReaders.h"

namespace sealserver {

SqliteReaders::SqliteReaders(std::filesystem::path file) : file_(std::move(file)) {}

SqliteReaders::~SqliteReaders() = default;

std::unique_ptr<SqliteDatabase> SqliteReaders::take() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            auto database = std::move(idle_.back());
            idle_.pop_back();
            return database;
        }
    }
    // Opened after the lock is released, so a slow open does not hold up reads that take or return
    // connections.
    return std::make_unique<SqliteDatabase>(file_, SqliteDatabase::Access::Read);
}

void SqliteReaders::giveBack(std::unique_ptr<SqliteDatabase> database) {
    const std::lock_guard<std::mutex> lock(mutex_);
    try {
        idle_.push_back(std::move(database));
    } catch (const std::bad_alloc&) {
        // Out of memory: the connection closes instead of waiting for the next read.
    }
}

}  // namespace sealserver
