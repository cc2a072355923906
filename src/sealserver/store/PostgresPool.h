#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sealserver/store/PostgresConnection.h"

namespace sealserver {

/// Up to `size` sessions shared by the request threads; each is used by one
/// thread at a time and keeps its own prepared statements. Sessions are
/// opened when first needed; one the server has closed meanwhile (it
/// restarted) is noticed before it is handed out and replaced.
class PostgresPool {
public:
    PostgresPool(std::string conninfo, size_t size);
    ~PostgresPool();
    PostgresPool(const PostgresPool&) = delete;
    PostgresPool& operator=(const PostgresPool&) = delete;

    /// Runs `work` on a session of the pool, waiting for one to be free.
    /// A session that ended during `work` is dropped. Throws what `work`
    /// or opening a session throws (PostgresError).
    template <typename Work>
    auto run(Work&& work) -> decltype(work(std::declval<PostgresConnection&>())) {
        Lease lease(*this);
        return work(*lease.connection);
    }

private:
    struct Lease {
        explicit Lease(PostgresPool& pool);
        ~Lease();
        PostgresPool& pool;
        std::unique_ptr<PostgresConnection> connection;
    };

    std::string conninfo_;
    size_t size_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<PostgresConnection>> idle_;
    size_t open_ = 0;  // sessions idle or lent
};

}  // namespace sealserver
