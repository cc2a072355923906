// What the window and the tray say about the folder, and that sealing
// never stops without a word: the status line through a scan, a missing
// folder and its return, archiving and Start, Stop, files passed over,
// seals whose files are gone, the tray and closing the window.
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

#include "AppFixture.h"
#include "Suites.h"
#include "app/windows/MainController.h"
#include "app/windows/MainWindow.h"
#include "app/windows/TrayIcon.h"
#include "desktop/DesktopUI.h"
#include "desktop/Settings.h"

namespace fs = std::filesystem;
using State = SealingStatus::State;

namespace {

constexpr int kScanTimeout = 30000;

QString labelText(MainWindow& window, const char* name) { return window.findChild<QLabel*>(name)->text(); }

// A fixture whose vault is set and whose first scan has ended.
struct Sealing {
    explicit Sealing(int files = 3) {
        vault = fixture.makeVault(files);
        std::vector<std::string> lines = fixture.serviceLines();
        lines.push_back("sealDirectory=" + fixture.fileURL(vault));
        fixture.writePreferences(lines);
        fixture.start();
        scans = std::make_unique<QSignalSpy>(&controller(), &MainController::scanEnded);
        fixture.show();
    }
    MainController& controller() { return fixture.window->controller(); }
    const SealingStatus& status() { return fixture.app->ui().sealingStatus(); }
    bool waitForScans(int count) {
        return QTest::qWaitFor([&] { return scans->count() >= count; }, kScanTimeout);
    }
    void startStop() { fixture.window->findChild<QPushButton*>("startStopButton")->click(); }

    AppFixture fixture;
    fs::path vault;
    std::unique_ptr<QSignalSpy> scans;
};

}  // namespace

class SealingStatusWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // From the first scan (registered, waiting) to the scan that writes the
    // last seals: the counters, the headline, the last seal and the tray.
    void theStatusFollowsTheScansUntilEverythingIsSealed() {
        Sealing run;
        QVERIFY(run.waitForScans(1));
        MainWindow& window = *run.fixture.window;
        QCOMPARE(run.status().state(), State::WaitingForSeals);
        QCOMPARE(
            labelText(window, "sealingStatusText"),
            QString("Waiting: 3 files to register; next scan at %1.")
                .arg(QString::fromStdString(SealingStatus::timeText(run.fixture.now + 30, run.fixture.now))));
        QCOMPARE(labelText(window, "lastSealText"), QString("Last seal: none yet"));
        QVERIFY(run.controller().rescanTimer().isActive());
        QVERIFY(window.tray().icon().toolTip().contains("Waiting: 3 files to register"));

        QTest::qWait(1000);  // the service anchors
        run.fixture.now += 40;
        run.fixture.watchLog.onChange();
        QVERIFY(run.waitForScans(2));
        QCOMPARE(run.status().state(), State::Sealed);
        QCOMPARE(labelText(window, "sealingStatusText"), QString("All files are sealed."));
        QCOMPARE(labelText(window, "sealedFiles"), QString("3"));
        QCOMPARE(labelText(window, "pendingSeals"), QString("0"));
        QCOMPARE(run.status().lastSealAt(), std::optional<int64_t>(run.fixture.now));
        QCOMPARE(run.fixture.app->ui().settings().lastSealAt(), std::optional<int64_t>(run.fixture.now));
        QVERIFY(!run.controller().rescanTimer().isActive());
        QVERIFY(window.tray().icon().toolTip().contains("All files are sealed."));
        // A new signing key was made for the first scan: export it.
        QVERIFY(run.fixture.window->findChild<QLabel*>("keyReminderText")->isVisibleTo(&window));
    }

    // Start while the folder is gone: no scan fails, the status and one
    // notification say so, and the folder is looked for; once back it is
    // watched again and sealed, without another Start.
    void startWhileTheFolderIsMissingSealsItWhenItIsBack() {
        Sealing run;
        QVERIFY(run.waitForScans(1));
        const fs::path away = run.vault.parent_path() / "away";
        fs::rename(run.vault, away);
        run.startStop();
        QTRY_COMPARE_WITH_TIMEOUT(run.status().state(), State::NeedsAttention, kScanTimeout);
        QCOMPARE(run.status().note(),
                 "The folder " + run.vault.string() + " cannot be found. Sealing goes on when it is back.");
        QVERIFY(run.controller().folderReturnTimer().isActive());
        run.startStop();  // asked again: told once
        QTest::qWait(200);
        QCOMPARE(run.fixture.notifier->summaries("folder"),
                 std::vector<std::string>{"The sealed folder is missing"});
        QCOMPARE(run.fixture.alertTitles(), std::vector<std::string>{});

        const size_t watches = run.fixture.watchLog.watched.size();
        const int scans = run.scans->count();
        testsupport::writeFile(away / "new.txt", "came back with the folder");
        fs::rename(away, run.vault);
        QTRY_VERIFY_WITH_TIMEOUT(run.scans->count() > scans, 20000);
        QVERIFY(run.fixture.watchLog.watched.size() > watches);
        QCOMPARE(run.fixture.watchLog.current, std::optional<fs::path>(run.vault));
        QVERIFY(!run.controller().folderReturnTimer().isActive());
        QVERIFY(fs::exists(run.vault / ".new.txt.sealstate"));
        QVERIFY(run.status().state() != State::NeedsAttention);
    }

    // Archive Seals turns the watch off: the status says that sealing is
    // paused, where the archive is and how to resume; no rescan comes.
    void archivingPausesUntilStart() {
        Sealing run;
        QVERIFY(run.waitForScans(1));
        run.fixture.window->findChild<QAction*>("archiveSealsAction")->trigger();
        const std::string archive = (run.vault / "sealarchive.zip").string();
        QTRY_COMPARE_WITH_TIMEOUT(run.status().state(), State::Paused, kScanTimeout);
        QCOMPARE(run.status().note(),
                 "The seals were archived to " + archive + ". Sealing is paused: press Start to resume it.");
        QVERIFY(fs::exists(archive));
        QCOMPARE(run.fixture.notifier->summaries("paused"),
                 std::vector<std::string>{"Seals archived, sealing paused"});
        QVERIFY(!run.controller().rescanTimer().isActive());
        QVERIFY(!run.fixture.watchLog.current.has_value());

        const int scans = run.scans->count();
        run.startStop();
        QCOMPARE(run.fixture.watchLog.current, std::optional<fs::path>(run.vault));
        QVERIFY(run.waitForScans(scans + 1));
        QVERIFY(run.status().state() == State::WaitingForSeals || run.status().state() == State::Sealed);
    }

    // Stop (and closing the window) while seals are outstanding cancels the
    // rescan: said, with what is left undone.
    void stopSaysWhatIsLeftUndone() {
        Sealing run;
        QVERIFY(run.waitForScans(1));
        run.controller().stopScanning();
        QCOMPARE(run.status().state(), State::Paused);
        QCOMPARE(
            run.status().note(),
            std::string("Sealing stopped; left undone: 3 files to register. A change in the folder or Start "
                        "resumes it."));
        QCOMPARE(labelText(*run.fixture.window, "sealingStatusText"),
                 QString::fromStdString("Paused. " + run.status().note()));
    }

    // A file the scan cannot seal: a notification and the status' list,
    // as the console prints it, instead of an alert; the rest is sealed.
    void filesPassedOverAreToldWithoutAnAlert() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault(2);
        // Too long for the name of its state file.
        const fs::path tooLong = vault / (std::string(246, 'n') + ".txt");
        testsupport::writeFile(tooLong, "x");
        std::vector<std::string> lines = fixture.serviceLines();
        lines.push_back("sealDirectory=" + fixture.fileURL(vault));
        fixture.writePreferences(lines);
        fixture.start();
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        fixture.show();
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= 1, kScanTimeout);
        const SealingStatus& status = fixture.app->ui().sealingStatus();
        QCOMPARE(status.filesPassedOver().size(), size_t(1));
        const std::string line = status.passedOverLines().front();
        QVERIFY2(line.starts_with("Passed over " + tooLong.string() + ": The name of "), line.c_str());
        QCOMPARE(fixture.notifier->summaries("passed-over"),
                 std::vector<std::string>{"Sigil Vault: 1 file passed over"});
        QCOMPARE(fixture.notifier->sent.back().body, line + "\n");
        QCOMPARE(fixture.alertTitles(), std::vector<std::string>{});
        auto* button = fixture.window->findChild<QPushButton*>("passedOverButton");
        QVERIFY(button->isVisibleTo(fixture.window.get()));
        QCOMPARE(button->text(), QString("1 file passed over…"));
        QVERIFY(fs::exists(vault / ".file0.txt.sealstate"));
        QCOMPARE(status.state(), State::WaitingForSeals);
        QVERIFY(fixture.window->controller().rescanTimer().isActive());
    }

    // A service that does not answer: told once, in the status and a
    // notification, and tried again by the rescans; no alert.
    void anUnreachableServiceIsToldOnceAndTriedAgain() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault(1);
        // Nothing listens on port 1.
        fixture.writePreferences({"serverURL=http://127.0.0.1:1/platform", "introSeen=true",
                                  "keychainAccessExplainerShown=true", "doSigning=false",
                                  "sealDirectory=" + fixture.fileURL(vault)});
        fixture.start();
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        fixture.show();
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= 1, kScanTimeout);
        const SealingStatus& status = fixture.app->ui().sealingStatus();
        QCOMPARE(status.state(), State::NeedsAttention);
        QVERIFY2(status.note().starts_with("The sealing service cannot be reached ("), status.note().c_str());
        QVERIFY2(status.note().ends_with("). Sealing tries again at " +
                                         SealingStatus::timeText(fixture.now + 30, fixture.now) + "."),
                 status.note().c_str());
        QVERIFY(fixture.window->controller().rescanTimer().isActive());
        fixture.window->controller().triggerScan();
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= 2, kScanTimeout);
        QCOMPARE(fixture.notifier->summaries("service"),
                 std::vector<std::string>{"The sealing service cannot be reached"});
        QCOMPARE(fixture.alertTitles(), std::vector<std::string>{});
    }

    // A deleted file's seal is listed until the user archives.
    void aDeletedFilesSealIsAnOrphanUntilArchived() {
        Sealing run(2);
        QVERIFY(run.waitForScans(1));
        QTest::qWait(1000);
        run.fixture.watchLog.onChange();
        QVERIFY(run.waitForScans(2));
        QVERIFY(fs::exists(run.vault / "file0.txt.seal"));
        fs::remove(run.vault / "file0.txt");
        run.fixture.watchLog.onChange();
        QVERIFY(run.waitForScans(3));
        QCOMPARE(run.status().orphanSeals(), std::vector<fs::path>{run.vault / "file0.txt.seal"});
        auto* button = run.fixture.window->findChild<QPushButton*>("orphanSealsButton");
        QCOMPARE(button->text(), QString("1 seal whose file is gone…"));

        run.fixture.window->findChild<QAction*>("archiveSealsAction")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(run.status().state(), State::Paused, kScanTimeout);
        QVERIFY(run.status().orphanSeals().empty());
        QVERIFY(!button->isVisibleTo(run.fixture.window.get()));
        const int scans = run.scans->count();
        run.startStop();
        QVERIFY(run.waitForScans(scans + 1));
        QVERIFY(run.status().orphanSeals().empty());
    }

    // With a tray, closing the window keeps the application and its watch
    // (said once); without one it quits as before.
    void closingTheWindow_data() {
        QTest::addColumn<bool>("tray");
        QTest::newRow("with a tray") << true;
        QTest::newRow("without a tray") << false;
    }

    void closingTheWindow() {
        QFETCH(bool, tray);
        Sealing run;
        run.fixture.trayAvailable = tray;
        QVERIFY(run.waitForScans(1));
        QSignalSpy quits(qApp, &QCoreApplication::aboutToQuit);
        run.fixture.window->close();
        QTest::qWait(100);
        QVERIFY(!run.fixture.window->isVisible());
        QCOMPARE(run.fixture.watchLog.current, std::optional<fs::path>(run.vault));
        QCOMPARE(run.fixture.notifier->summaries("tray"),
                 tray ? std::vector<std::string>{"Sigil Vault keeps running in the tray"}
                      : std::vector<std::string>{});
        QCOMPARE(run.fixture.app->ui().settings().trayNoticeShown(), tray);
        if (!tray) return;

        // Hidden, it still seals what changes.
        const int scans = run.scans->count();
        testsupport::writeFile(run.vault / "later.txt", "written with the window closed");
        run.fixture.watchLog.onChange();
        QVERIFY(run.waitForScans(scans + 1));
        QVERIFY(fs::exists(run.vault / ".later.txt.sealstate"));
        run.fixture.window->showFromTray();
        run.fixture.window->close();
        QCOMPARE(run.fixture.notifier->summaries("tray").size(), size_t(1));
    }

    void theTrayMenuOffersTheWindowsCommands() {
        Sealing run;
        QMenu& menu = run.fixture.window->tray().menu();
        QStringList titles;
        for (QAction* action : menu.actions())
            if (!action->isSeparator()) titles << action->text();
        QCOMPARE(titles, (QStringList{"Show", "Start", "Verify Files...", "Preferences", "Quit"}));
        QAction* startStop = nullptr;
        for (QAction* action : menu.actions())
            if (action->objectName() == "trayStartStopAction") startStop = action;
        QVERIFY(startStop != nullptr);
        run.fixture.window->operationActive();
        QTRY_COMPARE(startStop->text(), QString("Stop"));
        run.fixture.window->operationInactive();
        QTRY_COMPARE(startStop->text(), QString("Start"));
    }
};

QV_APP_SUITE(SealingStatusWindowTest)
#include "SealingStatusWindowTest.moc"
