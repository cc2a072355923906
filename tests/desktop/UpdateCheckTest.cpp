// The start-up update check against a local update server that serves what
// the real release step published, with the real downloader, the alerts
// answered by the test, and hostile servers that hold, trickle or flood.
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <map>
#include <stdexcept>

#include "BridgeFixture.h"
#include "SignedRelease.h"
#include "core/Util.h"
#include "desktop/Settings.h"
#include "desktop/UpdateCheck.h"
#include "desktop/UpdateFetcher.h"
#include "support/FakeSealService.h"
#include "support/HostileService.h"
#include "support/TestSupport.h"

using testsupport::FakeSealService;
using testsupport::HostileService;
using testsupport::Reply;
using testsupport::ScratchDir;

// Lets a behaviour travel through a QVariant, which QTest::addColumn and QFETCH need. The macro
// specializes a Qt template and so has to stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(HostileService::Behaviour)

namespace {

constexpr int kCheckTimeoutMs = 30000;

// Built on the first call and then shared by all cases, which only read it. A case that needs
// other content signs its own manifest and publishes that in its fixture.
const SignedRelease& release() {
    static const SignedRelease instance;
    return instance;
}

std::string buttonsOf(const Alert& alert) {
    return Util::join({alert.buttons.begin(), alert.buttons.end()}, "|");
}

/// Throws what it is told on every fetch.
class ThrowingFetcher : public UpdateFetcher {
public:
    explicit ThrowingFetcher(std::string message) : message_(std::move(message)) {}
    std::vector<uint8_t> fetch(const std::string&, const TransferLimits&) override {
        throw std::runtime_error(message_);
    }
    // Nothing to do, since fetch() throws at once and no transfer is ever under way.
    void cancel() override {}

private:
    std::string message_;
};

/// The process's peak resident memory in KiB since the last resetPeak().
long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // Finds the line that starts with VmHWM: and parses what follows its six characters. std::stol
    // skips the leading blanks and stops at the unit. Without such a line the result is -1.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
// On Linux, writing 5 to this file sets the peak back to the memory resident now, so a later
// peakKiB() covers only what came after.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// An update server with the files the release step published, a desktop on
/// fakes whose settings point at it, and an empty scratch Downloads
/// directory.
struct UpdateFixture {
    UpdateFixture() {
        // The lookup happens for each request, so a case can still add, replace or erase answers
        // after the fixture is built. It runs on the server's thread without a lock, so such
        // changes belong before the check starts.
        server.setFallback([this](const testsupport::RecordedRequest& request) {
            auto found = files.find(request.path);
            return found != files.end() ? found->second : Reply{404, "no such file", ""};
        });
        for (const auto& [name, bytes] : release().files) publish(name, bytes);
        // Only the path is set; the directory itself is not created. Cases that need it there make
        // it themselves.
        bridge.downloads = downloadsRoot.path() / "Downloads";
        // The base ends in /updates, and the files are stored under
        // /updates/downloads/sigilvault/, so the check has to add the rest of the path itself.
        settings().setUpdateBaseURL(server.url("/updates"));
        settings().setUpdatePublisherKey(release().publisherKey);
    }

    Settings& settings() { return bridge.ui->settings(); }
    // Dereferences the optional, so it must not be called once a case has reset the Downloads
    // directory.
    std::filesystem::path packageFile() const { return *bridge.downloads / "Sigilvault.deb"; }
    std::string path(const std::string& name) const { return "/updates/downloads/sigilvault/" + name; }
    void publish(const std::string& name, const std::string& body) {
        files[path(name)] = Reply{200, body, ""};
    }
    /// A manifest and its signature with `key`.
    void publishManifest(const std::string& text, const std::string& key = "publisher.pem") {
        // The signature covers exactly the text published here. With the default key the manifest
        // is therefore genuine whatever it says, and a refusal must come from its content.
        publish("Sigilvault.manifest", text);
        publish("Sigilvault.manifest.sig", release().sign(text, key));
    }
    // Counts exact paths only. A package fetched through a redirect is counted once, for its
    // original path, and the mirror's path does not add to it.
    int requestsFor(const std::string& name) const {
        int count = 0;
        for (const auto& request : server.requests()) count += request.path == path(name) ? 1 : 0;
        return count;
    }

