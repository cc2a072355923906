/*
 * Starts the sealing service as a child process when nothing accepts connections at its URL, and
 * ends that child on stop or destruction. ensureRunning probes the address, forks through the
 * spawner thread if there is no child, then polls until the service answers, ends or runs out of
 * time. The mutex guards child_, which is negative while there is no child. Once waitpid has
 * collected the child, child_ must be reset, as the system may reuse the process id. The spawner
 * thread has to outlive the child, which is tied to the thread that forked it.
 */
#include "app/services/LocalSealService.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QUrl>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "core/FileDescriptor.h"
#include "core/ProcessingException.h"
#include "sealserver/ServerConfig.h"

namespace {

constexpr std::chrono::milliseconds kProbeTimeout{500};
constexpr std::chrono::milliseconds kPollInterval{100};
constexpr std::chrono::seconds kStopGrace{5};

QUrl normalised(const std::string& url) {
    return QUrl(QString::fromStdString(url)).adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
}

bool connectsWithin(const addrinfo& address, std::chrono::milliseconds timeout) {
    FileDescriptor socketFd(
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (!socketFd.valid()) return false;
    // The socket is non-blocking, so connect returns at once and poll bounds the wait.
    if (::connect(socketFd.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd waiting{socketFd.get(), POLLOUT, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return false;
    // A refused connection wakes poll as well, so a ready socket alone proves nothing; SO_ERROR
    // tells the two outcomes apart.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(socketFd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

LocalSealService::Launch LocalSealService::builtIn(const std::filesystem::path& programDirectory) {
    const sealserver::ServerConfig config = sealserver::developmentConfig();
    return {programDirectory / "quorvantis-sealserver",
            {},
            "http://" + config.listenAddress + ":" + std::to_string(config.port) + config.basePath};
}

LocalSealService::LocalSealService(Launch launch, std::chrono::milliseconds startTimeout)
    : launch_(std::move(launch)), startTimeout_(startTimeout) {}

LocalSealService::~LocalSealService() {
    // The child is stopped before its forking thread ends. In the other order, the end of the
    // thread would itself signal the child.
    stop();
    spawner_.finish();
}

bool LocalSealService::sameService(const std::string& a, const std::string& b) {
    return normalised(a) == normalised(b);
}

bool LocalSealService::answers(const std::string& url, std::chrono::milliseconds timeout) {
    const QUrl parsed(QString::fromStdString(url));
    if (parsed.scheme() != "http" || parsed.host().isEmpty()) return false;
    const std::string host = parsed.host().toStdString();
    const std::string port = std::to_string(parsed.port(80));
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool connected = false;
    // A name such as localhost can resolve to an IPv6 and an IPv4 address while the service
    // listens on only one. Each is tried until one connects, with the full timeout for each.
    for (addrinfo* address = found; address != nullptr && !connected; address = address->ai_next) {
        connected = connectsWithin(*address, timeout);
    }
    ::freeaddrinfo(found);
    return connected;
}

void LocalSealService::ensureRunning(const std::string& serverURL) {
    if (!sameService(serverURL, launch_.url)) return;
    // Held until the service answers or the start fails, so concurrent callers share one child.
    // stop and isRunningChild wait meanwhile.
    std::lock_guard lock(mutex_);
    if (answers(launch_.url, kProbeTimeout)) return;
    // Clears a child that has ended, so that a new one is started. A child that runs but does not
    // answer yet is waited for, not started twice.
    reapIfEnded();
    if (child_ < 0) start();

    const auto deadline = std::chrono::steady_clock::now() + startTimeout_;
    while (!answers(launch_.url, kProbeTimeout)) {
        int status = 0;
        // A failed exec shows up here as status 127, because the fork itself had succeeded.
        if (::waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            const std::string how = WIFEXITED(status)
                                        ? "it ended with status " + std::to_string(WEXITSTATUS(status))
                                        : "it was ended by signal " + std::to_string(WTERMSIG(status));
            throw ProcessingException("Cannot start the local sealing service " + launch_.program.string() +
                                      ": " + how + ".");
        }
        // The child is left running and child_ stays set, so the next call waits for the same
        // process again.
        if (std::chrono::steady_clock::now() > deadline) {
            throw ProcessingException("Cannot start the local sealing service " + launch_.program.string() +
                                      ": it does not answer at " + launch_.url + ".");
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void LocalSealService::start() {
    // (pid, errno of fork): errno belongs to the thread that forked.
    std::promise<std::pair<pid_t, int>> started;
    std::future<std::pair<pid_t, int>> result = started.get_future();
    // The promise can be captured by reference because get() below keeps this frame alive until
    // the value is set.
    spawner_.post([this, &started] {
        const pid_t pid = spawn();
        started.set_value({pid, pid < 0 ? errno : 0});
    });
    const auto [pid, error] = result.get();
    if (pid < 0) {
        throw ProcessingException("Cannot start the local sealing service " + launch_.program.string() +
                                  ": " + std::strerror(error) + ".");
    }
    child_ = pid;
}

pid_t LocalSealService::spawn() {
    std::vector<std::string> words{launch_.program.string()};
    words.insert(words.end(), launch_.arguments.begin(), launch_.arguments.end());
    // Built before the fork, since allocating memory in the child is not async-signal-safe. The
    // pointers refer into words, which must not change afterwards.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // In the child: only async-signal-safe calls until exec. The service
    // ends with the thread that started it, so a crashed application leaves
    // no service behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended between fork and prctl, its death signal would never come. A changed
    // parent id reveals that case.
    if (::getppid() != parent) ::_exit(127);
    // The signal mask survives exec: if the forking thread blocked SIGTERM, the service would not
    // react to it.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

void LocalSealService::reapIfEnded() {
    // The test for a positive id matters: waitpid with -1 would collect any child of the process.
    if (child_ > 0 && ::waitpid(child_, nullptr, WNOHANG) == child_) child_ = -1;
}

bool LocalSealService::isRunningChild() {
    std::lock_guard lock(mutex_);
    reapIfEnded();
    return child_ > 0;
}

void LocalSealService::stop() {
    std::lock_guard lock(mutex_);
    reapIfEnded();
    if (child_ < 0) return;
    ::kill(child_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    // waitpid gives 0 while the child runs; its id or an error ends the loop.
    while (::waitpid(child_, nullptr, WNOHANG) == 0) {
        // After 5 seconds the child is killed. SIGKILL cannot be caught or ignored, so the wait
        // that follows may block.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child_ = -1;
}
