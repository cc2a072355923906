// One running sigilvault per user: a later start hands its request over.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDataStream>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>
#include <cstddef>
#include <cstring>
#include <fstream>

#include "Suites.h"
#include "app/services/InstanceChannel.h"
#include "support/TestSupport.h"

namespace {

// Drives InstanceChannel from both ends of its local socket. A channel that claims a free path
// becomes First and hands each accepted request to a callback, which the tests collect in a
// vector; one that finds the path held becomes Later. Requests come from the real programs, run as
// child processes with XDG_RUNTIME_DIR set to the scratch folder, or from framed, which builds the
// bytes itself. The channel answers on the test's own thread, so every wait must keep events
// running. This number opens the request body, and a body with another number is dropped.
constexpr quint32 kMagic = 0x53564931;

// A request as a later start sends it, written independently of the code
// under test; handOver itself blocks the thread the channel answers on.
QByteArray framed(quint32 magic, const QStringList& files, bool exportKeys, const QString& folder) {
    QByteArray body;
    QDataStream bodyStream(&body, QIODevice::WriteOnly);
    // Order and types are the wire format, so they must change together with the channel's reader.
    // No request built here sets the first flag, hence the constant.
    bodyStream << magic << files << false << exportKeys << folder;
    QByteArray wire;
    QDataStream wireStream(&wire, QIODevice::WriteOnly);
    // Streaming the body as one QByteArray puts its 32-bit length in front, from which the
    // receiver can tell when a request is complete.
    wireStream << body;
    return wire;
}

// An X display that answers: a listening socket in the abstract namespace
// under a display number of its own. The console starts the desktop only
// when a connection to the display succeeds.
class AnsweringDisplay {
public:
    // The process id spreads parallel runs over the display numbers 40000 to 59999: process 61234
    // gets 40000 + 1234 = 41234.
    AnsweringDisplay()
        : number_(std::to_string(40000 + ::getpid() % 20000)), fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        const std::string name = "/tmp/.X11-unix/X" + number_;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Byte 0 of sun_path stays zero, which marks a Linux abstract name, so the text starts at
        // index 1 and no file appears on disk.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        // In the abstract namespace the length is part of the name. Passing sizeof address would
        // add trailing zeros and bind a name that no X client looks for.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        // Nobody calls accept: the kernel completes a connection while it waits in the backlog,
        // and that is all a caller needs to connect.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 16) == 0;
    }
    ~AnsweringDisplay() { ::close(fd_); }
    bool listening() const { return bound_; }
    QString name() const { return QString::fromStdString(":" + number_); }

private:
    std::string number_;
    int fd_;
    bool bound_ = false;
};

}  // namespace

class InstanceChannelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aLaterStartOfTheProgramHandsItsRequestOver() {
        testsupport::ScratchDir runtime;
        // The started program arrives at this same path from XDG_RUNTIME_DIR. Under another name
        // it would find no running instance and stay open itself.
        const QString socket = QString::fromStdString((runtime.path() / "sigilvault.socket").string());
        std::vector<AppRequest> received;
        InstanceChannel channel([&](const AppRequest& request) { received.push_back(request); });
        QCOMPARE(channel.claim(socket), InstanceChannel::Role::First);

