// The main window: its start-up phases on fresh, broken and unusable
// settings, continuous sealing with the rescan timer, Stop, the directory
// choice with its explanations, verify-only and reveal.
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "AppFixture.h"
#include "ModalAnswers.h"
#include "SignedRelease.h"
#include "Suites.h"
#include "app/services/InstanceChannel.h"
#include "app/windows/MainController.h"
#include "app/windows/MainWindow.h"
#include "app/windows/PreferencesWindow.h"
#include "desktop/DesktopUI.h"
#include "desktop/Settings.h"
#include "engine/DirectoryLock.h"
#include "support/FakeSealService.h"

namespace fs = std::filesystem;

namespace {

// Drives the main window and its controller through whole start-ups and scans on an AppFixture,
// which records alerts, exits, the watched directory and revealed folders. A typical test writes
// the preferences, calls start, attaches a spy to scanEnded and then calls show, which sets the
// start-up phases going. A spy attached later could miss the first scan. File dialogs are modal,
// so their answers are queued before the call that opens them. The timeout is in milliseconds and
// costs time only on failure, because each wait ends as soon as its condition holds.
constexpr int kScanTimeout = 30000;

// Preference lines for a start with a stored directory, with the test's own lines last. The
// directory need not exist: one test passes a missing one to provoke the question for another.
std::vector<std::string> withDirectory(const AppFixture& fixture, const fs::path& directory,
                                       std::vector<std::string> extra = {}) {
    std::vector<std::string> lines = fixture.serviceLines();
    lines.push_back("sealDirectory=" + fixture.fileURL(directory));
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
}

void pressEscape(QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aFreshStartIntroducesAsksForTheDirectoryAndSeals() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        // Nothing but the service: no directory, introduction not seen.
        fixture.writePreferences({"serverURL=" + AppFixture::serviceURL()});
        ModalAnswers answers;
        // Answers are used in the order they are queued, so this must match the order of the
        // dialogs: introduction first, then the directory choice.
        answers.then(pressEscape);  // the introduction
        answers.chooseInFileDialog(vault);
        fixture.start();
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        fixture.show();

        // At least one, not exactly one, because a further scan may end before the condition is
        // looked at again.
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= 1, kScanTimeout);
        QVERIFY(answers.allAnswered());
        // Index 0 is the introduction, index 1 the file dialog.
        QCOMPARE(answers.titles().at(1), QString("Select Top Level Directory to Seal All Contained Files"));
        // Not wherever the program was started from.
        QCOMPARE(answers.startFolders().at(1), QDir::homePath());
        // Alerts are recorded by the fixture and do not count among the modal answers, so both
        // lists are checked. The whole list is compared: each explanation appears once, the
        // directory one first.
        QCOMPARE(fixture.alertTitles(),
                 (std::vector<std::string>{"Selecting a Directory", "Keychain Access"}));
        const Alert& explanation = fixture.alerts->shown.front();
        QCOMPARE(
            explanation.informativeText,
            std::string("Every file in the directory you now select and its children directories will be "
                        "sealed and optionally signed.\nThis means every file will get a companion file "
                        "ending in .seal and .ssig next to it.\n"));
        QCOMPARE(explanation.buttons, std::vector<std::string>{"Got it."});
        QCOMPARE(fixture.alerts->shown.back().informativeText,
                 std::string(
                     "Your signature key is stored in a safe place, the keychain.\nYour computer will ask "
                     "you to grant access to your key.\nIf your keyring is locked, it asks for its password "
                     "to unlock it.\n"));

