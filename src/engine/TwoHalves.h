#pragma once

#include <cstddef>
#include <exception>
#include <iterator>
#include <thread>

/// Creating many companion files costs mostly kernel time, which two threads
/// share: from this many files on, a batch is written in two halves.
inline constexpr std::size_t kTwoHalvesFrom = 2048;

/// Runs `work(first, middle, failures)` on this thread and
/// `work(middle, last, theirs)` on a second one, and returns the failures of
/// both halves in list order. An exception from either half is rethrown once
/// both have ended (this thread's own first).
template <typename Failures, typename Position, typename Work>
Failures collectInTwoHalves(Position first, Position middle, Position last, const Work& work) {
    Failures failures;
    Failures theirs;
    std::exception_ptr theirError;
    std::thread worker([&] {
        try {
            work(middle, last, theirs);
        } catch (...) {
            theirError = std::current_exception();
        }
    });
    try {
        work(first, middle, failures);
    } catch (...) {
        worker.join();
        throw;
    }
    worker.join();
    if (theirError) std::rethrow_exception(theirError);
    failures.insert(failures.end(), std::make_move_iterator(theirs.begin()),
                    std::make_move_iterator(theirs.end()));
    return failures;
}
