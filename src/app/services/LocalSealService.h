#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/WorkQueue.h"

/// Makes the built-in local sealing service available out of the box: when
/// the application is about to talk to the local service's address and
/// nothing answers there, it starts quorvantis-sealserver as a child and
/// stops it again at the end. Any other address (a remote service the user
/// chose) is left alone, and so is a service that already answers, whoever
/// started it.
class LocalSealService {
public:
    struct Launch {
        std::filesystem::path program;
        std::vector<std::string> arguments;
        /// The service URL the program serves, e.g. "http://127.0.0.1:8780/platform".
        std::string url;
    };

    /// quorvantis-sealserver in `programDirectory`, started without
    /// arguments: its built-in development configuration, whose address is
    /// the preset service URL.
    static Launch builtIn(const std::filesystem::path& programDirectory);

    explicit LocalSealService(Launch launch,
                              std::chrono::milliseconds startTimeout = std::chrono::milliseconds(15000));
    /// stop().
    ~LocalSealService();
    LocalSealService(const LocalSealService&) = delete;
    LocalSealService& operator=(const LocalSealService&) = delete;

    /// When `serverURL` is the local service's and nothing accepts
    /// connections at its address, starts the service and returns once it
    /// accepts them. Blocks (call it from a work thread); thread-safe.
    /// Throws ProcessingException "Cannot start the local sealing service
    /// <program>: ..." when it does not come up.
    void ensureRunning(const std::string& serverURL);
    /// Ends a service started here (SIGTERM, then SIGKILL after 5 seconds).
    /// Thread-safe; does nothing when none runs.
    void stop();
    /// Whether a child started here is running.
    bool isRunningChild();

    /// Whether `a` and `b` name the same service (a trailing "/" aside).
    static bool sameService(const std::string& a, const std::string& b);
    /// Whether something accepts TCP connections at the host and port of
    /// `url` (http only), within `timeout`.
    static bool answers(const std::string& url, std::chrono::milliseconds timeout);

private:
    void start();
    pid_t spawn();
    void reapIfEnded();

    Launch launch_;
    std::chrono::milliseconds startTimeout_;
    std::mutex mutex_;
    pid_t child_ = -1;
    // The child is started from this queue's one thread, which lives until
    // the destructor finishes it: a child that must not outlive the
    // application is tied to the thread that forked it.
    WorkQueue spawner_{"local sealing service", 1};
};