    /// Runs `check` to its end on this thread's event loop; false when it
    /// does not end within `timeoutMs`. Counts the ticks of a timer on this
    /// thread while the check runs.
    bool run(UpdateCheck& check, int timeoutMs = kCheckTimeoutMs) {
        // Captured by reference in the callback below. The wait on it keeps this frame alive while
        // the check runs, up to the timeout.
        bool done = false;
        QTimer ticker;
        ticker.setInterval(10);
        // Ticks arrive only while this thread's event loop turns, so their number shows whether
        // the check blocked the thread. Ticks after the end are not counted.
        QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileChecking += done ? 0 : 1; });
        ticker.start();
        check.start([&] { done = true; });
        // qWaitFor processes events while it waits, which is what lets the ticker and the check's
        // callback run here. The check must also no longer call itself running after its callback.
        return QTest::qWaitFor([&] { return done; }, timeoutMs) && !check.isRunning();
    }
    bool run() {
        UpdateCheck check(*bridge.ui);
        return run(check);
    }

    /// The alerts shown, as "headline: text [buttons]".
    std::vector<std::string> shown() const {
        // Flattens each alert to one string, so that a case compares headline, text, buttons and
        // order at once and an unexpected extra alert fails it too.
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

    ScratchDir downloadsRoot;
    // Declared before the server, so it is destroyed after it: the server's handler reads this map
    // and must be gone first.
    std::map<std::string, Reply> files;  // path -> answer; read by the server's thread
    FakeSealService server;
    Bridge bridge;
    int ticksWhileChecking = 0;
};

}  // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT

