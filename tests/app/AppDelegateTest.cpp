// The delegate's operations: one at a time, the others dropped (or, for a
// verification, waiting); engine objects per operation; the lazy signer;
// discarding and archiving with the watch off.
#include <QCheckBox>
#include <QPushButton>
#include <QSemaphore>
#include <QtTest>

#include "AppFixture.h"
#include "Suites.h"
#include "app/AppServices.h"
#include "app/windows/MainWindow.h"
#include "core/CryptUtil.h"
#include "desktop/DesktopUI.h"
#include "desktop/Settings.h"
#include "engine/FilesystemScanner.h"
#include "signing/Signer.h"

namespace fs = std::filesystem;

namespace {

/// An operation that holds the scanner until released.
struct BlockingOperation {
    QSemaphore started;
    QSemaphore release;

    void run(AppDelegate& app) {
        app.ui().execWork([this, &app] {
            app.fsScannerOperation([this](FilesystemScanner&) {
                started.release();
                release.acquire();
            });
        });
        QVERIFY(started.tryAcquire(1, 20000));
    }
};

std::string startStopTitle(MainWindow& window) {
    return window.findChild<QPushButton*>("startStopButton")->text().toStdString();
}

}  // namespace

class AppDelegateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whileAnOperationRunsTheWindowIsBusyAndOthersAreDropped() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        std::vector<std::string> preferences = fixture.serviceLines();
        preferences.push_back("sealDirectory=" + fixture.fileURL(vault));
        fixture.writePreferences(preferences);
        fixture.start();
        AppDelegate& app = *fixture.app;
        MainWindow& window = *fixture.window;
        app.ui().settings().enableWatchDirectory([] {});

        BlockingOperation running;
        running.run(app);
        QTRY_COMPARE(startStopTitle(window), std::string("Stop"));
        QVERIFY(!window.findChild<QPushButton*>("selectDirectoryButton")->isEnabled());
        QVERIFY(!window.findChild<QPushButton*>("openDirectoryButton")->isEnabled());
        QVERIFY(!window.findChild<QCheckBox*>("verifyOnlyCheckbox")->isEnabled());
        QVERIFY(window.findChild<QPushButton*>("startStopButton")->isEnabled());

        bool secondRan = false;
        QVERIFY(!app.fsScannerOperation([&](FilesystemScanner&) { secondRan = true; }));
        QVERIFY(!secondRan);
        // Archiving meanwhile is dropped without a word, but the watch is off.
        app.menuArchiveOnClick();
        QTRY_VERIFY(!fixture.watchLog.current.has_value());
        QTest::qWait(300);
        QVERIFY(!fs::exists(vault / "sealarchive.zip"));
        QVERIFY(fixture.alerts->shown.empty());

        running.release.release();
        QTRY_COMPARE(startStopTitle(window), std::string("Start"));
        QVERIFY(window.findChild<QPushButton*>("selectDirectoryButton")->isEnabled());
        QTRY_VERIFY(!app.filesystemScannerIsActive());

        app.menuArchiveOnClick();
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(vault / "sealarchive.zip"), 20000);
    }

    void aVerificationWaitsForTheRunningOperationUnlessAbandoned() {
        AppFixture fixture;
        fixture.writePreferences(fixture.serviceLines());
        fixture.start();
        AppDelegate& app = *fixture.app;
        BlockingOperation running;
        running.run(app);

        std::atomic<int> waits{0};
        std::atomic<bool> ran{false};
        std::atomic<bool> finished{false};
        app.ui().execWork([&] {
            app.fsScannerOperationWhenFree([&](FilesystemScanner&) { ran = true; }, [] { return false; },
                                           [&] { ++waits; });
            finished = true;
        });
        std::atomic<bool> abandoned{false};
        std::atomic<bool> abandonedResult{true};
        std::atomic<bool> abandonedFinished{false};
        app.ui().execWork([&] {
            abandonedResult = app.fsScannerOperationWhenFree([](FilesystemScanner&) {},
                                                             [&] { return abandoned.load(); }, {});
            abandonedFinished = true;
        });
        QTRY_COMPARE(waits.load(), 1);
        abandoned = true;
        QTRY_VERIFY(abandonedFinished.load());
        QVERIFY(!abandonedResult);
        QVERIFY(!ran);

        running.release.release();
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 20000);
        QVERIFY(ran);
        QCOMPARE(waits.load(), 1);
    }

    void discardingAsksFirst_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("discarded");
        QTest::newRow("Yes, discard all") << 0 << true;
        QTest::newRow("Cancel") << 1 << false;
    }

    void discardingAsksFirst() {
        QFETCH(int, answer);
        QFETCH(bool, discarded);
        AppFixture fixture;
        const fs::path vault = fixture.makeVault(1);
        const std::vector<fs::path> companions = {vault / "file0.txt.seal", vault / ".file0.txt.sealstate",
                                                  vault / "file0.txt.ssig",
                                                  vault / "file0.txt.previous.1.seal"};
        for (const fs::path& companion : companions) testsupport::writeFile(companion, "{}");
        std::vector<std::string> preferences = fixture.serviceLines();
        preferences.push_back("sealDirectory=" + fixture.fileURL(vault));
        fixture.writePreferences(preferences);
        fixture.start();
        fixture.app->ui().settings().enableWatchDirectory([] {});
        fixture.alerts->answers = {answer};

        fixture.app->menuDiscardSeals();
        QCOMPARE(fixture.alerts->shown.size(), size_t(1));
        const Alert& question = fixture.alerts->shown.front();
        QCOMPARE(question.messageText, std::string("Seal Deletion"));
        QCOMPARE(question.informativeText,
                 std::string(
                     "Do you really want to remove all seals in the selected directory? After that you "
                     "won't be in a position to be able to prove or validate those files anymore. Consider "
                     "using \"Archive Seals\" instead."));
        QCOMPARE(question.buttons, (std::vector<std::string>{"Yes, discard all", "Cancel"}));
        QVERIFY(question.style == Alert::Style::Warning);

        if (discarded) {
            QTRY_VERIFY_WITH_TIMEOUT(!fs::exists(companions.front()) && !fs::exists(companions.back()),
                                     20000);
            QVERIFY(!fixture.watchLog.current.has_value());
        } else {
            QTest::qWait(300);
            for (const fs::path& companion : companions) QVERIFY(fs::exists(companion));
            QCOMPARE(fixture.watchLog.current, std::optional<fs::path>(vault));
        }
        QVERIFY(fs::exists(vault / "file0.txt"));
    }

    void theSignerIsMadeOnFirstUseOnlyWhenTheKeyringAllows_data() {
        QTest::addColumn<bool>("signing");
        QTest::addColumn<bool>("keyStored");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("outcome");  // "none", "created", "stored", or the error
        QTest::newRow("signing off: no signer, no keyring") << false << false << false << "none";
        QTest::newRow("no key yet: one is made and stored") << true << false << false << "created";
        QTest::newRow("a stored key is used") << true << true << false << "stored";
        QTest::newRow("a locked keyring is an error, never a new key")
            << true << true << true << "Cannot access keychain to retrieve signing key.";
    }

    void theSignerIsMadeOnFirstUseOnlyWhenTheKeyringAllows() {
        QFETCH(bool, signing);
        QFETCH(bool, keyStored);
        QFETCH(bool, locked);
        QFETCH(QString, outcome);
        AppFixture fixture;
        std::vector<std::string> preferences = fixture.serviceLines();
        preferences.push_back(std::string("doSigning=") + (signing ? "true" : "false"));
        fixture.writePreferences(preferences);
        const Signer::ExportedKey stored = Signer::createSignAndVerifyKey();
        if (keyStored)
            fixture.secrets->items[Settings::kSignKeyAccount] = CryptUtil::base64Encode(stored.first);
        if (locked) fixture.secrets->failing = {"find"};
        fixture.start();

        std::shared_ptr<SignerAppService> service = fixture.app->scopedSigner();
        if (outcome == "none") {
            QVERIFY(service->get() == nullptr);
            QVERIFY(fixture.secrets->calls.empty());
        } else if (outcome == "created") {
            Signer* signer = service->get();
            QVERIFY(signer != nullptr);
            const std::string storedText = fixture.secrets->items.at(Settings::kSignKeyAccount);
            QCOMPARE(CryptUtil::base64Encode(signer->exportPrivateKey().first), storedText);
            // The next service reads the key that was stored.
            std::shared_ptr<SignerAppService> next = fixture.app->scopedSigner();
            QCOMPARE(next->get()->exportPrivateKey().first, signer->exportPrivateKey().first);
            QCOMPARE(fixture.secrets->items.at(Settings::kSignKeyAccount), storedText);
        } else if (outcome == "stored") {
            QCOMPARE(service->get()->exportPrivateKey().first, stored.first);
        } else {
            QCOMPARE(QString::fromStdString(testsupport::messageOf([&] { service->get(); })), outcome);
            for (const std::string& call : fixture.secrets->calls) QVERIFY(call.rfind("add", 0) != 0);
        }
    }

    void engineObjectsThatCannotBeBuiltReachTheCallerAndLeaveNothingOpen() {
        AppFixture fixture;
        fixture.writePreferences(fixture.serviceLines());
        fixture.secrets->failing = {"find"};
        fixture.start();
        bool ran = false;
        QCOMPARE(testsupport::messageOf(
                     [&] { fixture.app->fsScannerOperation([&](FilesystemScanner&) { ran = true; }); }),
                 std::string("Cannot access keychain to retrieve the service credential."));
        QVERIFY(!ran);
        QVERIFY(!fixture.app->filesystemScannerIsActive());
        QVERIFY(!fixture.window->isOperationActive());
        QCOMPARE(testsupport::messageOf([&] { fixture.app->getFilesystemScanner(); }),
                 std::string("Filesystem scanner is not active."));
        // Stop with nothing running does nothing.
        fixture.app->stopFilesystemScanner();
        QTest::qWait(100);
        QVERIFY(fixture.alerts->shown.empty());
    }

    void sandboxed_data() {
        QTest::addColumn<QString>("variable");  // "unset" for none
        QTest::addColumn<bool>("sandboxed");
        QTest::newRow("unset") << "unset" << false;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("an id") << "com.example.box" << true;
    }

    void sandboxed() {
        QFETCH(QString, variable);
        QFETCH(bool, sandboxed);
        testsupport::EnvironmentVariable container(
            "APP_SANDBOX_CONTAINER_ID",
            variable == "unset" ? std::nullopt : std::optional<std::string>(variable.toStdString()));
        QCOMPARE(AppDelegate::appIsSandboxed(), sandboxed);
    }
};

QV_APP_SUITE(AppDelegateTest)
#include "AppDelegateTest.moc"
