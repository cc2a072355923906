/*
 * Decides whether a console program should hand over to the desktop program, and checks each half
 * of that decision on its own. One test varies the program file in a folder, another opens real
 * sockets and asks whether a display named by its settings answers on them, and the last runs the
 * console program with a display that is gone. Socket names and display numbers come from the
 * process id and a scratch folder, so a desktop session running on the same machine neither helps
 * nor spoils the result.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "console/DesktopLauncher.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(DesktopLauncherTest, StartsTheDesktopProgramOnlyWithADisplayAndAnExecutable) {
    struct Case {
        const char* what;
        bool display;
        // A positive value goes to chmod, 0 makes a directory, and -1 matches neither branch
        // below, so the folder stays empty.
        int mode;  // of the file "sigilvault"; 0: a folder of that name; -1: none
        bool starts;
    };
    const std::vector<Case> cases = {
        {"display and an executable", true, 0755, true},
        {"no display", false, 0755, false},
        {"not executable", true, 0644, false},
        {"a folder of that name", true, 0, false},
        {"nothing there", true, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, since a program left by an earlier case would make
        // "nothing there" pass or fail for the wrong reason.
        testsupport::ScratchDir directory;
        const fs::path program = directory / "sigilvault";
        if (c.mode > 0) {
            testsupport::writeFile(program, "#!/bin/sh\n");
            ::chmod(program.c_str(), static_cast<mode_t>(c.mode));
        } else if (c.mode == 0) {
            fs::create_directories(program);
        }
        const std::optional<fs::path> started = DesktopLauncher::programToStart(directory.path(), c.display);
        EXPECT_EQ(started, c.starts ? std::optional<fs::path>(program) : std::nullopt);
    }
}

// A listening socket for the displays below; closed with the object.
class Listener {
public:
    // A Unix socket at `path`, or in the abstract namespace when `abstractName`.
    Listener(const std::string& path, bool abstractName) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name starts with a zero byte, which the zeroed address already holds, so the
        // name is copied in one byte later.
        const std::size_t offset = abstractName ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        // The length ends with the name's last byte: in the abstract namespace trailing zeros
        // would count as part of the name. For "/tmp/.X11-unix/X40123" it is the offset of
        // sun_path plus 1 plus 21. The path has to fit into sun_path.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0) << path;
        // Nothing here calls accept: the kernel completes connections to a listening socket by
        // itself and queues them, which is enough for a display to count as answering.
        EXPECT_EQ(::listen(fd_, 64), 0);
    }
    // A TCP socket on a free loopback port.
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 64), 0);
        // The port was left 0 in the address, so bind picked a free one; it has to be read back
        // afterwards.
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

TEST(DesktopLauncherTest, ADisplayCountsOnlyWhileItAcceptsConnections) {
    testsupport::ScratchDir runtime;
    // A display number of our own in the abstract namespace: no X server of
    // this machine is disturbed, and none is taken for ours.
    const std::string number = std::to_string(40000 + ::getpid() % 20000);
    Listener x11("/tmp/.X11-unix/X" + number, true);
    Listener wayland((runtime / "wayland-test").string(), false);
    Listener tcp;
    // X display n listens on TCP port 6000 + n, so port 43210 is display 37210. A port of 6000 or
    // less gives no positive number, and the TCP case is then left out.
    const bool tcpDisplay = tcp.port() > 6000;
    const std::string tcpNumber = std::to_string(tcp.port() - 6000);
    // The next process id gives a different number within 40000 to 59999: id 12345 yields 52345
    // above and 52346 here, and id 19999 wraps from 59999 to 40000.
    const std::string unused = std::to_string(40000 + (::getpid() + 1) % 20000);

    struct Case {
        const char* what;
        std::string x11, wayland;
        bool answers;
    };
    std::vector<Case> cases = {
        {"nothing set", "", "", false},
        {"a local X display", ":" + number, "", true},
        {"with a screen", ":" + number + ".0", "", true},
        {"named unix", "unix:" + number, "", true},
        {"an X display that went away", ":" + unused, "", false},
        {"not a display name", "garbage", "", false},
        {"a Wayland socket", "", "wayland-test", true},
        {"a Wayland socket by path", "", (runtime / "wayland-test").string(), true},
        {"a Wayland socket that went away, no X", "", "wayland-gone", false},
        {"a stale Wayland socket, a live X display", ":" + number, "wayland-gone", true},
    };
    if (tcpDisplay) {
        cases.push_back({"a display over TCP", "127.0.0.1:" + tcpNumber, "", true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The runtime folder is what a bare Wayland name such as "wayland-test" is looked up in;
        // the case with a full path names the same socket directly.
        EXPECT_EQ(DesktopLauncher::displayAnswers(c.x11, c.wayland, runtime.path().string()), c.answers);
    }
}

TEST(DesktopLauncherTest, AConsoleWithAStaleDisplayPrintsItsUsage) {
    // Adding 2 keeps this number apart from the two used in the previous test. WAYLAND_DISPLAY is
    // emptied below so that a live session of the user's cannot answer in place of the stale X
    // display.
    const std::string unused = ":" + std::to_string(40000 + (::getpid() + 2) % 20000);
    const auto run = testsupport::runProgram(testsupport::binPath("quorvantis-cli"), {}, "", {},
                                             {"DISPLAY=" + unused, "WAYLAND_DISPLAY="});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("--sealDirectory"), std::string::npos) << run.out;
}

}  // namespace
