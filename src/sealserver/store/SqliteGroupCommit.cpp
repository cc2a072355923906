#include "sealserver/store/SqliteGroupCommit.h"

namespace sealserver {

SqliteGroupCommit::SqliteGroupCommit(const std::filesystem::path& file)
    : database_(file, SqliteDatabase::Access::Write) {
    database_.checkpointByOwner([this](int walPages) { walPages_ = walPages; });
}

void SqliteGroupCommit::submit(Entry& entry) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.push_back(&entry);
    while (!entry.done) {
        if (leading_) {
            groupDone_.wait(lock);
            continue;
        }
        leading_ = true;
        group_.clear();
        group_.swap(waiting_);  // the spare vector keeps its room: no allocation per group
        lock.unlock();
        // The last group has answered; this one waits for the copy, so that
        // no write comes between it and the WAL's new start.
        if (walPages_ >= kCheckpointPages) checkpoint();
        commitGroup();
        lock.lock();
        for (Entry* member : group_) member->done = true;
        leading_ = false;
        groupDone_.notify_all();
    }
    if (entry.error) std::rethrow_exception(entry.error);
}

void SqliteGroupCommit::checkpoint() {
    try {
        database_.checkpoint();
    } catch (const SqliteError&) {
        // Tried again before the next group; the WAL keeps every commit meanwhile.
    }
}

void SqliteGroupCommit::commitGroup() {
    // Each pass runs the writes that have not failed; a write that fails
    // takes the pass back and the next goes without it, so every pass has one
    // write fewer and a committed transaction holds only writes that ran
    // whole. (A savepoint per write would spare the writes before it their
    // second run, but would copy every page each one touches first, which
    // doubled the time of the round builder's large steps.)
    for (;;) {
        try {
            // A pass whose ROLLBACK failed left its transaction open.
            if (database_.inTransaction()) database_.kept("ROLLBACK")->run();
            database_.kept("BEGIN IMMEDIATE")->run();
            bool oneFailed = false;
            for (Entry* entry : group_) {
                if (entry->error) continue;
                try {
                    entry->run(entry->work, database_);
                } catch (...) {
                    entry->error = std::current_exception();
                    oneFailed = true;
                    break;
                }
            }
            if (!oneFailed) {
                database_.kept("COMMIT")->run();
                return;
            }
            // SQLite may have dropped the transaction itself (a full disk):
            // then the next pass finds none to take back.
            if (database_.inTransaction()) database_.kept("ROLLBACK")->run();
        } catch (...) {
            // The transaction failed as a whole: no write of the group took effect.
            const std::exception_ptr groupError = std::current_exception();
            for (Entry* entry : group_)
                if (!entry->error) entry->error = groupError;
            try {
                if (database_.inTransaction()) database_.kept("ROLLBACK")->run();
            } catch (...) {
                // Tried again before the next group begins.
            }
            return;
        }
    }
}

}  // namespace sealserver
