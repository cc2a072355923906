// Whether a display named in the environment answers: a connection to the X
// server's socket, or to the Wayland compositor's.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/DesktopLauncher.h"

namespace DesktopLauncher {

namespace {

constexpr int kTcpWaitMs = 1000;  // a remote display that takes longer counts as gone
constexpr int kX11BasePort = 6000;

// Owns one descriptor and closes it on every way out of a scope, the continue and break of the
// loop in tcpAnswers included. A negative descriptor is accepted and left alone; copying is
// deleted because two owners would close the same number twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// `abstractName`: Linux's abstract socket namespace (a leading NUL byte).
bool unixSocketAnswers(const std::string& path, bool abstractName) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstractName ? 1 : 0;
    // Leaves room for one byte besides the name: the leading NUL of an abstract name or the
    // closing NUL of a path. An empty path comes from displayAnswers when a relative Wayland name
    // has no runtime directory.
    if (path.empty() || path.size() + offset >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // The length must be exact, since every counted byte of an abstract name belongs to the name.
    // For the 17 characters of /tmp/.X11-unix/X0 both forms add 18: 1 + 17 + 0 abstract, 0 + 17 +
    // 1 as a path.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                               (abstractName ? 0 : 1));
    // Without blocking: a server whose backlog is full is there all the same.
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return false;
    return ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), length) == 0 || errno == EAGAIN;
}

bool tcpAnswers(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    bool answered = false;
    // Tries the host's addresses in turn until one answers. The wait applies to each address, so a
    // host with three silent ones takes about three seconds.
    for (addrinfo* candidate = found; candidate != nullptr && !answered; candidate = candidate->ai_next) {
        Socket socket(
            ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.fd() < 0) continue;
        if (::connect(socket.fd(), candidate->ai_addr, candidate->ai_addrlen) == 0) {
            answered = true;
            break;
        }
        // A non-blocking connect normally reports EINPROGRESS; another error means that this
        // address has already failed.
        if (errno != EINPROGRESS) continue;
        pollfd waiting{socket.fd(), POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof(error);
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded. A
        // timeout (0) or a failed poll (-1) counts as no answer.
        answered = ::poll(&waiting, 1, kTcpWaitMs) == 1 &&
                   ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::freeaddrinfo(found);
    return answered;
}

// DISPLAY is "[host]:number[.screen]"; without a host (or with "unix") the
// server listens on /tmp/.X11-unix/X<number>, on Linux also in the abstract
// namespace; with one, on TCP port 6000 + number.
bool xDisplayAnswers(const std::string& display) {
    // The last colon separates host and number: "localhost:10.0" gives the host "localhost" and
    // the number "10", hence port 6010.
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    const std::string rest = display.substr(colon + 1);
    const std::string number = rest.substr(0, rest.find('.'));
    // Digits only, and at most five of them, so that std::stoi below can neither fail to parse nor
    // overflow.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5)
        return false;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        return unixSocketAnswers(path, true) || unixSocketAnswers(path, false);
    }
    return tcpAnswers(host, kX11BasePort + std::stoi(number));
}

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

bool displayAnswers(const std::string& x11Display, const std::string& waylandDisplay,
                    const std::string& runtimeDirectory) {
    // Wayland is asked first; when it does not answer, the X display still gets its chance.
    if (!waylandDisplay.empty()) {
        const std::string path = waylandDisplay.front() == '/' ? waylandDisplay
                                 : runtimeDirectory.empty()    ? std::string()
                                                               : runtimeDirectory + "/" + waylandDisplay;
        if (unixSocketAnswers(path, false)) return true;
    }
    return !x11Display.empty() && xDisplayAnswers(x11Display);
}

bool displayAvailable() {
    auto text = [](const char* name) {
        const char* value = variable(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    return displayAnswers(text("DISPLAY"), text("WAYLAND_DISPLAY"), text("XDG_RUNTIME_DIR"));
}

}  // namespace DesktopLauncher
