#pragma once

#include <functional>
#include <utility>

/// Runs an action when leaving a scope, also by an exception: releases the
/// scanner, removes temporary files.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> onExit) : onExit_(std::move(onExit)) {}
    ~ScopeExit() {
        if (onExit_) onExit_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    /// Nothing is done on exit any more.
    void dismiss() { onExit_ = nullptr; }

private:
    std::function<void()> onExit_;
};
