// The sealing status as the window and the tray show it: every state, the
// transitions between them, and the lists beside the headline.
#include <QtTest>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "desktop/SealingStatus.h"

using State = SealingStatus::State;
using Steps = std::function<void(SealingStatus&)>;
// Drives a SealingStatus through the events of scanning, stopping, archiving and discarding, and
// compares the state and texts it then gives. The main table holds each sequence of calls as a
// function beside the state and headline it must lead to; Qt needs both types registered here
// before they can be columns of test data. The current time is passed in as kNoon and the zone is
// set to UTC, so the expected times do not depend on when or where the tests run.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(SealingStatus::State)

namespace {

// 2024-03-01 12:00:00 UTC; the tests run in UTC.
constexpr int64_t kNoon = 1709294400;

}  // namespace

class SealingStatusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt calls this before the first test. tzset() makes the C library take up the new TZ, without
    // which the expected clock times would hold only on machines already set to UTC.
    void initTestCase() {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void eachEventLeadsToItsStateAndHeadline_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("headline");

        // The number given to scanStarted() is the last scan's count, used as the expected total
        // while progress is below it.
        QTest::newRow("a scan counting towards the last scan's files") << Steps([](SealingStatus& s) {
            s.scanStarted(5000);
            s.scanProgress(1204);
        }) << State::Sealing << "Sealing… 1,204 of 5,000 files";
        // 12 files are more than the 10 expected, so the old count no longer serves as a total and
        // "of 10" is left out.
        QTest::newRow("a scan past the last scan's files, or the first scan") << Steps([](SealingStatus& s) {
            s.scanStarted(10);
            s.scanProgress(12);
        }) << State::Sealing << "Sealing… 12 files";
        QTest::newRow("nothing outstanding") << Steps([](SealingStatus& s) {
            s.scanStarted(3);
            s.scanCompleted({}, std::nullopt);
        }) << State::Sealed << "All files are sealed.";
        // In {3, 2} the files to register come first and the pending seals second, the reverse of
        // their order in the headline. kNoon + 30 is 12:00:30 and is shown to the minute.
        QTest::newRow("seals outstanding, a rescan armed")
            << Steps([](SealingStatus& s) {
                   s.scanStarted(5);
                   s.scanCompleted({3, 2}, kNoon + 30);
               })
            << State::WaitingForSeals
            << "Waiting: 2 seals pending and 3 files to register; next scan at 12:00.";
        // The zero drops out of the sentence and the 1 takes the singular. Without a time for a
        // rescan, the headline tells what will start the next scan instead.
        QTest::newRow("one seal outstanding, no rescan")
            << Steps([](SealingStatus& s) {
                   s.scanCompleted({0, 1}, std::nullopt);
               })
            << State::WaitingForSeals
            << "Waiting: 1 seal pending; a change in the folder or Start scans again.";
        // The 40 done files are passed to scanStopped(), while the 100 is remembered from
        // scanStarted().
        QTest::newRow("a scan stopped half way") << Steps([](SealingStatus& s) {
            s.scanStarted(100);
            s.scanProgress(40);
            s.scanStopped({5, 0}, 40);
        }) << State::Paused
                                                 << "Paused. Sealing stopped after 40 of 100 files; left "
                                                    "undone: 5 files to register. A change in the "
                                                    "folder or Start resumes it.";
        // No scan was running, so the headline has no "after … of … files". The 4 pending seals
        // are those of the last complete scan.
        QTest::newRow("stopped while waiting for seals: the rescan is off")
            << Steps([](SealingStatus& s) {
                   s.scanCompleted({0, 4}, kNoon + 30);
                   s.rescansStopped();
               })
            << State::Paused
            << "Paused. Sealing stopped; left undone: 4 seals pending. A change in the folder or Start "
               "resumes it.";
        // Stopping rescans pauses only when something is outstanding; with nothing left to do the
        // state stays Sealed.
        QTest::newRow("stopped with everything sealed: still sealed") << Steps([](SealingStatus& s) {
            s.scanCompleted({}, std::nullopt);
            s.rescansStopped();
        }) << State::Sealed << "All files are sealed.";
        // Unlike a stopped scan, this pause names only Start as the way to resume, not a change in
        // the folder.
        QTest::newRow("archived") << Steps([](SealingStatus& s) {
            s.pausedByCompanionOperation("/v/sealarchive.zip");
        }) << State::Paused
                                  << "Paused. The seals were archived to /v/sealarchive.zip. Sealing is "
                                     "paused: press Start to resume "
                                     "it.";
        // No archive path means that the seals were discarded.
        QTest::newRow("discarded")
            << Steps([](SealingStatus& s) { s.pausedByCompanionOperation(std::nullopt); }) << State::Paused
            << "Paused. The seals were discarded. Sealing is paused: press Start to resume it.";
        // The new scan has no earlier count to go by, so the headline shows the bare number, even
        // at 0.
        QTest::newRow("resumed after archiving: the next scan tells") << Steps([](SealingStatus& s) {
            s.pausedByCompanionOperation("/v/sealarchive.zip");
            s.resumed();
            s.scanStarted(std::nullopt);
        }) << State::Sealing << "Sealing… 0 files";
        QTest::newRow("the folder is gone")
            << Steps([](SealingStatus& s) { s.needsAttention("The folder /v cannot be found."); })
            << State::NeedsAttention << "Needs attention: The folder /v cannot be found.";
        // Neither the problem's state nor its text may outlast a complete scan; the note is
        // checked to be empty as well.
        QTest::newRow("a complete scan ends the problem") << Steps([](SealingStatus& s) {
            s.needsAttention("The sealing service cannot be reached.");
            s.scanStarted(1);
            s.scanCompleted({}, std::nullopt);
        }) << State::Sealed << "All files are sealed.";
        QTest::newRow("seven-digit counts") << Steps([](SealingStatus& s) {
            s.scanStarted(1234567);
            s.scanProgress(1000000);
        }) << State::Sealing << "Sealing… 1,000,000 of 1,234,567 files";
    }

    void eachEventLeadsToItsStateAndHeadline() {
        QFETCH(Steps, steps);
        QFETCH(State, state);
        QFETCH(QString, headline);
        SealingStatus status;
        steps(status);
        QCOMPARE(status.state(), state);
        // kNoon serves as the current time, which decides whether a time is shown with its date.
        QCOMPARE(QString::fromStdString(status.headline(kNoon)), headline);
        // The note says nothing once the state has none to explain.
        if (state == State::Sealed || state == State::Sealing) QCOMPARE(status.note(), std::string());
    }

    void theNextScanAndTheLastSealShowTheirDateWhenNotToday_data() {
        QTest::addColumn<qint64>("when");
        QTest::addColumn<QString>("text");
        // 3 hours and 5 minutes after noon, on the same day, so the time stands alone.
        QTest::newRow("today") << qint64(kNoon + 3 * 3600 + 5 * 60) << "15:05";
        // A full day back from 1 March is 29 February, as 2024 is a leap year.
        QTest::newRow("yesterday") << qint64(kNoon - 86400) << "2024-02-29 12:00";
        // One minute less than 24 hours ahead, yet on another calendar day: the date decides, not
        // the distance.
        QTest::newRow("tomorrow") << qint64(kNoon + 86400 - 60) << "2024-03-02 11:59";
    }

    void theNextScanAndTheLastSealShowTheirDateWhenNotToday() {
        QFETCH(qint64, when);
        QFETCH(QString, text);
        SealingStatus status;
        QCOMPARE(QString::fromStdString(status.lastSealLine(kNoon)), QString("Last seal: none yet"));
        status.sealArrived(when);
        QCOMPARE(QString::fromStdString(status.lastSealLine(kNoon)), "Last seal: " + text);
        // The same moment is used for both lines, so the last seal and the next scan must write it
        // alike.
        status.scanCompleted({0, 1}, when);
        QVERIFY(QString::fromStdString(status.headline(kNoon)).endsWith("next scan at " + text + "."));
    }

    // The list stays the last complete scan's: a running scan collects
    // apart, a stopped one changes nothing, the next complete one replaces it.
    void filesPassedOverAreTheLastCompleteScans() {
        SealingStatus status;
        status.scanStarted(3);
        status.passedOver("/v/a.txt", "Cannot handle \"/v/a.txt\": Permission denied.");
        status.passedOver("/v/sub", "Cannot open the directory \"/v/sub\": Permission denied.");
        QVERIFY(status.filesPassedOver().empty());
        status.scanCompleted({}, std::nullopt);
        QCOMPARE(status.passedOverSummary(), std::string("2 files passed over"));
        QCOMPARE(
            status.passedOverLines(),
            (std::vector<std::string>{"Passed over /v/a.txt: Cannot handle \"/v/a.txt\": Permission denied.",
                                      "Passed over /v/sub: Cannot open the directory \"/v/sub\": "
                                      "Permission denied."}));
        // Passed over files leave the folder otherwise sealed.
        QCOMPARE(status.state(), State::Sealed);

        status.scanStarted(3);
        status.passedOver("/v/b.txt", "Gone.");
        // The entry for /v/b.txt goes with the stopped scan, and the two from the first scan
        // remain.
        status.scanStopped({}, 1);
        QCOMPARE(status.filesPassedOver().size(), size_t(2));

        status.scanStarted(3);
        status.passedOver("/v/b.txt", "Gone.");
        status.scanCompleted({}, std::nullopt);
        // One, not two: the entry collected by the stopped scan was not carried over into this
        // one.
        QCOMPARE(status.passedOverSummary(), std::string("1 file passed over"));
        status.scanStarted(3);
        status.scanCompleted({}, std::nullopt);
        // An empty summary stands for an empty list, rather than a text with "0 files".
        QCOMPARE(status.passedOverSummary(), std::string());
    }

    void orphanSealsAreListedUntilArchivedOrDiscarded_data() {
        QTest::addColumn<bool>("archive");
        QTest::newRow("archive") << true;
        QTest::newRow("discard") << false;
    }

    void orphanSealsAreListedUntilArchivedOrDiscarded() {
        QFETCH(bool, archive);
        SealingStatus status;
        status.setOrphanSeals({"/v/gone.txt.seal"});
        QCOMPARE(status.orphanSummary(), std::string("1 seal whose file is gone"));
        // Each call replaces the list: after one seal and then two, the summary says 2, not 3.
        status.setOrphanSeals({"/v/a.seal", "/v/b.seal"});
        QCOMPARE(status.orphanSummary(), std::string("2 seals whose files are gone"));
        // The cast gives both branches a common type, since a plain string and nullopt have none.
        status.pausedByCompanionOperation(archive ? std::optional<std::filesystem::path>("/v/sealarchive.zip")
                                                  : std::nullopt);
        // Either operation empties the list by itself, without a new listing of the tree.
        QVERIFY(status.orphanSeals().empty());
        QCOMPARE(status.orphanSummary(), std::string());
    }

    void theKeyReminderStaysUntilTheKeyIsExported() {
        SealingStatus status;
        QCOMPARE(status.keyReminder(), std::string());
        status.setKeyExportPending(true);
        // Only the part that tells the user what to do is compared, so the rest of the wording is
        // free to change.
        QVERIFY(status.keyReminder().find("Export it in the Preferences") != std::string::npos);
        status.setKeyExportPending(false);
        QCOMPARE(status.keyReminder(), std::string());
    }
};

QTEST_GUILESS_MAIN(SealingStatusTest)
#include "SealingStatusTest.moc"