        // The real program, started as a user would, in another folder.
        QProcess later;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        later.setProcessEnvironment(environment);
        // The relative arguments are resolved against this folder, so a.txt must arrive as an
        // absolute path inside it.
        later.setWorkingDirectory(QString::fromStdString(runtime.path().string()));
        later.start(QString::fromStdString(testsupport::binPath("sigilvault").string()),
                    {"--preferences", "a.txt", "/data/b.txt", "--export-keys", "keys"});
        // This wait runs the event loop. QProcess::waitForFinished would block the thread the
        // channel answers on, and the child would wait for its answer in turn.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), size_t(1), 20000);
        // It may have ended while the events above were handled.
        QTRY_COMPARE_WITH_TIMEOUT(later.state(), QProcess::NotRunning, 10000);
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 0);

        AppRequest expected;
        expected.files = {(runtime.path() / "a.txt").string(), "/data/b.txt"};
        expected.showPreferences = true;
        expected.exportKeysTo = (runtime.path() / "keys").string();
        QVERIFY(received.front() == expected);
    }

    void theConsoleToolWithoutArgumentsStartsTheDesktopWhenThereIsADisplay() {
        testsupport::ScratchDir runtime;
        const QString socket = QString::fromStdString((runtime.path() / "sigilvault.socket").string());
        std::vector<AppRequest> received;
        InstanceChannel channel([&](const AppRequest& request) { received.push_back(request); });
        QCOMPARE(channel.claim(socket), InstanceChannel::Role::First);

        // sigilvault, started by quorvantis-cli, finds this "running
        // instance" and hands it its (empty) request.
        QProcess console;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
        // Must listen before the console starts and live until it has ended, so it is declared
        // here and not in a smaller scope.
        AnsweringDisplay display;
        QVERIFY(display.listening());
        environment.insert("DISPLAY", display.name());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        console.setProcessEnvironment(environment);
        console.start(QString::fromStdString(testsupport::binPath("quorvantis-cli").string()), {});
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), size_t(1), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(console.state(), QProcess::NotRunning, 10000);
        QCOMPARE(console.exitCode(), 0);
        QVERIFY(received.front() == AppRequest{});
        QVERIFY(console.readAllStandardOutput().isEmpty());
    }

    void aSecondChannelIsLaterAndALockOfADeadProcessIsTakenOver() {
        testsupport::ScratchDir runtime;
        const QString socket = QString::fromStdString((runtime.path() / "sigilvault.socket").string());
        {
            InstanceChannel first([](const AppRequest&) {});
            QCOMPARE(first.claim(socket), InstanceChannel::Role::First);
            // Both channels live in one process, so the claim has to be refused there too, not
            // just between programs. The end of this block frees the lock before a stale one is
            // written.
            InstanceChannel second([](const AppRequest&) {});
            QCOMPARE(second.claim(socket), InstanceChannel::Role::Later);
        }
        // A crashed instance leaves its lock file (with a process id that no
        // longer runs) and its socket file behind.
        std::ofstream(runtime.path() / "sigilvault.socket.lock")
            << "2147483646\nsigilvault\n"
            << QSysInfo::machineHostName().toStdString() << "\n";
        // An ordinary file is enough to block the path, since a local socket cannot bind to a name
        // that exists.
        std::ofstream(runtime.path() / "sigilvault.socket") << "";
        std::vector<AppRequest> received;
        InstanceChannel next([&](const AppRequest& request) { received.push_back(request); });
        // First shows that the stale lock was taken over; the connection below shows that the
        // leftover socket file was replaced as well.
        QCOMPARE(next.claim(socket), InstanceChannel::Role::First);

        AppRequest request;
        request.files = {"/x"};
        QLocalSocket client;
        client.connectToServer(socket);
        QVERIFY(client.waitForConnected(5000));
        client.write(framed(kMagic, {"/x"}, false, ""));
        client.flush();
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), size_t(1), 5000);
        QVERIFY(received.front() == request);
    }

    void aMalformedOrRelativeRequestIsDropped_data() {
        QTest::addColumn<QByteArray>("wire");
        // Well formed except for the number in front, so nothing but that number can cause the
        // refusal.
        QTest::newRow("another protocol") << framed(7, {"/x"}, false, "");
        QTest::newRow("a relative file") << framed(kMagic, {"x"}, false, "");
        QTest::newRow("a relative export folder") << framed(kMagic, {}, true, "keys");
        // Nine bytes are the 4-byte length, the 4-byte number and one byte of the file list, so
        // the length promises more than arrives.
        QTest::newRow("truncated") << framed(kMagic, {"/x"}, false, "").left(9);
    }

    void aMalformedOrRelativeRequestIsDropped() {
        QFETCH(QByteArray, wire);
        testsupport::ScratchDir runtime;
        const QString socket = QString::fromStdString((runtime.path() / "sigilvault.socket").string());
        std::vector<AppRequest> received;
        InstanceChannel channel([&](const AppRequest& request) { received.push_back(request); });
        QCOMPARE(channel.claim(socket), InstanceChannel::Role::First);

        QLocalSocket client;
        client.connectToServer(socket);
        QVERIFY(client.waitForConnected(5000));
        client.write(wire);
        client.flush();
        // A dropped request leaves no sign to wait for, so the channel gets a fixed time in which
        // a wrong delivery would appear.
        QTest::qWait(200);
        QVERIFY(received.empty());
    }
};

QV_APP_SUITE(InstanceChannelTest)
#include "InstanceChannelTest.moc"
