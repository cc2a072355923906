// The start-up update check against a local update server, with the real
// downloader, a publisher key pair made by the openssl command line, and the
// alerts answered by the test.
#include <QtTest>
#include <map>
#include <stdexcept>

#include "BridgeFixture.h"
#include "core/CryptUtil.h"
#include "core/Util.h"
#include "desktop/Settings.h"
#include "desktop/UpdateCheck.h"
#include "desktop/UpdateFetcher.h"
#include "support/FakeSealService.h"
#include "support/TestSupport.h"

using testsupport::FakeSealService;
using testsupport::Reply;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

const std::string kPackage("!<arch>\ndebian-binary\0\x01\xff package bytes", 40);

std::string buttonsOf(const Alert& alert) {
    return Util::join({alert.buttons.begin(), alert.buttons.end()}, "|");
}

/// Throws what it is told on every fetch.
class ThrowingFetcher : public UpdateFetcher {
public:
    explicit ThrowingFetcher(std::string message) : message_(std::move(message)) {}
    std::vector<uint8_t> fetch(const std::string&) override { throw std::runtime_error(message_); }

private:
    std::string message_;
};

/// An update server with the files of a signed release, a desktop on fakes
/// whose settings point at it, and an empty scratch Downloads directory.
struct UpdateFixture {
    UpdateFixture() {
        server.setFallback([this](const testsupport::RecordedRequest& request) {
            auto found = files.find(request.path);
            return found != files.end() ? found->second : Reply{404, "no such file", ""};
        });
        openssl({"genpkey", "-algorithm", "ED25519", "-out", "publisher.pem"});
        openssl({"genpkey", "-algorithm", "ED25519", "-out", "stranger.pem"});
        openssl({"pkey", "-in", "publisher.pem", "-pubout", "-outform", "DER", "-out", "publisher.der"});
        publisherKey = CryptUtil::base64Encode(Util::readFileAsBinary(keys / "publisher.der"));

        publish("Sigilvault.version", "QVSigilvault/9.0.0/1\n");
        publish("Sigilvault.deb", kPackage);
        publish("Sigilvault.deb.sig", sign("publisher.pem", kPackage));
        bridge.downloads = downloadsRoot.path() / "Downloads";
        settings().setUpdateBaseURL(server.url("/updates"));
        settings().setUpdatePublisherKey(publisherKey);
    }

    Settings& settings() { return bridge.ui->settings(); }
    std::filesystem::path packageFile() const { return *bridge.downloads / "Sigilvault.deb"; }
    std::string path(const std::string& name) const { return "/updates/downloads/sigilvault/" + name; }
    void publish(const std::string& name, const std::string& body) {
        files[path(name)] = Reply{200, body, ""};
    }
    int requestsFor(const std::string& name) const {
        int count = 0;
        for (const auto& request : server.requests()) count += request.path == path(name) ? 1 : 0;
        return count;
    }

    void openssl(const std::vector<std::string>& args) const {
        RunResult r = runProgram("/usr/bin/openssl", args, "", keys.path());
        if (r.exitStatus != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + r.err);
    }
    std::string sign(const std::string& privateKey, const std::string& data) const {
        testsupport::writeFile(keys / "data", data);
        openssl({"pkeyutl", "-sign", "-rawin", "-inkey", privateKey, "-in", "data", "-out", "data.sig"});
        return Util::readFileAsText(keys / "data.sig");
    }

    /// The alerts shown, as "headline: text [buttons]".
    std::vector<std::string> shown() const {
        std::vector<std::string> texts;
        for (const Alert& alert : bridge.alerts->shown)
            texts.push_back(alert.messageText + ": " + alert.informativeText + " [" + buttonsOf(alert) + "]");
        return texts;
    }
    std::string updateAlert(const std::string& offered) const {
        return "Update Available: You use version " + bridge.ui->getClientVersion() +
               ". A mandatory update (version " + offered +
               ") is available for download and will be installed. [Update|Cancel and Exit]";
    }

    ScratchDir keys;
    ScratchDir downloadsRoot;
    std::map<std::string, Reply> files;  // path -> answer; read by the server's thread
    FakeSealService server;
    std::string publisherKey;
    Bridge bridge;
};

}  // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT

