// The local sealing service started as a child when the built-in address
// does not answer, and only then.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>

#include "Suites.h"
#include "app/services/LocalSealService.h"
#include "client/APICaller.h"
#include "support/TestSupport.h"

namespace {

// A loopback port that nothing listens on right now.
int freePort() {
    const int socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socketFd);
    return ntohs(address.sin_port);
}

struct Service {
    testsupport::ScratchDir data;
    int port = freePort();
    LocalSealService::Launch launch{
        testsupport::binPath("quorvantis-sealserver"),
        {"--port", std::to_string(port), "--data-dir", (data.path() / "data").string()},
        "http://127.0.0.1:" + std::to_string(port) + "/platform"};
};

}  // namespace

class LocalSealServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theBuiltInServiceServesThePresetAddress() {
        // The preset service URL and the service's built-in configuration
        // must name the same place, or "works out of the box" breaks.
        const LocalSealService::Launch launch = LocalSealService::builtIn("/opt/bin");
        QCOMPARE(launch.program, std::filesystem::path("/opt/bin/quorvantis-sealserver"));
        QVERIFY(launch.arguments.empty());
        QVERIFY(LocalSealService::sameService(APICaller::getConfigurations().front().serverURL, launch.url));
    }

    void startedWhenNothingAnswersAndStoppedAgain() {
        Service service;
        LocalSealService local(service.launch);
        QVERIFY(!LocalSealService::answers(service.launch.url, std::chrono::milliseconds(200)));

        local.ensureRunning(service.launch.url + "/");  // a trailing slash names the same service
        QVERIFY(local.isRunningChild());
        QVERIFY(LocalSealService::answers(service.launch.url, std::chrono::milliseconds(200)));
        local.ensureRunning(service.launch.url);  // running: nothing more

        local.stop();
        QVERIFY(!local.isRunningChild());
        QVERIFY(!LocalSealService::answers(service.launch.url, std::chrono::milliseconds(200)));
    }

    void aServiceThatAnswersOrARemoteOneIsLeftAlone() {
        Service service;
        LocalSealService first(service.launch);
        first.ensureRunning(service.launch.url);

        // Another instance of the application finds the service answering.
        LocalSealService second(service.launch);
        second.ensureRunning(service.launch.url);
        QVERIFY(!second.isRunningChild());

        // A remote service, or another local address, starts nothing.
        Service unused;
        LocalSealService third(unused.launch);
        third.ensureRunning("https://seals.example.org/platform");
        third.ensureRunning("http://127.0.0.1:" + std::to_string(unused.port) + "/other");
        QVERIFY(!third.isRunningChild());
        QVERIFY(!LocalSealService::answers(unused.launch.url, std::chrono::milliseconds(200)));
    }

    void aServiceThatEndsAtOnceIsAnError() {
        Service service;
        service.launch.arguments = {"--no-such-option"};
        LocalSealService local(service.launch);
        const std::string message = testsupport::messageOf([&] { local.ensureRunning(service.launch.url); });
        QCOMPARE(message, "Cannot start the local sealing service " + service.launch.program.string() +
                              ": it ended with status 3.");
        QVERIFY(!local.isRunningChild());
    }
};

QV_APP_SUITE(LocalSealServiceTest)
#include "LocalSealServiceTest.moc"