        Settings& settings = fixture.app->ui().settings();
        QVERIFY(settings.introSeen());
        QCOMPARE(settings.getSealDirectory(), std::optional<fs::path>(vault));
        // The application takes its time from the fixture's clock, so the stored moment can be
        // compared exactly.
        QCOMPARE(settings.selectDirInfoDisplayedLastAt(), std::optional<int64_t>(fixture.now.load()));
        QVERIFY(settings.keychainAccessExplainerShown());
        QCOMPARE(fixture.watchLog.current, std::optional<fs::path>(vault));
        QCOMPARE(fixture.window->windowTitle(), QString("Sigil Vault"));
        // A first scan registers the file and leaves this state file until its seal arrives, so
        // its presence shows that sealing really ran.
        QVERIFY(fs::exists(vault / ".file0.txt.sealstate"));
    }

    void unreadableSettingsEndTheStart() {
        AppFixture fixture;
        // The group header is never closed, so the settings cannot be parsed.
        fixture.writePreferences({"[broken"});
        fixture.show();
        // The whole list is compared, so the application must ask to exit once, with status 1, and
        // not again.
        QTRY_COMPARE(fixture.exits, std::vector<int>{1});
        QCOMPARE(fixture.alerts->shown.size(), size_t(1));
        QCOMPARE(fixture.alerts->shown.front().messageText, std::string("An Error Occurred"));
        QCOMPARE(fixture.alerts->shown.front().informativeText, std::string("Cannot get user defaults."));
        QCOMPARE(fixture.alerts->shown.front().buttons, std::vector<std::string>{"Exit"});
    }

    void aDeclinedMandatoryUpdateEndsTheApplication() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        SignedRelease release;
        SignedRelease::Members members;
        // Far above the running version, so that the check finds an update.
        members.version = "QVSigilvault/99.0.0/1";
        const std::string manifest = release.manifest(members);
        // The signature covers the exact manifest text, so the served manifest and the signed one
        // must be the same string. The map is declared before the server that reads it from its
        // callback, and so outlives it.
        const std::map<std::string, std::string> files = {
            {"Sigilvault.version", members.version + "\n"},
            {"Sigilvault.manifest", manifest},
            {"Sigilvault.manifest.sig", release.sign(manifest)}};
        testsupport::FakeSealService updates;
        updates.setFallback([&files](const testsupport::RecordedRequest& request) {
            const std::string prefix = "/updates/downloads/sigilvault/";
            // substr throws when its start lies beyond the end, so the start is capped at the
            // path's length. The prefix has 30 characters: "/updates/x" with 10 yields an empty
            // name, which is not in the map.
            auto found = files.find(request.path.substr(std::min(prefix.size(), request.path.size())));
            // The lookup has merely cut off 30 characters, whatever they were, so the prefix
            // itself still has to be compared.
            return Util::startsWith(request.path, prefix) && found != files.end()
                       ? testsupport::Reply{200, found->second, ""}
                       : testsupport::Reply{404, "no such file", ""};
        });
        // The release is signed with a key made for this test, so the preferences must name that
        // key as the publisher's for the manifest to be accepted.
        fixture.writePreferences(withDirectory(
            fixture, vault,
            {"updateBaseURL=" + updates.url("/updates"), "updatePublisherKey=" + release.publisherKey}));
        // Answers are button positions counted from 0, so 1 is the second button.
        fixture.alerts->answers = {1};  // "Cancel and Exit"
        fixture.show();

        // The exit is only recorded here; the real one ends the process.
        QTRY_COMPARE(fixture.exits, std::vector<int>{1});
        QCOMPARE(fixture.alerts->shown.at(0).messageText, std::string("Update Available"));
        QCOMPARE(fixture.alerts->shown.at(0).buttons,
                 (std::vector<std::string>{"Update", "Cancel and Exit"}));
        const Alert& refusal = fixture.alerts->shown.at(1);
        QCOMPARE(refusal.informativeText, std::string("The update is mandatory."));
        QCOMPARE(refusal.buttons, std::vector<std::string>{"Exit"});
    }

    // The start-up waits for the update check, the window does not: it
    // paints, takes a later start's request through the single-instance
    // channel and opens what it asks for, while the version file is held
    // back. Sealing starts only once the check has ended.
    void theWindowAnswersWhileTheUpdateCheckWaits() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        // Both values are shared between the server's thread and the test's, hence atomic. They
        // are declared before the server and so outlive it.
        std::atomic<bool> answer{false};
        std::atomic<int> asked{0};
        testsupport::FakeSealService updates;
        // The server's thread lets go whatever way the test ends.
        const struct Release {
            std::atomic<bool>& answer;
            // Declared after the server and therefore destroyed first, so a reply still held back
            // is released before the server is taken down.
            ~Release() { answer = true; }
        } release{answer};
        fixture.writePreferences(withDirectory(fixture, vault, {"updateBaseURL=" + updates.url("/updates")}));
        fixture.start();
        // The running version: no update. Set before the server may read it.
        const std::string version = fixture.app->ui().getClientVersion();
        // The version is captured by value, so the server's thread does not reach into the
        // application; the two flags are shared by reference.
        updates.setFallback([&answer, &asked, version](const testsupport::RecordedRequest&) {
            ++asked;
            // Holds the reply for at most 2000 times 10 ms, which is 20 seconds, so the server's
            // thread ends even if the flag is never set.
            for (int i = 0; i < 2000 && !answer; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return testsupport::Reply{200, version + "\n", ""};
        });
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        testsupport::ScratchDir runtime;
        InstanceChannel channel([&](const AppRequest& request) { fixture.window->handleRequest(request); });
        QCOMPARE(channel.claim(QString::fromStdString((runtime.path() / "sigilvault.socket").string())),
                 InstanceChannel::Role::First);
        fixture.show();
        // Once the server has been asked, the check is certainly under way; before that, the
        // checks below would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(asked.load(), 1, 10000);
        QVERIFY(fixture.window->controller().isCheckingForUpdate());
        QVERIFY(!fixture.window->findChild<QPushButton*>("startStopButton")->isEnabled());
        QCOMPARE(fixture.window->findChild<QLabel*>("statusText")->text(), QString("Checking for updates…"));

        QProcess later;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
        later.setProcessEnvironment(environment);
        later.start(QString::fromStdString(testsupport::binPath("sigilvault").string()), {"--preferences"});
        // The preferences window appears only if the other process's request came through the
        // channel and the window acted on it.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.window->findChild<PreferencesWindow*>() != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(later.state(), QProcess::NotRunning, 10000);
        QCOMPARE(later.exitCode(), 0);
        // Still checking after the request was served, so the window cannot have opened merely
        // because the check had ended. Neither the scan nor the watch may have begun.
        QVERIFY(fixture.window->controller().isCheckingForUpdate());
        QCOMPARE(scans.count(), 0);
        QVERIFY(!fixture.watchLog.current.has_value());

        // From here the server sends the running version, which means no update, and the start-up
        // goes on to the scan.
        answer = true;
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= 1, kScanTimeout);
        QVERIFY(!fixture.window->controller().isCheckingForUpdate());
        QVERIFY(fixture.window->findChild<QPushButton*>("startStopButton")->isEnabled());
        QVERIFY(fixture.alerts->shown.empty());
    }

    void anUnusableDirectoryIsAskedForUntilOneIsChosen_data() {
        QTest::addColumn<bool>("stored");        // a directory is stored, but gone
        QTest::addColumn<int>("cancellations");  // panels cancelled before the choice
        QTest::addColumn<int>("alerts");         // "not valid" alerts before the scan
        // The stored directory is rejected before any panel opens, so one alert comes without a
        // cancellation. With none stored the first panel opens without an alert, and each of the
        // two cancellations then brings one.
        QTest::newRow("a stored directory that is gone") << true << 0 << 1;
        QTest::newRow("none stored, the panel cancelled twice") << false << 2 << 2;
    }

    void anUnusableDirectoryIsAskedForUntilOneIsChosen() {
        QFETCH(bool, stored);
        QFETCH(int, cancellations);
        QFETCH(int, alerts);
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        fixture.writePreferences(stored ? withDirectory(fixture, fixture.scratch.path() / "gone")
                                        : fixture.serviceLines());
        ModalAnswers answers;
        // An empty optional cancels the panel.
        for (int i = 0; i < cancellations; ++i) answers.chooseInFileDialog(std::nullopt);
        answers.chooseInFileDialog(vault);
        fixture.start();
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        fixture.show();
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= 1, kScanTimeout);

        int invalid = 0;
        for (const Alert& alert : fixture.alerts->shown) {
            // Other alerts, such as the directory explanation, may appear in between and are not
            // counted.
            if (alert.informativeText !=
                "Selected directory to seal is not valid. Please select another one.")
                continue;
            ++invalid;
            QCOMPARE(alert.messageText, std::string("An Error Occurred"));
            QCOMPARE(alert.buttons, (std::vector<std::string>{"Continue", "Exit"}));
        }
        QCOMPARE(invalid, alerts);
        // Each alert also offers Exit. An empty list shows that the application went on to the
        // next panel instead of ending.
        QVERIFY(fixture.exits.empty());
        QCOMPARE(fixture.app->ui().settings().getSealDirectory(), std::optional<fs::path>(vault));
    }

    void insideASandboxTheDirectoryIsAskedForOnce() {
        AppFixture fixture;
        // Set before start, so the application already sees it when it decides whether to ask.
        testsupport::EnvironmentVariable container("APP_SANDBOX_CONTAINER_ID", "");
        const fs::path vault = fixture.makeVault();
        fixture.writePreferences(withDirectory(fixture, vault));
        ModalAnswers answers;
        // The stored directory is usable, so outside a sandbox no panel would open. Cancelling the
        // one that opens here must still lead to a scan and not to a second question.
        answers.chooseInFileDialog(std::nullopt);
        fixture.start();
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        fixture.show();
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= 1, kScanTimeout);
        QCOMPARE(answers.answered(), 1);
    }

    void theDirectoryExplanationComesBackAfter48Hours_data() {
        QTest::addColumn<qint64>("secondsSinceShown");
        QTest::addColumn<bool>("shown");
        QTest::newRow("just now") << qint64(0) << false;
        // 48 hours are 48 × 3600 = 172800 seconds. The limit itself counts as elapsed, so the
        // explanation stays away at 172799 and returns at 172800.
        QTest::newRow("a second short of 48 hours") << qint64(172799) << false;
        QTest::newRow("48 hours") << qint64(172800) << true;
    }

    void theDirectoryExplanationComesBackAfter48Hours() {
        QFETCH(qint64, secondsSinceShown);
        QFETCH(bool, shown);
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        // The stored time is counted back from the fixture's clock, so the distance is exact
        // however long the test takes.
        fixture.writePreferences(withDirectory(
            fixture, vault,
            {"selectDirInfoDisplayedLastAt=" + std::to_string(fixture.now.load() - secondsSinceShown)}));
        // show is not called, so the start-up phases do not run and the button below is the only
        // thing that opens a panel.
        fixture.start();
        ModalAnswers answers;
        answers.chooseInFileDialog(std::nullopt);
        // Returns after the modal panel has closed, so the results can be checked without waiting.
        fixture.window->controller().selectDirectoryButtonOnClick();
        QCOMPARE(answers.answered(), 1);
        QCOMPARE(fixture.alertTitles().size(), size_t(shown ? 1 : 0));
        // The stored time moves only when the explanation was shown. Were it renewed at every
        // click, frequent use would keep the explanation away for good.
        const int64_t expectedShownAt = shown ? fixture.now.load() : fixture.now.load() - secondsSinceShown;
        QCOMPARE(fixture.app->ui().settings().selectDirInfoDisplayedLastAt(),
                 std::optional<int64_t>(expectedShownAt));
        // Cancelled: the directory stays, and the window is idle again.
        QCOMPARE(fixture.app->ui().settings().getSealDirectory(), std::optional<fs::path>(vault));
        QVERIFY(!fixture.window->isOperationActive());
    }

    void theKeychainExplanationIsShownOnceAndOnlyWithSigning_data() {
        QTest::addColumn<bool>("signing");
        QTest::newRow("signing on") << true;
        QTest::newRow("signing off") << false;
    }

    void theKeychainExplanationIsShownOnceAndOnlyWithSigning() {
        QFETCH(bool, signing);
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        fs::create_directories(fixture.scratch.path() / "other");
        // The introduction is marked seen and the directory explanation is dated now, so the
        // keychain alert is the only one that can appear.
        fixture.writePreferences({"serverURL=" + AppFixture::serviceURL(), "introSeen=true",
                                  "selectDirInfoDisplayedLastAt=" + std::to_string(fixture.now.load()),
                                  std::string("doSigning=") + (signing ? "true" : "false"),
                                  "sealDirectory=" + fixture.fileURL(vault)});
        fixture.start();
        ModalAnswers answers;
        // Two choices of existing directories give the explanation two chances to appear, while
        // the list below allows it once at most.
        answers.chooseInFileDialog(fixture.scratch.path() / "other");
        answers.chooseInFileDialog(vault);
        fixture.window->controller().selectDirectoryButtonOnClick();
        fixture.window->controller().selectDirectoryButtonOnClick();
        QCOMPARE(answers.answered(), 2);
        QCOMPARE(fixture.alertTitles(),
                 signing ? std::vector<std::string>{"Keychain Access"} : std::vector<std::string>{});
        QCOMPARE(fixture.app->ui().settings().getSealDirectory(), std::optional<fs::path>(vault));
    }

    void aScanWaitingForAnotherOnItsFolderShowsTheWait_data() {
        QTest::addColumn<bool>("stopped");  // Stop pressed while waiting, else the other one ends
        QTest::newRow("the other one ends") << false;
        QTest::newRow("stopped while waiting") << true;
    }

    void aScanWaitingForAnotherOnItsFolderShowsTheWait() {
        QFETCH(bool, stopped);
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        fixture.writePreferences(withDirectory(fixture, vault));
        // The lock another program's scan would hold.
        const std::atomic<bool> neverStop{false};
        // Taken before start, so the scan finds the folder held. The pointer lets one branch
        // release the lock midway; the other keeps it to the end, which shows that Stop works
        // without the lock coming free.
        auto other = std::make_unique<DirectoryLock>(
            vault, [](const fs::path&) {}, neverStop);
        fixture.start();
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        fixture.show();

        auto* status = fixture.window->findChild<QLabel*>("statusText");
        // The message names the folder by its last part only. The text is compared until it
        // matches, because the status passes through other phases first.
        QTRY_COMPARE_WITH_TIMEOUT(
            status->text(),
            QString("Waiting for another scan, archive or discard of vault to end (in this or "
                    "another program)…"),
            kScanTimeout);
        QVERIFY(fixture.window->isOperationActive());
        // A waiting scan must not have registered anything in the folder yet.
        QVERIFY(!fs::exists(vault / ".file0.txt.sealstate"));
        if (stopped) {
            fixture.window->controller().stopScanning();
            // Stopping is a request to the waiting scan, so the window becomes idle a little later
            // and not within the call.
            QTRY_VERIFY_WITH_TIMEOUT(!fixture.window->isOperationActive(), kScanTimeout);
            QVERIFY(!fs::exists(vault / ".file0.txt.sealstate"));
        } else {
            other.reset();
            QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= 1, kScanTimeout);
            QVERIFY(fs::exists(vault / ".file0.txt.sealstate"));
        }
        // Applies to both branches: the message about waiting must not remain once the wait is
        // over.
        QTRY_VERIFY(status->text().isEmpty());
        // Neither waiting nor being stopped is an error, so no alert may appear.
        QCOMPARE(fixture.alertTitles(), std::vector<std::string>{});
    }

    void theFirstScanStartsOnceTheWatchCoversTheTree() {
        // The watch arms a large tree in the background; the scan that
        // follows starts only then, so that it finds the changes made
        // meanwhile.
        std::atomic<bool> armed{false};  // outlives the fixture that calls in
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        fixture.writePreferences(withDirectory(fixture, vault));
        // Holds the arming back until the flag is set. It must not run on the test's thread, or
        // the wait below would never return.
        fixture.watchLog.arming = [&armed] {
            while (!armed) QThread::msleep(1);
        };
        fixture.start();
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        fixture.show();
        // Time for a scan that does not wait for the arming to give itself away through a state
        // file.
        QTest::qWait(300);
        // The watch has been asked for but is not yet armed, which is exactly the state in which
        // the scan must hold back.
        QCOMPARE(fixture.watchLog.current, std::optional<fs::path>(vault));
        QVERIFY(!fs::exists(vault / ".file0.txt.sealstate"));
        armed = true;
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() == 1, kScanTimeout);
        QVERIFY(fs::exists(vault / ".file0.txt.sealstate"));
    }

    void outstandingSealsArmTheRescanAndStopCancelsIt() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        fixture.writePreferences(withDirectory(fixture, vault));
        fixture.start();
        MainController& controller = fixture.window->controller();
        QSignalSpy scans(&controller, &MainController::scanEnded);
        fixture.show();

        // The first scan registers every file: seals are outstanding.
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() == 1, kScanTimeout);
        // The end of a scan with outstanding seals arms the timer. It fires once, after 30000 ms,
        // so each scan decides anew whether another one follows.
        QVERIFY(controller.rescanTimer().isActive());
        QCOMPARE(controller.rescanTimer().interval(), 30000);
        QVERIFY(controller.rescanTimer().isSingleShot());

        // Stop cancels the pending rescan, so the next scan can come only from the change reported
        // below and the count of 2 is not the timer's doing.
        controller.stopScanning();
        QVERIFY(!controller.rescanTimer().isActive());

        // A change in the directory scans again: the files are pending when
        // the walk meets them, and their seals arrive at its end. That scan
        // leaves nothing outstanding: no rescan.
        QTest::qWait(1000);
        // Called by hand in place of the watch, so the scan starts without a file having to
        // change.
        fixture.watchLog.onChange();
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() == 2, kScanTimeout);
        // A finished seal takes the place of the state file, so the two checks together show that
        // nothing is pending for this file.
        QVERIFY(fs::exists(vault / "file0.txt.seal"));
        QVERIFY(!fs::exists(vault / ".file0.txt.sealstate"));
        QVERIFY(!controller.rescanTimer().isActive());

        // With every seal complete, a scan arms nothing.
        controller.stopScanning();
        // Nothing is left to collect this time, so the scan must end without arming the timer.
        fixture.watchLog.onChange();
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() == 3, kScanTimeout);
        QVERIFY(!controller.rescanTimer().isActive());
    }

    void startSwitchesTheWatchBackOnAndScans() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        fixture.writePreferences(withDirectory(fixture, vault));
        fixture.start();
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        // Switched off first, so that the watch seen after the click was set by the click and not
        // left over from the start.
        fixture.app->ui().settings().disableWatchDirectory();
        QVERIFY(!fixture.watchLog.current.has_value());

        QTest::mouseClick(fixture.window->findChild<QPushButton*>("startStopButton"), Qt::LeftButton);
        // Checked without waiting: the watch is back by the time the click has been handled, while
        // the scan ends later.
        QCOMPARE(fixture.watchLog.current, std::optional<fs::path>(vault));
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() == 1, kScanTimeout);
    }

    void theVerifyOnlyBoxShowsAndStoresTheSetting() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        fixture.writePreferences(withDirectory(fixture, vault, {"verifyOnly=true"}));
        fixture.start();
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        fixture.show();
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= 1, kScanTimeout);
        auto* box = fixture.window->findChild<QCheckBox*>("verifyOnlyCheckbox");
        // The box must show the stored value from the start, or the click below would switch the
        // setting the wrong way.
        QVERIFY(box->isChecked());
        // Verify-only registered nothing.
        QVERIFY(!fs::exists(vault / ".file0.txt.sealstate"));

        // Clicking the widget instead of calling the settings also tests the connection between
        // the two.
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(!fixture.app->ui().settings().verifyOnly());
    }

    void revealShowsTheSealDirectoryInTheFileManager() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        fixture.writePreferences(withDirectory(fixture, vault));
        fixture.start();
        QTest::mouseClick(fixture.window->findChild<QPushButton*>("openDirectoryButton"), Qt::LeftButton);
        // The fixture's file manager only records, so the whole list is compared: one request, for
        // the seal directory itself.
        QCOMPARE(fixture.fileManager->shown, std::vector<fs::path>{vault});
    }
};

QV_APP_SUITE(MainWindowTest)
#include "MainWindowTest.moc"