private slots:
    void noUpdateMeansNoAlert_data() {
        QTest::addColumn<QString>("versionFile");
        QTest::addColumn<QString>("server");
        // The running version is "QVSigilvault/<version>/<build>"; {v} stands for it.
        QTest::newRow("same version and a line feed") << "{v}\n"
                                                      << "up";
        QTest::newRow("line feeds anywhere") << "\nQVSigil\nvault/{rest}\n\n"
                                             << "up";
        QTest::newRow("empty file") << ""
                                    << "up";
        QTest::newRow("only line feeds") << "\n\n"
                                         << "up";
        QTest::newRow("no update server") << "QVSigilvault/9.0.0/1"
                                          << "gone";
        QTest::newRow("fresh installation") << "QVSigilvault/9.0.0/1"
                                            << "build default";
    }

    void noUpdateMeansNoAlert() {
        QFETCH(QString, versionFile);
        QFETCH(QString, server);
        UpdateFixture fixture;
        const QString running = QString::fromStdString(fixture.bridge.ui->getClientVersion());
        versionFile.replace("{v}", running).replace("{rest}", running.mid(QString("QVSigilvault/").size()));
        fixture.publish("Sigilvault.version", versionFile.toStdString());
        if (server == "gone") {
            // Nothing listens where a server was a moment ago: the connection is refused.
            auto gone = std::make_unique<FakeSealService>();
            fixture.settings().setUpdateBaseURL(gone->url("/updates"));
        }
        // No update server answers at the default address of a fresh installation.
        if (server == "build default") fixture.settings().setUpdateBaseURL("");

        UpdateCheck(*fixture.bridge.ui).checkAtStartUp();

        QCOMPARE(fixture.shown(), std::vector<std::string>{});
        QVERIFY(fixture.bridge.exits.empty());
        QCOMPARE(fixture.requestsFor("Sigilvault.deb"), 0);
    }

    void declinedUpdateEndsAfterTheFatalAlert_data() {
        QTest::addColumn<QString>("versionFile");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<int>("answer");
        QTest::newRow("CRLF line end keeps its carriage return") << "{v}\r\n"
                                                                 << "{v}\r" << 1;
        QTest::newRow("older version") << "QVSigilvault/0.1.0/1\n"
                                       << "QVSigilvault/0.1.0/1" << 1;
        QTest::newRow("alert closed without a choice") << "QVSigilvault/9.0.0/1"
                                                       << "QVSigilvault/9.0.0/1" << -1;
    }

    void declinedUpdateEndsAfterTheFatalAlert() {
        QFETCH(QString, versionFile);
        QFETCH(QString, offered);
        QFETCH(int, answer);
        UpdateFixture fixture;
        const QString running = QString::fromStdString(fixture.bridge.ui->getClientVersion());
        fixture.publish("Sigilvault.version", versionFile.replace("{v}", running).toStdString());
        fixture.bridge.alerts->answers = {answer, 0};

        UpdateCheck(*fixture.bridge.ui).checkAtStartUp();

        QCOMPARE(fixture.shown(),
                 (std::vector<std::string>{fixture.updateAlert(offered.replace("{v}", running).toStdString()),
                                           "An Error Occurred: The update is mandatory. [Exit]"}));
        QCOMPARE(fixture.bridge.exits, std::vector<int>{1});
        QCOMPARE(fixture.requestsFor("Sigilvault.deb"), 0);
    }

    void updateSavesTheSignedPackageOpensItAndEnds() {
        UpdateFixture fixture;
        // The package lies elsewhere; only the final answer's body counts.
        fixture.files[fixture.path("Sigilvault.deb")] =
            Reply{302, "the redirect's own body", "/mirror/pkg.deb"};
        fixture.files["/mirror/pkg.deb"] = Reply{200, kPackage, ""};
        // The Downloads directory does not exist yet; an earlier package in it would be replaced.
        QVERIFY(!std::filesystem::exists(*fixture.bridge.downloads));

        UpdateCheck(*fixture.bridge.ui).checkAtStartUp();

        QCOMPARE(fixture.shown(), std::vector<std::string>{fixture.updateAlert("QVSigilvault/9.0.0/1")});
        QCOMPARE(Util::readFileAsText(fixture.packageFile()), kPackage);
        QCOMPARE(fixture.bridge.opener->opened, std::vector<std::filesystem::path>{fixture.packageFile()});
        QCOMPARE(fixture.bridge.exits, std::vector<int>{0});
        // The package and nothing else: no temporary is left behind.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(*fixture.bridge.downloads),
                               std::filesystem::directory_iterator()),
                 1);

        // A later update replaces the earlier package.
        UpdateFixture again;
        std::filesystem::create_directories(*again.bridge.downloads);
        testsupport::writeFile(again.packageFile(), "an older package");
        UpdateCheck(*again.bridge.ui).check();
        QCOMPARE(Util::readFileAsText(again.packageFile()), kPackage);
    }

    void refusedPackageIsNeitherSavedNorOpened_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("packageFetched");
        const QString forged =
            "The downloaded update package does not carry a valid signature of its publisher, so it was "
            "neither "
            "saved nor opened.";
        QTest::newRow("tampered package") << "tampered" << forged << true;
        QTest::newRow("signed by another key") << "stranger" << forged << true;
        QTest::newRow("signature missing") << "no signature"
                                           << "Unexpected update server response code 404." << true;
        QTest::newRow("no publisher key") << "no key"
                                          << "No publisher key is configured to check the signature of "
                                             "update packages, so the update cannot be "
                                             "installed."
                                          << false;
        QTest::newRow("malformed publisher key")
            << "bad key"
            << "The publisher key is not an Ed25519 public key in base64 DER form." << false;
        QTest::newRow("no Downloads directory") << "no downloads"
                                                << "Cannot find download directory." << true;
    }

    void refusedPackageIsNeitherSavedNorOpened() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(bool, packageFetched);
        UpdateFixture fixture;
        std::string tampered = kPackage;
        tampered[tampered.size() / 2] ^= 0x01;
        if (fault == "tampered") fixture.publish("Sigilvault.deb", tampered);
        if (fault == "stranger")
            fixture.publish("Sigilvault.deb.sig", fixture.sign("stranger.pem", kPackage));
        if (fault == "no signature") fixture.files.erase(fixture.path("Sigilvault.deb.sig"));
        if (fault == "no key") fixture.settings().setUpdatePublisherKey("");
        if (fault == "bad key") fixture.settings().setUpdatePublisherKey("bm90IGEga2V5");
        const std::filesystem::path downloads = *fixture.bridge.downloads;
        if (fault == "no downloads") fixture.bridge.downloads.reset();
        // The package of an earlier update stays as it was.
        testsupport::writeFile(downloads / "Sigilvault.deb", "an older package");

        UpdateCheck(*fixture.bridge.ui).checkAtStartUp();

        QCOMPARE(fixture.shown(),
                 (std::vector<std::string>{fixture.updateAlert("QVSigilvault/9.0.0/1"),
                                           "An Error Occurred: " + message.toStdString() + " [Continue]"}));
        QVERIFY(fixture.bridge.opener->opened.empty());
        QVERIFY(fixture.bridge.exits.empty());
        QCOMPARE(Util::readFileAsText(downloads / "Sigilvault.deb"), std::string("an older package"));
        QCOMPARE(std::distance(std::filesystem::directory_iterator(downloads),
                               std::filesystem::directory_iterator()),
                 1);
        QCOMPARE(fixture.requestsFor("Sigilvault.deb") > 0, packageFetched);
    }

    void failuresAreShownAndStartUpGoesOn_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("version file missing") << "404"
                                              << "Unexpected update server response code 404.";
        QTest::newRow("not modified")
            << "304"
            << "Unexpected 'not modified' response since no if-modified-since header was provided.";
        QTest::newRow("redirect without target") << "302"
                                                 << "Cannot retrieve redirection destination.";
        QTest::newRow("any other failure of the download") << "throws"
                                                           << "Out of luck.";
        QTest::newRow("no installer for the package")
            << "no opener"
            << "The update was saved as {file} , but no installer could be started for it. Please "
               "open it yourself.";
        QTest::newRow("package cannot be written") << "unwritable"
                                                   << "Write error";
    }

    void failuresAreShownAndStartUpGoesOn() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        UpdateFixture fixture;
        UpdateCheck::FetcherFactory fetcher;
        if (fault == "404") fixture.files.erase(fixture.path("Sigilvault.version"));
        if (fault == "304") fixture.files[fixture.path("Sigilvault.version")] = Reply{304, "", ""};
        if (fault == "302") fixture.files[fixture.path("Sigilvault.version")] = Reply{302, "", ""};
        if (fault == "throws") fetcher = [] { return std::make_unique<ThrowingFetcher>("Out of luck."); };
        if (fault == "no opener") fixture.bridge.opener->succeeds = false;
        // A file where the Downloads directory should be.
        if (fault == "unwritable") testsupport::writeFile(*fixture.bridge.downloads, "in the way");

        UpdateCheck(*fixture.bridge.ui, fetcher).checkAtStartUp();

        const std::vector<std::string> shown = fixture.shown();
        QVERIFY(!shown.empty());
        const std::string expected =
            "An Error Occurred: " +
            message.replace("{file}", QString::fromStdString(fixture.packageFile().string())).toStdString();
        QVERIFY2(Util::startsWith(shown.back(), expected), shown.back().c_str());
        QVERIFY2(Util::endsWith(shown.back(), " [Continue]"), shown.back().c_str());
        QVERIFY(fixture.bridge.exits.empty());
        QCOMPARE(fixture.bridge.opener->opened.size(), size_t(fault == "no opener" ? 1 : 0));
    }
};

QTEST_MAIN(UpdateCheckTest)
#include "UpdateCheckTest.moc"
