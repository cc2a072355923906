// The delegate's operations: one at a time, the others dropped (or, for a
// verification, waiting); engine objects per operation; the lazy signer;
// discarding and archiving with the watch off.
#include <QCheckBox>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>

#include "AppFixture.h"
#include "Suites.h"
#include "app/AppServices.h"
#include "app/windows/MainController.h"
#include "app/windows/MainWindow.h"
#include "core/CryptUtil.h"
#include "core/Util.h"
#include "desktop/DesktopUI.h"
#include "desktop/Settings.h"
#include "engine/FilesystemScanner.h"
#include "signing/Signer.h"

namespace fs = std::filesystem;

namespace {

/// An operation that holds the scanner until released.
struct BlockingOperation {
    // Released by the operation once it holds the scanner.
    QSemaphore started;
    // Released by the test to let the operation end; until then the scanner stays taken.
    QSemaphore release;

    // Goes through execWork so that the wait on release blocks a worker and not the test. The
    // lambdas refer to this object and to the app, so both must outlive the operation.
    void run(AppDelegate& app) {
        app.ui().execWork([this, &app] {
            app.fsScannerOperation([this](FilesystemScanner&) {
                started.release();
                release.acquire();
            });
        });
        // Without this wait a test could make its own request before the scanner is taken, and
        // would then not meet a running operation at all.
        QVERIFY(started.tryAcquire(1, 20000));
    }
};

// The title shows whether the window believes an operation is running: "Stop" during one, "Start"
// otherwise.
std::string startStopTitle(MainWindow& window) {
    return window.findChild<QPushButton*>("startStopButton")->text().toStdString();
}

}  // namespace