private slots:
    // Builds the shared release before the first case, so that a failure to build it shows here
    // and not inside whichever case happens to come first.
    void initTestCase() { release(); }

    // Each row must end without an alert, either because the version file names the running
    // version or nothing at all, or because no server answers.
    void noUpdateMeansNoAlert_data() {
        QTest::addColumn<QString>("versionFile");
        QTest::addColumn<QString>("server");
        // The running version is "QVSigilvault/<version>/<build>"; {v} stands for it.
        QTest::newRow("same version and a line feed") << "{v}\n"
                                                      << "up";
        // {rest} is the running version without its prefix. Dropping every line feed turns this
        // text back into the running version, so feeds in the middle must go as well as those at
        // the ends.
        QTest::newRow("line feeds anywhere") << "\nQVSigil\nvault/{rest}\n\n"
                                             << "up";
        QTest::newRow("empty file") << ""
                                    << "up";
        QTest::newRow("only line feeds") << "\n\n"
                                         << "up";
        // The version published here would be offered if it were read, so the silence can only
        // come from the server that does not answer.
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
        // Both placeholders come from the running client version, so the rows stay right when that
        // version changes.
        versionFile.replace("{v}", running).replace("{rest}", running.mid(QString("QVSigilvault/").size()));
        fixture.publish("Sigilvault.version", versionFile.toStdString());
        if (server == "gone") {
            // Nothing listens where a server was a moment ago: the connection is refused.
            auto gone = std::make_unique<FakeSealService>();
            // The URL is taken while the server lives. The server is destroyed at the end of this
            // block, before the check runs, so its port no longer accepts connections.
            fixture.settings().setUpdateBaseURL(gone->url("/updates"));
        }
        // No update server answers at the default address of a fresh installation.
        if (server == "build default") fixture.settings().setUpdateBaseURL("");

        QVERIFY(fixture.run());

        QCOMPARE(fixture.shown(), std::vector<std::string>{});
        QVERIFY(fixture.bridge.exits.empty());
        // The check has to stop at the version file: neither the manifest nor the package may be
        // asked for when there is nothing to offer.
        QCOMPARE(fixture.requestsFor("Sigilvault.manifest"), 0);
        QCOMPARE(fixture.requestsFor("Sigilvault.deb"), 0);
    }

    void declinedUpdateEndsAfterTheFatalAlert_data() {
        QTest::addColumn<QString>("versionFile");
        QTest::addColumn<QString>("offered");  // as the manifest names it, JSON-escaped
        QTest::addColumn<int>("answer");
        // Only line feeds are dropped, so the carriage return stays, the text differs from the
        // running version and an update is offered. The manifest must name the same version, with
        // the return escaped as JSON requires.
        QTest::newRow("CRLF line end keeps its carriage return") << "{v}\r\n"
                                                                 << "{v}\\r" << 1;
        // Any version other than the running one is offered, an older one included; the check does
        // not compare which is newer.
        QTest::newRow("older version") << "QVSigilvault/0.1.0/1\n"
                                       << "QVSigilvault/0.1.0/1" << 1;
        // An answer of -1 stands for no button at all and must count as declining, not as consent.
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
        // The publisher may name any version, an older one included.
        SignedRelease::Members members;
        members.version = offered.replace("{v}", running).toStdString();
        fixture.publishManifest(release().manifest(members));
        // One answer for each alert in order: first the row's answer to the offer, where button 1
        // is Cancel and Exit, then button 0, the only one on the fatal alert.
        fixture.bridge.alerts->answers = {answer, 0};

        QVERIFY(fixture.run());

        // The manifest holds the carriage return as two characters, a backslash and an r, while
        // the alert shows the parsed one. The last two characters are therefore cut off and a real
        // return is added.
        const std::string shownVersion = Util::endsWith(members.version, "\\r")
                                             ? members.version.substr(0, members.version.size() - 2) + "\r"
                                             : members.version;
        QCOMPARE(fixture.shown(),
                 (std::vector<std::string>{fixture.updateAlert(shownVersion),
                                           "An Error Occurred: The update is mandatory. [Exit]"}));
        // Declining ends the program with status 1, unlike the installed update, which ends it
        // with 0.
        QCOMPARE(fixture.bridge.exits, std::vector<int>{1});
        QCOMPARE(fixture.requestsFor("Sigilvault.deb"), 0);
    }

    void updateSavesTheSignedPackageOpensItAndEnds() {
        UpdateFixture fixture;
        // The package lies elsewhere; only the final answer's body counts.
        fixture.files[fixture.path("Sigilvault.deb")] =
            Reply{302, "the redirect's own body", "/mirror/pkg.deb"};
        // The redirect's target is relative to the server and lies outside the usual directory, so
        // the download has to resolve and follow it to get the signed bytes.
        fixture.files["/mirror/pkg.deb"] = Reply{200, release().package, ""};
        // The Downloads directory does not exist yet; an earlier package in it would be replaced.
        QVERIFY(!std::filesystem::exists(*fixture.bridge.downloads));

        QVERIFY(fixture.run());

        QCOMPARE(fixture.shown(), std::vector<std::string>{fixture.updateAlert(SignedRelease::kVersion)});
        QCOMPARE(Util::readFileAsText(fixture.packageFile()), release().package);
        // Opened exactly once, from its final name in Downloads, so the installer gets the saved
        // package and not a temporary.
        QCOMPARE(fixture.bridge.opener->opened, std::vector<std::filesystem::path>{fixture.packageFile()});
        QCOMPARE(fixture.bridge.exits, std::vector<int>{0});
        // The package and nothing else: no temporary is left behind.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(*fixture.bridge.downloads),
                               std::filesystem::directory_iterator()),
                 1);

        // A later update replaces the earlier package.
        UpdateFixture again;
        // Made by hand this time, because an older package has to lie in the directory before the
        // check begins.
        std::filesystem::create_directories(*again.bridge.downloads);
        testsupport::writeFile(again.packageFile(), "an older package");
        QVERIFY(again.run());
        QCOMPARE(Util::readFileAsText(again.packageFile()), release().package);
    }

    // Only the publisher decides what is offered and installed: whoever
    // answers for the update server cannot have another package installed.
    void refusedUpdateIsNeitherSavedNorOpened_data() {
        // The fault is a key that the test body compares to decide what to spoil. The message must
        // match in full. The third column decides both whether the offer is expected first and
        // whether the package may have been requested.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("offered");  // the "Update Available" alert came first
        const QString forged =
            "The update server's manifest does not carry a valid signature of its publisher, so no update is "
            "offered.";
        const QString mismatch =
            "The downloaded update package does not match its signed manifest, so it was neither saved nor "
            "opened.";
        // With either file gone the check reports the 404 and makes no offer, just as when the
        // signature is there but wrong.
        QTest::newRow("manifest unsigned") << "no signature"
                                           << "Unexpected update server response code 404." << false;
        QTest::newRow("manifest missing") << "no manifest"
                                          << "Unexpected update server response code 404." << false;
        QTest::newRow("empty signature") << "empty signature" << forged << false;
        QTest::newRow("signed by another key") << "stranger" << forged << false;
        QTest::newRow("manifest changed after signing") << "altered" << forged << false;
        // The signature is still good here; only the date speaks against the manifest. {expires}
        // is filled in from the published text when the case runs.
        QTest::newRow("expired: an old release replayed")
            << "expired"
            << "The update server's signed manifest for version QVSigilvault/9.0.0/1 expired on {expires}, "
               "so no update is offered."
            << false;
        QTest::newRow("manifest of another version")
            << "other version"
            << "The update server's version file names another version than its signed manifest "
               "(QVSigilvault/8.0.0/1), so no update is offered."
            << false;
        QTest::newRow("manifest of another package")
            << "other package"
            << "The update server's signed manifest describes the package Sigilvault-arm64.deb, not "
               "Sigilvault.deb, so no update is offered."
            << false;
        QTest::newRow("signed but not this format")
            << "other format"
            << "The update manifest is malformed: its format is \"sigilvault-update-manifest/2\", not "
               "\"sigilvault-update-manifest/1\"."
            << false;
        QTest::newRow("package swapped under a good manifest") << "swapped" << mismatch << true;
        // Has a message of its own, unlike the shorter package: too many bytes are noticed by the
        // signed size, while a short package is reported as a mismatch.
        QTest::newRow("package longer than its manifest says")
            << "longer"
            << "The downloaded update package is larger than its signed manifest says, so it was neither "
               "saved nor opened."
            << true;
        QTest::newRow("package shorter than its manifest says") << "shorter" << mismatch << true;
        QTest::newRow("no publisher key") << "no key"
                                          << "No publisher key is configured to check the signature of "
                                             "updates, so the update cannot be installed."
                                          << false;
        QTest::newRow("malformed publisher key")
            << "bad key"
            << "The publisher key is not an Ed25519 public key in base64 DER form." << false;
        // The offer comes first and the package is requested before the missing directory is
        // reported, so this row counts as offered.
        QTest::newRow("no Downloads directory") << "no downloads"
                                                << "Cannot find download directory." << true;
    }

    void refusedUpdateIsNeitherSavedNorOpened() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(bool, offered);
        UpdateFixture fixture;
        // The genuine manifest, from which the signature and expiry faults start, so that each of
        // them differs from a good release in one respect only.
        const std::string published = release().files.at("Sigilvault.manifest");
        std::string package = release().package;
        SignedRelease::Members members;
        if (fault == "no signature") fixture.files.erase(fixture.path("Sigilvault.manifest.sig"));
        if (fault == "no manifest") fixture.files.erase(fixture.path("Sigilvault.manifest"));
        if (fault == "empty signature") fixture.publish("Sigilvault.manifest.sig", "");
        // The text is the genuine one and the signature is well formed, but it was made with a key
        // other than the configured publisher's.
        if (fault == "stranger") fixture.publishManifest(published, "stranger.pem");
        if (fault == "altered") {
            std::string altered = published;
            // The seven characters matched are put back with a space after them. The JSON means
            // the same as before, but its bytes differ, and the signature covers the bytes. The
            // old signature stays published.
            altered.replace(altered.find("\"size\":"), 7, "\"size\": ");
            fixture.publish("Sigilvault.manifest", altered);
        }
        if (fault == "expired") {
            // The publisher's own manifest, answered after it has run out.
            fixture.bridge.now = std::time(nullptr) + 31 * 86400;
            // The search text is 11 characters long with its quotes and colon, so the offset lands
            // on the first character of the value, and the next 20 are the date that the message
            // must repeat.
            const std::size_t at = published.find("\"expires\":\"") + 11;
            message.replace("{expires}", QString::fromStdString(published.substr(at, 20)));
        }
        if (fault == "other version") {
            // The version file is left as the release published it, so the two signed and unsigned
            // names now disagree although the manifest itself is genuine.
            members.version = "QVSigilvault/8.0.0/1";
            fixture.publishManifest(release().manifest(members));
        }
        if (fault == "other package") {
            members.packageName = "Sigilvault-arm64.deb";
            fixture.publishManifest(release().manifest(members));
        }
        if (fault == "other format") {
            members.format = "sigilvault-update-manifest/2";
            fixture.publishManifest(release().manifest(members));
        }
        // Flips one bit in the middle and keeps the length, so a check of the size alone would let
        // it through.
        if (fault == "swapped") package[package.size() / 2] ^= 0x01;
        if (fault == "longer") package += "x";
        if (fault == "shorter") package.pop_back();
        // Published for every fault, mostly unchanged. When a refusal concerns the manifest, a
        // good package is there to be had and still must not be fetched.
        fixture.publish("Sigilvault.deb", package);
        if (fault == "no key") fixture.settings().setUpdatePublisherKey("");
        if (fault == "bad key") fixture.settings().setUpdatePublisherKey("bm90IGEga2V5");
        // Copied before the next line may clear the setting, because the older package is still
        // written to and checked in this directory.
        const std::filesystem::path downloads = *fixture.bridge.downloads;
        if (fault == "no downloads") fixture.bridge.downloads.reset();
        // The package of an earlier update stays as it was.
        testsupport::writeFile(downloads / "Sigilvault.deb", "an older package");

        QVERIFY(fixture.run());

        std::vector<std::string> expected;
        if (offered) expected.push_back(fixture.updateAlert(SignedRelease::kVersion));
        expected.push_back("An Error Occurred: " + message.toStdString() + " [Continue]");
        QCOMPARE(fixture.shown(), expected);
        QVERIFY(fixture.bridge.opener->opened.empty());
        QVERIFY(fixture.bridge.exits.empty());
        QCOMPARE(Util::readFileAsText(downloads / "Sigilvault.deb"), std::string("an older package"));
        // One entry means that the older package is alone: no temporary of the refused download
        // was left beside it.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(downloads),
                               std::filesystem::directory_iterator()),
                 1);
        // Ties the download to the offer in both directions: no package request without an offer,
        // and at least one when the offer was made.
        QCOMPARE(fixture.requestsFor("Sigilvault.deb") > 0, offered);
        // Without a usable key the check gives up before it asks for the manifest, since it could
        // not verify one.
        if (fault == "no key" || fault == "bad key") QCOMPARE(fixture.requestsFor("Sigilvault.manifest"), 0);
    }

    void failuresAreShownAndStartUpGoesOn_data() {
        // These faults are not about who signed the update. Each must end in an alert with
        // Continue and leave the program running.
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
        // Only the start of the message is given, because the test compares a prefix and the rest
        // may depend on the system.
        QTest::newRow("package cannot be written") << "unwritable"
                                                   << "Write error";
    }

    void failuresAreShownAndStartUpGoesOn() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        UpdateFixture fixture;
        // Left empty except in one row, and an empty factory makes the check use its real
        // downloader.
        UpdateCheck::FetcherFactory fetcher;
        if (fault == "404") fixture.files.erase(fixture.path("Sigilvault.version"));
        if (fault == "304") fixture.files[fixture.path("Sigilvault.version")] = Reply{304, "", ""};
        if (fault == "302") fixture.files[fixture.path("Sigilvault.version")] = Reply{302, "", ""};
        if (fault == "throws") fetcher = [] { return std::make_unique<ThrowingFetcher>("Out of luck."); };
        // The package is still saved and the opener still called, but it reports failure, so the
        // alert has to tell the user where the file lies.
        if (fault == "no opener") fixture.bridge.opener->succeeds = false;
        // A file where the Downloads directory should be.
        if (fault == "unwritable") testsupport::writeFile(*fixture.bridge.downloads, "in the way");

        UpdateCheck check(*fixture.bridge.ui, fetcher);
        QVERIFY(fixture.run(check));

        const std::vector<std::string> shown = fixture.shown();
        // Must come before the calls to back() below, which are undefined on an empty vector.
        QVERIFY(!shown.empty());
        // {file} becomes the saved package's path, which differs on each run because the directory
        // is a scratch one. Only the last alert is compared, as some rows show the offer first.
        const std::string expected =
            "An Error Occurred: " +
            message.replace("{file}", QString::fromStdString(fixture.packageFile().string())).toStdString();
        QVERIFY2(Util::startsWith(shown.back(), expected), shown.back().c_str());
        QVERIFY2(Util::endsWith(shown.back(), " [Continue]"), shown.back().c_str());
        QVERIFY(fixture.bridge.exits.empty());
        // Only the row without an installer gets as far as opening the package. In the others the
        // check fails earlier, and nothing may be opened.
        QCOMPARE(fixture.bridge.opener->opened.size(), size_t(fault == "no opener" ? 1 : 0));
    }

    // A server that holds, trickles or floods the version file neither
    // holds the window nor fills the memory, and is taken for no update
    // server: no alert.
    void hostileVersionFileGivesNoAlertAndTheWindowAnswers_data() {
        QTest::addColumn<HostileService::Behaviour>("behaviour");
        // 64 KiB sent over and over. The lambdas below capture it by value, because this function
        // has returned by the time a behaviour runs.
        const std::string chunk(64 * 1024, 'v');
        QTest::newRow("silent") << HostileService::Behaviour([](HostileService::Connection& c) { c.hold(); });
        QTest::newRow("trickling, a byte every 100 ms")
            << HostileService::Behaviour([](HostileService::Connection& c) {
                   // At one byte every 100 ms the 1000 announced bytes would take 100 seconds.
                   // Data keeps arriving, so a limit on idle time would not end this; a limit on
                   // the whole transfer does.
                   if (c.send(HostileService::headers(1000))) c.repeat("v", std::chrono::milliseconds(100));
               });
        QTest::newRow("huge, 30 MB announced")
            << HostileService::Behaviour([chunk](HostileService::Connection& c) {
                   if (c.send(HostileService::headers(30'000'000))) c.repeat(chunk);
               });
        QTest::newRow("endless, its size never announced")
            << HostileService::Behaviour([chunk](HostileService::Connection& c) {
                   // No length is announced, so nothing in the headers gives the size away and the
                   // downloader has to count the bytes as they arrive.
                   if (c.send(HostileService::headers())) c.repeat(chunk);
               });
    }

    void hostileVersionFileGivesNoAlertAndTheWindowAnswers() {
        QFETCH(HostileService::Behaviour, behaviour);
        UpdateFixture fixture;
        // Each server keeps the check busy a while before it misbehaves, so
        // that the window has time to answer during the check.
        HostileService hostile([behaviour](HostileService::Connection& c) {
            // With a tick every 10 ms this pause leaves room for about 30 ticks. The test asks for
            // only 5, so a slow machine still passes while a blocked window does not.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            behaviour(c);
        });
        fixture.settings().setUpdateBaseURL(hostile.url());
        // The empty second argument keeps the real downloader. The 1500 ms limit replaces the
        // default, so that the silent and trickling servers end the check quickly.
        UpdateCheck check(*fixture.bridge.ui, {}, std::chrono::milliseconds(1500));
        // Reset first and read afterwards, so that the baseline is the memory in use now and not a
        // higher peak left by an earlier case.
        resetPeak();
        const long peakBefore = peakKiB();

        QVERIFY(fixture.run(check));

        QCOMPARE(fixture.shown(), std::vector<std::string>{});
        QVERIFY(fixture.bridge.exits.empty());
        QVERIFY2(fixture.ticksWhileChecking >= 5, std::to_string(fixture.ticksWhileChecking).c_str());
        const long grownKiB = peakKiB() - peakBefore;
        // Both figures are in KiB, so the limit is 32 MiB of growth over the whole check.
        QVERIFY2(grownKiB < 32 * 1024, std::to_string(grownKiB).c_str());
    }

    void aCancelledCheckEndsItsDownloadAtOnce() {
        UpdateFixture fixture;
        // Atomic because the server's thread sets them while the test's thread polls them, and
        // declared before the server so that they outlive its handler.
        std::atomic<bool> asked{false};
        std::atomic<bool> left{false};
        HostileService silent([&](HostileService::Connection& c) {
            asked = true;
            c.hold();
            // Reached only when hold() returns. With the server itself still alive, the test takes
            // that as the sign that the client has dropped the connection.
            left = true;
        });
        fixture.settings().setUpdateBaseURL(silent.url());
        bool done = false;
        {
            // The inner scope destroys the check while its download is still waiting, and that
            // destruction is the cancellation under test.
            UpdateCheck check(*fixture.bridge.ui);
            check.start([&] { done = true; });
            // Waits until the request has reached the server. Without this the check could be
            // destroyed before its download began, and left would never turn true.
            QVERIFY(QTest::qWaitFor([&] { return asked.load(); }, 10000));
        }
        // Long before the 15 s wait or the download's own deadline.
        QVERIFY(QTest::qWaitFor([&] { return left.load(); }, 5000));
        // Gives a callback that is still queued in the event loop time to arrive, so the next line
        // would notice one delivered after the check is gone.
        QTest::qWait(100);
        QVERIFY(!done);
        QCOMPARE(fixture.shown(), std::vector<std::string>{});
    }
};

// Also creates the application object whose event loop the timers, the waits and the check's
// callbacks depend on.
QTEST_MAIN(UpdateCheckTest)
#include "UpdateCheckTest.moc"
