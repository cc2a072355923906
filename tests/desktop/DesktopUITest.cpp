// The UI bridge under the offscreen platform: execution contexts, the
// exception guard, alerts, the throttled progress and disk statistics.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include "BridgeFixture.h"
#include "core/ProcessingException.h"
#include "desktop/ByteFormat.h"
#include "desktop/Settings.h"
#include "desktop/platform/MessageBoxAlerts.h"

// Tests of the bridge build their own Bridge and steer it through plain fields: now is the clock,
// alerts->answers the button chosen, disk->totals the disk counters. What the UI does is read back
// from window, alerts->shown and exits. Two tests use MessageBoxAlerts instead and so open real
// message boxes.
class DesktopUITest : public QObject {
    Q_OBJECT

private slots:
    // Units step by 1024, but a larger one takes over later than at its round number: 2047 is
    // still written in bytes, 1048576 still as 1024.0 KB, and 1049600, which is 1025 * 1024, as
    // 1.0 MB. The step to GB follows the same pattern.
    void byteAmounts_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0 B";
        QTest::newRow("below 2 KiB") << quint64(2047) << "2047 B";
        QTest::newRow("2 KiB") << quint64(2048) << "2.0 KB";
        QTest::newRow("1 MiB") << quint64(1048576) << "1024.0 KB";
        QTest::newRow("just above 1 MiB") << quint64(1049600) << "1.0 MB";
        QTest::newRow("1 GiB") << quint64(1073741824) << "1024.0 MB";
        QTest::newRow("just above 1 GiB") << quint64(1074790400) << "1.0 GB";
        QTest::newRow("12.5 MiB") << quint64(13107200) << "12.5 MB";
    }

    void byteAmounts() {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(formatByteAmount(bytes)), text);
    }

    void amountsWithTheirRates() {
        QCOMPARE(formatAmountAndGradient(0, 0), std::string("0 B, 0 B/s"));
        // 13107200 / 1048576 is 12.5, and 1363149 / 1048576 rounds to 1.3. Amount and rate choose
        // their units separately.
        QCOMPARE(formatAmountAndGradient(13107200, 1363149), std::string("12.5 MB, 1.3 MB/s"));
    }

    void workRunsOffTheMainThreadAndWindowWorkOnIt() {
        Bridge bridge;
        DesktopUI& ui = *bridge.ui;
        QThread* mainThread = QThread::currentThread();

        // From the main thread, work is posted: execWork returns first.
        QSemaphore workMayRun;
        std::atomic<QThread*> workThread{nullptr};
        std::atomic<bool> returnedFirst{false};
        ui.execWork([&] {
            // The permit is released only after execWork has returned. If the work ran inline,
            // this would wait out its five seconds and give false, so a regression fails the test
            // instead of hanging it.
            returnedFirst = workMayRun.tryAcquire(1, 5000);
            // Stored last because the test waits for this value: once it is seen, returnedFirst is
            // set too.
            workThread = QThread::currentThread();
        });
        workMayRun.release();
        QTRY_VERIFY(workThread.load() != nullptr);
        QVERIFY(returnedFirst);
        QVERIFY(workThread.load() != mainThread);

        // From a work thread, window work is posted to the main thread, and
        // work runs at once on the same thread.
        QSemaphore uiMayRun;
        std::atomic<QThread*> uiThread{nullptr};
        std::atomic<bool> uiReturnedFirst{false};
        std::atomic<bool> nestedWorkInline{false};
        ui.execWork([&] {
            ui.execUI([&] {
                // The same handshake the other way round: the permit comes from the work thread
                // after execUI has returned there. An execUI that waited for its task would use up
                // the five seconds and leave false.
                uiReturnedFirst = uiMayRun.tryAcquire(1, 5000);
                uiThread = QThread::currentThread();
            });
            uiMayRun.release();
            QThread* self = QThread::currentThread();
            // A plain local is enough, since nested work runs before the inner execWork returns.
            // Were that work posted, ran would still be false when it is read below.
            bool ran = false;
            ui.execWork([&] { ran = QThread::currentThread() == self; });
            nestedWorkInline = ran;
        });
        QTRY_VERIFY(uiThread.load() != nullptr);
        QVERIFY(uiReturnedFirst);
        QCOMPARE(uiThread.load(), mainThread);
        QVERIFY(nestedWorkInline);

        // On the main thread, window work runs before execUI returns.
        bool ranInline = false;
        ui.execUI([&] { ranInline = true; });
        QVERIFY(ranInline);
    }

    void failedTasksBecomeTheErrorAlert() {
        Bridge bridge;
        DesktopUI& ui = *bridge.ui;
        // Inline on the main thread with execUI: the caller gets the exception.
        QVERIFY_THROWS_EXCEPTION(ProcessingException,
                                 ui.execUI([] { throw ProcessingException("Thrown at the caller."); }));
        // An exception that reaches the caller must not raise an alert as well.
        QVERIFY(bridge.alerts->shown.empty());

        // Posted tasks have no caller left to catch anything, so their exceptions become alerts.
        // The first is thrown in work, the second in window work posted from a work thread; its
        // empty text is replaced by "Unknown cause."
        ui.execWork([] { throw ProcessingException("The scan failed."); });
        ui.execWork([&] { ui.execUI([] { throw std::runtime_error(""); }); });
        QTRY_COMPARE(bridge.alerts->shown.size(), size_t(2));
        std::vector<std::string> messages;
        for (const Alert& alert : bridge.alerts->shown) {
            QCOMPARE(alert.messageText, std::string("An Error Occurred"));
            QCOMPARE(alert.buttons, (std::vector<std::string>{"Continue", "Exit"}));
            messages.push_back(alert.informativeText);
        }
        // The two tasks finish in no fixed order, so the texts are sorted before they are
        // compared.
        std::sort(messages.begin(), messages.end());
        QCOMPARE(messages, (std::vector<std::string>{"The scan failed.", "Unknown cause."}));
        QVERIFY(bridge.exits.empty());
    }

    // The answer is the index of the chosen button, or -1 for an alert closed without one. Index 0
    // means Exit when the error is fatal, where Exit is the sole button whatever offerExit says,
    // but Continue otherwise. Closing the alert counts as continuing.
    void errorAlertButtonsAndExit_data() {
        QTest::addColumn<bool>("fatal");
        QTest::addColumn<bool>("offerExit");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("exits");
        QTest::newRow("fatal") << true << false << 0 << QStringList{"Exit"} << true;
        QTest::newRow("fatal offering exit") << true << true << 0 << QStringList{"Exit"} << true;
        QTest::newRow("continue only") << false << false << 0 << QStringList{"Continue"} << false;
        QTest::newRow("continue chosen") << false << true << 0 << QStringList{"Continue", "Exit"} << false;
        QTest::newRow("exit chosen") << false << true << 1 << QStringList{"Continue", "Exit"} << true;
        QTest::newRow("closed") << false << true << -1 << QStringList{"Continue", "Exit"} << false;
    }

    void errorAlertButtonsAndExit() {
        QFETCH(bool, fatal);
        QFETCH(bool, offerExit);
        QFETCH(int, answer);
        QFETCH(QStringList, buttons);
        QFETCH(bool, exits);
        Bridge bridge;
        // Both are switched on beforehand, so the last two checks show that an error ends the scan
        // display even when the program goes on.
        bridge.window.spinnerAnimating = true;
        bridge.window.stampIconVisible = true;
        bridge.alerts->answers = {answer};
        bridge.ui->showError("Something broke.", fatal, offerExit);
        QCOMPARE(bridge.alerts->shown.size(), size_t(1));
        const Alert& alert = bridge.alerts->shown.front();
        QCOMPARE(alert.style, Alert::Style::Critical);
        QCOMPARE(alert.messageText, std::string("An Error Occurred"));
        QCOMPARE(alert.informativeText, std::string("Something broke."));
        QStringList shownButtons;
        for (const std::string& button : alert.buttons) shownButtons << QString::fromStdString(button);
        QCOMPARE(shownButtons, buttons);
        // Exits are recorded here with their status instead of ending the test: one entry of 1, or
        // none.
        QCOMPARE(bridge.exits, exits ? std::vector<int>{1} : std::vector<int>{});
        QVERIFY(!bridge.window.spinnerAnimating);
        QVERIFY(!bridge.window.stampIconVisible);
    }

    void thePopupShowsTheMessageAloneAndClosesItself() {
        Bridge bridge;
        bridge.ui->showPopup("Title", "Archive written.");
        // The title passed in does not appear: the heading is the fixed text "Message", and just
        // the second argument reaches the user.
        QCOMPARE(bridge.alerts->shown.size(), size_t(1));
        const Alert& alert = bridge.alerts->shown.front();
        QCOMPARE(alert.messageText, std::string("Message"));
        QCOMPARE(alert.informativeText, std::string("Archive written."));
        QCOMPARE(alert.buttons, std::vector<std::string>{"Ok"});
        QCOMPARE(alert.closeAfter, std::optional(std::chrono::milliseconds(3000)));
    }

    // Titled with the application, the buttons in order, and Return
    // chooses the named default (Cancel here, as Discard Seals names it).
    void realAlertsKeepTheirButtonsInOrderTheirTitleAndTheirDefault() {
        QGuiApplication::setApplicationDisplayName("Sigil Vault");
        MessageBoxAlerts alerts;
        QStringList seen;
        QString title;
        // run does not return until the box is closed, so the inspection is queued beforehand and
        // runs inside the box's own event loop. The key press at its end closes the box; without
        // an active box the lambda leaves early and touches nothing.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            title = box->windowTitle();
            seen << box->text() << box->informativeText();
            QList<QAbstractButton*> buttons = box->buttons();
            // buttons() lists them in the order the box lays them out.
            std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
            for (QAbstractButton* button : buttons) seen << button->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        // The final 1 is the index of the default button, Cancel, and the empty braces before it
        // mean that the box does not close by itself. Return is sent to the box and not to a
        // button, so a result of 1 shows that this default took effect.
        Alert alert{Alert::Style::Warning, "Seal Deletion", "Really?", {"Yes, discard all", "Cancel"}, {}, 1};
        int chosen = alerts.run(alert);
        QCOMPARE(chosen, 1);
        QCOMPARE(title, QString("Sigil Vault"));
        QCOMPARE(seen, (QStringList{"Seal Deletion", "Really?", "Yes, discard all", "Cancel"}));
    }

    void aRealPopupLeftAloneClosesAfterThreeSeconds() {
        MessageBoxAlerts alerts;
        QElapsedTimer clock;
        clock.start();
        int chosen = alerts.run(
            {Alert::Style::Informational, "Message", "Done.", {"Ok"}, std::chrono::milliseconds(3000), {}});
        qint64 elapsed = clock.elapsed();
        // No button was pressed, so the result is -1, the same value that the error alert test
        // uses for a closed alert.
        QCOMPARE(chosen, -1);
        // The lower bound allows for a timer that fires slightly early, the upper one for a slow
        // machine.
        QVERIFY2(elapsed >= 2900 && elapsed < 6000, qPrintable(QString::number(elapsed)));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    // Each row is a series of calls: seconds, files and finals are read by the same index, and
    // shown lists the counts that reached the window. A call gets through when it is the first,
    // when the second has changed, when its count is a multiple of 1024, or when it is final.
    void progressIsShownAtMostOnceASecond_data() {
        QTest::addColumn<QList<qint64>>("seconds");
        QTest::addColumn<QList<quint64>>("files");
        QTest::addColumn<QList<bool>>("finals");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("first call") << QList<qint64>{100} << QList<quint64>{1} << QList<bool>{false}
                                    << QStringList{"1"};
        QTest::newRow("same second") << QList<qint64>{100, 100} << QList<quint64>{1, 2}
                                     << QList<bool>{false, false} << QStringList{"1"};
        QTest::newRow("next second") << QList<qint64>{100, 101} << QList<quint64>{1, 2}
                                     << QList<bool>{false, false} << QStringList{"1", "2"};
        // All three calls fall in one second: 1023 is dropped, while 1024 gets through although
        // the clock has not moved.
        QTest::newRow("every 1024th") << QList<qint64>{100, 100, 100} << QList<quint64>{1, 1023, 1024}
                                      << QList<bool>{false, false, false} << QStringList{"1", "1024"};
        QTest::newRow("final") << QList<qint64>{100, 100} << QList<quint64>{1, 2} << QList<bool>{false, true}
                               << QStringList{"1", "2"};
    }

    void progressIsShownAtMostOnceASecond() {
        QFETCH(QList<qint64>, seconds);
        QFETCH(QList<quint64>, files);
        QFETCH(QList<bool>, finals);
        QFETCH(QStringList, shown);
        Bridge bridge;
        for (qsizetype i = 0; i < seconds.size(); ++i) {
            bridge.now = seconds[i];
            bridge.ui->perFileScanned(bridge.info(files[i]), finals[i]);
        }
        QStringList texts;
        for (const auto& counters : bridge.window.counters)
            texts << QString::fromStdString(counters.numFiles);
        QCOMPARE(texts, shown);
        std::optional<uint64_t> stored = bridge.ui->settings().numFilesAtLastScan();
        // Only a series that ends in a final call leaves a stored count. Later scans use that
        // number as the length of their progress bar, so a partial count must not get there.
        QCOMPARE(stored, finals.back() ? std::optional<uint64_t>(files.back()) : std::nullopt);
    }

    void countersAndTheProgressBarFollowTheScan() {
        Bridge bridge;
        RecordingWindow& window = bridge.window;
        DesktopUI& ui = *bridge.ui;
        ui.startScan();  // no count from an earlier scan: no bar
        QVERIFY(!window.progressVisible);
        ui.stopScan();

        // The stored count becomes the maximum of the bar in the next scan, which is why the value
        // starts at 0 out of 10.
        ui.settings().setNumFilesAtLastScan(10);
        ui.startScan();
        QVERIFY(window.spinnerAnimating && window.stampIconVisible);
        QVERIFY(window.progressVisible && window.progressAnimating);
        QCOMPARE(window.maximum, uint64_t(10));
        QCOMPARE(window.value, uint64_t(0));

        FileScanInfo info = bridge.info(5);
        info.completedSeals = 2;
        info.pendingSeals = 1;
        // The clock moves on before each call that is not final; a second call within the same
        // second would be dropped and the window would keep its old counters.
        bridge.now = 1001;
        ui.perFileScanned(info, false);
        QCOMPARE(window.counters.back().numFiles, std::string("5"));
        QCOMPARE(window.counters.back().sealedFiles, std::string("2"));
        // A counter without a value is shown as a dash, which keeps it apart from a known 0.
        QCOMPARE(window.counters.back().filesToRegister, std::string("-"));
        QCOMPARE(window.counters.back().pendingSeals, std::string("1"));
        QVERIFY(!window.indeterminate);
        QCOMPARE(window.value, uint64_t(5));

        bridge.now = 1002;
        ui.perFileScanned(bridge.info(11), false);  // more files than last time
        // 11 files against a maximum of 10 leave no share to show, so the bar turns indeterminate.
        // The state is not final: the count of 3 below brings the normal bar back with its maximum
        // still at 10.
        QVERIFY(window.indeterminate);
        bridge.now = 1003;
        ui.perFileScanned(bridge.info(3), false);
        QVERIFY(!window.indeterminate);
        QCOMPARE(window.maximum, uint64_t(10));

        // The clock still reads 1003, but a final call is not held back. Its 12 files replace the
        // outdated maximum of 10.
        ui.perFileScanned(bridge.info(12), true);
        ui.stopScan();
        QVERIFY(!window.spinnerAnimating && !window.stampIconVisible && !window.progressAnimating);
        QCOMPARE(window.maximum, uint64_t(12));
    }

    // The engine counts a file pending when its walk meets it and fetches
    // the seal after its last count: the counters the scan ends with, and
    // its result, include those seals. Seals of a verification (no scan)
    // count for nothing.
    void theCountersAfterAScanIncludeTheSealsItsLastStepWrote_data() {
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("writtenDuringWalk");
        QTest::addColumn<int>("writtenAtEnd");
        QTest::newRow("the scan that writes the last seals") << 5000 << 0 << 5000;
        // Traced through: 10000 sealed when the walk ends, then 10000 + 15000 = 25000 sealed and
        // 30000 - 25000 = 5000 pending after the scan stops.
        QTest::newRow("some during the walk, the rest at its end") << 30000 << 10000 << 15000;
        QTest::newRow("none written") << 7 << 0 << 0;
    }

    void theCountersAfterAScanIncludeTheSealsItsLastStepWrote() {
        QFETCH(int, pending);
        QFETCH(int, writtenDuringWalk);
        QFETCH(int, writtenAtEnd);
        Bridge bridge;
        DesktopUI& ui = *bridge.ui;
        // Must leave no trace: if it counted, the first row would end with 5001 sealed files
        // instead of 5000, and the last row would have a time for its last seal.
        ui.noteSealWritten();  // outside a scan
        ui.startScan();
        FileScanInfo walk = bridge.info(static_cast<uint64_t>(pending));
        // The walk reports no finished seals itself, so the sealed figures expected below can come
        // only from the noteSealWritten calls.
        walk.completedSeals = 0;
        walk.requestedSeals = 0;
        walk.pendingSeals = pending;
        for (int i = 0; i < writtenDuringWalk; ++i) ui.noteSealWritten();
        ui.perFileScanned(walk, true);
        QCOMPARE(bridge.window.counters.back().sealedFiles, std::to_string(writtenDuringWalk));
        // Seals written from here on carry the time 1500, the value expected of both the settings
        // and the sealing status. With no seal written, both stay without a time.
        bridge.now = 1500;
        for (int i = 0; i < writtenAtEnd; ++i) ui.noteSealWritten();
        ui.stopScan();
        const int written = writtenDuringWalk + writtenAtEnd;
        // The counters are checked again after stopScan because no perFileScanned call follows the
        // last seals: stopping has to bring the window up to date by itself.
        QCOMPARE(bridge.window.counters.back().sealedFiles, std::to_string(written));
        QCOMPARE(bridge.window.counters.back().pendingSeals, std::to_string(pending - written));
        // Called after the scan has stopped, so the number of seals written must outlast stopScan.
        // It is added to the completed count and taken off the pending one.
        const FileScanInfo result = ui.withSealsWritten(walk);
        QCOMPARE(result.completedSeals, std::optional<uint64_t>(written));
        QCOMPARE(result.pendingSeals, std::optional<uint64_t>(pending - written));
        QCOMPARE(ui.settings().lastSealAt(), written > 0 ? std::optional<int64_t>(1500) : std::nullopt);
        QCOMPARE(ui.sealingStatus().lastSealAt(), written > 0 ? std::optional<int64_t>(1500) : std::nullopt);
    }

    void diskStatisticsCountFromTheScanStart() {
        Bridge bridge;
        RecordingWindow& window = bridge.window;
        DesktopUI& ui = *bridge.ui;
        // These totals become the baseline at startScan. The texts show the difference from them,
        // so the first one reads 0 B although 1000 bytes had been read before.
        bridge.disk->totals = DiskCounters::Totals{1000, 5000};
        bridge.now = 100;
        ui.startScan();
        QCOMPARE(window.diskRead, std::string("0 B, 0 B/s"));
        // No time has passed since the start, so the rate is given as 0 instead of being divided
        // by zero seconds.
        QCOMPARE(ui.calculateGradient(4096), uint64_t(0));  // within the start second

        // The growth of 4 * 1049600 bytes shows as 4.0 MB. Spread over 104 - 100 = 4 seconds it is
        // 1049600 bytes a second, just large enough to be written as 1.0 MB/s and not in KB. The
        // write total has not moved, so its text stays at zero.
        bridge.disk->totals = DiskCounters::Totals{1000 + 4 * 1049600, 5000};
        bridge.now = 104;
        ui.updateStats();
        QCOMPARE(window.diskRead, std::string("4.0 MB, 1.0 MB/s"));
        QCOMPARE(window.diskWrite, std::string("0 B, 0 B/s"));

        int updates = window.diskUpdates;
        // The totals grow again, so an update that slipped through would change the text as well
        // as the number of updates.
        bridge.disk->totals = DiskCounters::Totals{1000 + 8 * 1049600, 5000};
        bridge.now = 105;
        ui.updateStats();  // within 2 seconds of the last
        QCOMPARE(window.diskUpdates, updates);
        // Without totals there is no difference to form, so the last texts are kept instead of
        // falling back to zero.
        bridge.disk->totals.reset();
        bridge.now = 106;
        ui.updateStats();  // counters unreadable: texts stay
        QCOMPARE(window.diskUpdates, updates);
        QCOMPARE(window.diskRead, std::string("4.0 MB, 1.0 MB/s"));
    }

    void settingsAreMadeOnceAndRetriedAfterAFailure() {
        Bridge bridge;
        bridge.preferencesAvailable = false;
        // The failure must not be remembered: once preferences are available, the next call has to
        // open them again.
        QVERIFY_THROWS_EXCEPTION(ProcessingException, bridge.ui->settings());
        bridge.preferencesAvailable = true;
        Settings& settings = bridge.ui->settings();
        // Comparing addresses shows that the same object is handed out again, so a reference kept
        // by a caller refers to the settings in use.
        QCOMPARE(&bridge.ui->settings(), &settings);
        // One opening failed and one succeeded; the repeated call after that opened nothing.
        QCOMPARE(bridge.preferenceOpenings, 2);

        // A problem of the watch reaches the user as an alert to continue from.
        bridge.watchReport("Watch limit reached.");
        // back() is the latest alert. Its single Continue button means that the problem was
        // reported as neither fatal nor offering an exit.
        QCOMPARE(bridge.alerts->shown.back().informativeText, std::string("Watch limit reached."));
        QCOMPARE(bridge.alerts->shown.back().buttons, std::vector<std::string>{"Continue"});
    }
};

QTEST_MAIN(DesktopUITest)
#include "DesktopUITest.moc"