// Each test writes its preferences and sets up the keyring of its own AppFixture before start(),
// so that the delegate finds them in place. Work runs on other threads, so results are polled with
// the QTRY macros, which keep the event loop going; plain checks follow once the awaited state is
// reached.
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
        // Turns the watch on, so that its being off further down is an effect of archiving and not
        // the state it began in.
        app.ui().settings().enableWatchDirectory([] {});

        BlockingOperation running;
        running.run(app);
        // The window learns of the operation through the event loop, so the title is polled. Once
        // it has changed, the other buttons can be checked at once.
        QTRY_COMPARE(startStopTitle(window), std::string("Stop"));
        QVERIFY(!window.findChild<QPushButton*>("selectDirectoryButton")->isEnabled());
        QVERIFY(!window.findChild<QPushButton*>("openDirectoryButton")->isEnabled());
        QVERIFY(!window.findChild<QCheckBox*>("verifyOnlyCheckbox")->isEnabled());
        // This button has to stay usable, since it is the one that stops the operation.
        QVERIFY(window.findChild<QPushButton*>("startStopButton")->isEnabled());

        bool secondRan = false;
        // A request made while the scanner is taken returns false without waiting and without
        // calling its function.
        QVERIFY(!app.fsScannerOperation([&](FilesystemScanner&) { secondRan = true; }));
        QVERIFY(!secondRan);
        // Archiving meanwhile is dropped without a word, but the watch is off.
        app.menuArchiveOnClick();
        QTRY_VERIFY(!fixture.watchLog.current.has_value());
        // That something does not happen cannot be polled for; the pause gives an archive made by
        // mistake the time to appear.
        QTest::qWait(300);
        QVERIFY(!fs::exists(vault / "sealarchive.zip"));
        QVERIFY(fixture.alerts->shown.empty());

        running.release.release();
        QTRY_COMPARE(startStopTitle(window), std::string("Start"));
        QVERIFY(window.findChild<QPushButton*>("selectDirectoryButton")->isEnabled());
        // The title alone is not enough to go on: the next archive request would be dropped like
        // the first if the scanner were still active.
        QTRY_VERIFY(!app.filesystemScannerIsActive());

        // The same call now produces the archive, which shows that the earlier one had no effect
        // because of the running operation and not for lack of anything to archive.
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

        // Atomic because the workers write these while the test thread polls them.
        std::atomic<int> waits{0};
        std::atomic<bool> ran{false};
        std::atomic<bool> finished{false};
        app.ui().execWork([&] {
            // The first waiter never gives up, as its second argument always answers false. The
            // third is called when it has to wait, and is counted.
            app.fsScannerOperationWhenFree([&](FilesystemScanner&) { ran = true; }, [] { return false; },
                                           [&] { ++waits; });
            finished = true;
        });
        std::atomic<bool> abandoned{false};
        // Starts as true, so that the check below can only pass if the call really returned false.
        std::atomic<bool> abandonedResult{true};
        std::atomic<bool> abandonedFinished{false};
        app.ui().execWork([&] {
            // The second waiter asks the flag whether to give up, and passes an empty function in
            // place of the waiting callback.
            abandonedResult = app.fsScannerOperationWhenFree([](FilesystemScanner&) {},
                                                             [&] { return abandoned.load(); }, {});
            abandonedFinished = true;
        });
        // Once the count is 1 the first waiter is known to be waiting, so the later check that it
        // has not run is meaningful.
        QTRY_COMPARE(waits.load(), 1);
        abandoned = true;
        // The running operation is released only further down, so the abandoned wait must end by
        // its own predicate and not because the scanner became free.
        QTRY_VERIFY(abandonedFinished.load());
        QVERIFY(!abandonedResult);
        QVERIFY(!ran);

        running.release.release();
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 20000);
        QVERIFY(ran);
        // Still 1 after the whole wait: the callback is called once for a wait, not each time the
        // scanner is tried.
        QCOMPARE(waits.load(), 1);
    }

    // The answer is the index of the button in the alert: 0 is "Yes, discard all" and 1 is
    // "Cancel".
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
        // Four companions of one file with different prefixes and suffixes, among them a numbered
        // previous seal, to cover the name patterns that discarding has to recognise.
        const std::vector<fs::path> companions = {vault / "file0.txt.seal", vault / ".file0.txt.sealstate",
                                                  vault / "file0.txt.ssig",
                                                  vault / "file0.txt.previous.1.seal"};
        for (const fs::path& companion : companions) testsupport::writeFile(companion, "{}");
        std::vector<std::string> preferences = fixture.serviceLines();
        preferences.push_back("sealDirectory=" + fixture.fileURL(vault));
        fixture.writePreferences(preferences);
        fixture.start();
        // With the watch on, the test can tell the two answers apart: discarding ends it,
        // cancelling leaves it on the vault.
        fixture.app->ui().settings().enableWatchDirectory([] {});
        // The answer must be in place before the menu call, because the alert has been shown and
        // answered by the time that call returns.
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
        // Return keeps the seals.
        QCOMPARE(question.defaultButton, std::optional<size_t>(1));
        QVERIFY(question.style == Alert::Style::Warning);

        if (discarded) {
            // The files are removed after the menu call has returned, hence the polling.
            QTRY_VERIFY_WITH_TIMEOUT(!fs::exists(companions.front()) && !fs::exists(companions.back()),
                                     20000);
            QVERIFY(!fixture.watchLog.current.has_value());
        } else {
            // Nothing signals that no deletion will follow, so the test waits a moment before it
            // looks for the files.
            QTest::qWait(300);
            for (const fs::path& companion : companions) QVERIFY(fs::exists(companion));
            QCOMPARE(fixture.watchLog.current, std::optional<fs::path>(vault));
        }
        // Whatever the answer, the sealed file itself is never removed.
        QVERIFY(fs::exists(vault / "file0.txt"));
    }

    void theSignerIsMadeOnFirstUseOnlyWhenTheKeyringAllows_data() {
        QTest::addColumn<bool>("signing");
        QTest::addColumn<QString>("stored");   // "none", "key", or "legacy" (hex in the preferences)
        QTest::addColumn<QString>("failing");  // keyring operations that fail, comma-separated
        QTest::addColumn<QString>("outcome");  // "none", "created", "stored", or the error
        // Shared by the three rows in which the look-up works but storing the key does not.
        const QString notStored =
            "Your keyring could not store the signature key. Unlock or create a keyring, or turn signing off "
            "in the Preferences.";
        QTest::newRow("signing off: no signer, no keyring") << false << "none"
                                                            << ""
                                                            << "none";
        QTest::newRow("no key yet: one is made and stored") << true << "none"
                                                            << ""
                                                            << "created";
        QTest::newRow("a stored key is used") << true << "key"
                                              << ""
                                              << "stored";
        // A failed look-up must not be taken for "no key yet": a new key would then replace the
        // one that is merely out of reach.
        QTest::newRow("a locked keyring is an error, never a new key")
            << true << "key"
            << "find"
            << "Cannot access keychain to retrieve signing key.";
        // No login keyring, or its prompt cancelled: the add fails.
        QTest::newRow("the keyring refuses the new key") << true << "none"
                                                         << "add" << notStored;
        // Looking up still works and finds nothing; the operations that would change the keyring
        // all fail after it.
        QTest::newRow("the Secret Service gone after the look-up") << true << "none"
                                                                   << "remove,add,update" << notStored;
        QTest::newRow("the keyring refuses the legacy key") << true << "legacy"
                                                            << "add" << notStored;
    }

    void theSignerIsMadeOnFirstUseOnlyWhenTheKeyringAllows() {
        QFETCH(bool, signing);
        QFETCH(QString, stored);
        QFETCH(QString, failing);
        QFETCH(QString, outcome);
        AppFixture fixture;
        std::vector<std::string> preferences = fixture.serviceLines();
        preferences.push_back(std::string("doSigning=") + (signing ? "true" : "false"));
        const Signer::ExportedKey earlier = Signer::createSignAndVerifyKey();
        // The legacy key is kept as hex in the preferences, while the keyring holds base64. The
        // bytes 01 23 would be "0123" in the first and "ASM=" in the second.
        if (stored == "legacy") preferences.push_back("signKey=" + Util::toHex(earlier.first));
        fixture.writePreferences(preferences);
        if (stored == "key")
            fixture.secrets->items[Settings::kSignKeyAccount] = CryptUtil::base64Encode(earlier.first);
        // "remove,add,update" becomes three failing operations. Skipping empty parts makes an
        // empty column mean no failure, instead of one operation without a name.
        for (const QString& operation : failing.split(',', Qt::SkipEmptyParts))
            fixture.secrets->failing.push_back(operation.toStdString());
        fixture.start();

        // Getting the service does not yet make a signer; that happens in get(), which is also
        // where a keyring error is thrown.
        std::shared_ptr<SignerAppService> service = fixture.app->scopedSigner();
        if (outcome == "none") {
            QVERIFY(service->get() == nullptr);
            // The record also covers start(), so with signing off neither starting nor asking for
            // the signer touches the keyring.
            QVERIFY(fixture.secrets->calls.empty());
        } else if (outcome == "created") {
            Signer* signer = service->get();
            QVERIFY(signer != nullptr);
            const std::string storedText = fixture.secrets->items.at(Settings::kSignKeyAccount);
            // The key in use and the key in the keyring must be the same, or later runs would sign
            // with a different one.
            QCOMPARE(CryptUtil::base64Encode(signer->exportPrivateKey().first), storedText);
            // The next service reads the key that was stored.
            std::shared_ptr<SignerAppService> next = fixture.app->scopedSigner();
            QCOMPARE(next->get()->exportPrivateKey().first, signer->exportPrivateKey().first);
            // Reading the key again must not replace it.
            QCOMPARE(fixture.secrets->items.at(Settings::kSignKeyAccount), storedText);
        } else if (outcome == "stored") {
            QCOMPARE(service->get()->exportPrivateKey().first, earlier.first);
        } else {
            QCOMPARE(QString::fromStdString(testsupport::messageOf([&] { service->get(); })), outcome);
            // A failed attempt leaves the keyring as it was: one entry if a key was stored before,
            // none in the other cases, the legacy key included.
            QVERIFY(fixture.secrets->items.count(Settings::kSignKeyAccount) == (stored == "key" ? 1u : 0u));
            if (stored == "key")
                QVERIFY(fixture.secrets->items.at(Settings::kSignKeyAccount) ==
                        CryptUtil::base64Encode(earlier.first));
            // Once the keyring works, the key signed with is the one it holds:
            // none was kept from the refused store.
            fixture.secrets->failing.clear();
            std::shared_ptr<SignerAppService> next = fixture.app->scopedSigner();
            Signer* signer = next->get();
            QVERIFY(signer != nullptr);
            QCOMPARE(CryptUtil::base64Encode(signer->exportPrivateKey().first),
                     fixture.secrets->items.at(Settings::kSignKeyAccount));
            // With no earlier key a fresh one is made, so it can only be compared with the
            // keyring. A stored or legacy key must come back unchanged, which shows that the
            // refused store did not lose the legacy key.
            if (stored != "none") QCOMPARE(signer->exportPrivateKey().first, earlier.first);
        }
    }

    // Sealing needs a signature while signing is on: with a keyring that
    // refuses the key, nothing is sealed until the user turns signing off.
    void aKeyringThatRefusesTheKeyStopsSealingUntilSigningIsOff() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault(2);
        std::vector<std::string> preferences = fixture.serviceLines();
        preferences.push_back("sealDirectory=" + fixture.fileURL(vault));
        fixture.writePreferences(preferences);
        // Only adding fails: the look-up succeeds and finds no key, so the refusal comes when the
        // new key is to be stored.
        fixture.secrets->failing = {"add"};
        fixture.start();
        // Set up before the window is shown, so that the end of the very first scan is counted
        // too.
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        fixture.show();

        // Said by a notification and the status, not by an alert.
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.notifier->summaries("signature-key").empty(), 20000);
        const std::string refusal =
            "Your keyring could not store the signature key. Unlock or create a keyring, or turn signing off "
            "in "
            "the Preferences.";
        QCOMPARE(fixture.notifier->sent.back().body, refusal);
        QCOMPARE(fixture.app->ui().sealingStatus().state(), SealingStatus::State::NeedsAttention);
        QCOMPARE(fixture.app->ui().sealingStatus().note(), refusal);
        QCOMPARE(fixture.alertTitles(), std::vector<std::string>{});
        QTRY_VERIFY(!fixture.window->isOperationActive());
        // With no rescan pending, nothing tries again by itself, and the scan count taken next is
        // a steady baseline.
        QVERIFY(!fixture.window->controller().rescanTimer().isActive());
        const int refused = scans.count();
        // Companions of the two files, the folder's lock aside.
        const auto companions = [&vault] {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(vault)) {
                const std::string name = entry.path().filename();
                if (name != "file0.txt" && name != "file1.txt" && name != ".~lock.sigilvault")
                    names.push_back(name);
            }
            // Directory iteration has no defined order, so the names are sorted before they are
            // compared with a fixed list.
            std::sort(names.begin(), names.end());
            return names;
        };
        // Not even a state file may be left behind by the refused attempt.
        QCOMPARE(companions(), std::vector<std::string>{});
        QVERIFY(fixture.secrets->items.empty());

        fixture.app->ui().settings().setDoSigning(false);
        fixture.window->findChild<QPushButton*>("startStopButton")->click();
        // Only a scan that ended after the baseline counts, so the companions are not looked at
        // before the new scan is through.
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() > refused, 30000);
        // One state file for each of the two files and no seal yet, which agrees with the waiting
        // status checked next.
        QCOMPARE(companions(), (std::vector<std::string>{".file0.txt.sealstate", ".file1.txt.sealstate"}));
        QCOMPARE(fixture.app->ui().sealingStatus().state(), SealingStatus::State::WaitingForSeals);
    }

    void engineObjectsThatCannotBeBuiltReachTheCallerAndLeaveNothingOpen() {
        AppFixture fixture;
        fixture.writePreferences(fixture.serviceLines());
        // Building the engine objects needs the service credential, so a failing look-up stops the
        // operation before its function is called.
        fixture.secrets->failing = {"find"};
        fixture.start();
        bool ran = false;
        // The exception leaves fsScannerOperation itself, so the caller has to be ready for it; a
        // dropped operation, by contrast, is reported by the return value.
        QCOMPARE(testsupport::messageOf(
                     [&] { fixture.app->fsScannerOperation([&](FilesystemScanner&) { ran = true; }); }),
                 std::string("Cannot access keychain to retrieve the service credential."));
        QVERIFY(!ran);
        // A failed start must give the scanner back, or later operations would be dropped as if
        // one were still running.
        QVERIFY(!fixture.app->filesystemScannerIsActive());
        QVERIFY(!fixture.window->isOperationActive());
        // Outside an operation the accessor throws; it does not hand out a null or stale scanner.
        QCOMPARE(testsupport::messageOf([&] { fixture.app->getFilesystemScanner(); }),
                 std::string("Filesystem scanner is not active."));
        // Stop with nothing running does nothing.
        fixture.app->stopFilesystemScanner();
        QTest::qWait(100);
        QVERIFY(fixture.alerts->shown.empty());
    }

    void sandboxed_data() {
        // A QString column has no way to say that the variable does not exist, so the word "unset"
        // stands for that and is turned into nullopt by the test.
        QTest::addColumn<QString>("variable");  // "unset" for none
        QTest::addColumn<bool>("sandboxed");
        QTest::newRow("unset") << "unset" << false;
        // Being set is what counts, not the content: an empty value still means sandboxed.
        QTest::newRow("empty") << "" << true;
        QTest::newRow("an id") << "com.example.box" << true;
    }

    void sandboxed() {
        QFETCH(QString, variable);
        QFETCH(bool, sandboxed);
        // Held in a named local so that the setting is in force while appIsSandboxed() is called
        // below.
        testsupport::EnvironmentVariable container(
            "APP_SANDBOX_CONTAINER_ID",
            variable == "unset" ? std::nullopt : std::optional<std::string>(variable.toStdString()));
        QCOMPARE(AppDelegate::appIsSandboxed(), sandboxed);
    }
};

QV_APP_SUITE(AppDelegateTest)
#include "AppDelegateTest.moc"
