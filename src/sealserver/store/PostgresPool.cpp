/*
 * Lends sessions through Lease, whose constructor takes an idle one or opens a new one and whose
 * destructor returns it; mutex_ guards idle_ and open_.
 */
#include "sealserver/store/PostgresPool.h"

namespace sealserver {

PostgresPool::PostgresPool(std::string conninfo, size_t size) : conninfo_(std::move(conninfo)), size_(size) {}

PostgresPool::~PostgresPool() = default;

PostgresPool::Lease::Lease(PostgresPool& p) : pool(p) {
    {
        std::unique_lock<std::mutex> lock(pool.mutex_);
        pool.freed_.wait(lock, [&] { return !pool.idle_.empty() || pool.open_ < pool.size_; });
        while (!pool.idle_.empty()) {
            connection = std::move(pool.idle_.back());
            pool.idle_.pop_back();
            if (connection->stillOpen()) return;
            connection.reset();
            --pool.open_;
        }
        // Counting the place first keeps other threads within size_ while this one connects.
        ++pool.open_;  // a place for a new session, made outside the lock
    }
    try {
        connection = std::make_unique<PostgresConnection>(pool.conninfo_);
    } catch (...) {
        // The destructor does not run after a throwing constructor, so the reserved place is given
        // back here and a waiter woken.
        std::lock_guard<std::mutex> lock(pool.mutex_);
        --pool.open_;
        pool.freed_.notify_one();
        throw;
    }
}

PostgresPool::Lease::~Lease() {
    std::lock_guard<std::mutex> lock(pool.mutex_);
    if (connection && !connection->broken())
        pool.idle_.push_back(std::move(connection));
    else
        --pool.open_;
    pool.freed_.notify_one();
}

}  // namespace sealserver
