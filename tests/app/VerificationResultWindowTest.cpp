// The verification view: files verified in an operation, the verdict and
// the report, the explorer links, the waiting behind a running scan, and
// the height rule.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include "AppFixture.h"
#include "Suites.h"
#include "app/windows/MainController.h"
#include "app/windows/MainWindow.h"
#include "app/windows/VerificationResultWindow.h"
#include "desktop/DesktopUI.h"
#include "desktop/KeyFingerprint.h"
#include "desktop/Settings.h"
#include "engine/FilesystemScanner.h"
#include "signing/Signer.h"

namespace fs = std::filesystem;

namespace {

// Takes the last entry of the window's child list, where Qt appends a child when it is added, so a
// view opened later wins over one still open. The result is null when there is no view, and
// QPointer turns null by itself once the view is deleted, which the close check further down
// relies on.
QPointer<VerificationResultWindow> newestView(AppFixture& fixture) {
    QList<VerificationResultWindow*> views = fixture.window->findChildren<VerificationResultWindow*>();
    return views.isEmpty() ? nullptr : views.back();
}

std::string reportText(VerificationResultWindow* view) {
    return view->findChild<QTextEdit*>("resultText")->toPlainText().toStdString();
}

// isVisible() is true only while the widget and its parents up to the view are shown, so this
// suits views that are on screen. The explorer test asks isHidden() instead, which reads the
// button's own flag and works without the view being shown.
bool shows(VerificationResultWindow* view, const char* name) {
    return view->findChild<QWidget*>(name)->isVisible();
}

}  // namespace

class VerificationResultWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows agree with an overflow of windowHeight - areaHeight + textHeight - room, taken off
    // the text's height when positive. For 500, 100, 300 the window would need 700: room 700
    // leaves 500, room 600 gives 400, and room 200 would give 0, so the floor of 80 applies. The
    // last row shows that the floor is for shrinking only: a text of 40 that fits stays at 40.
    void heightRule_data() {
        QTest::addColumn<int>("textHeight");
        QTest::addColumn<int>("areaHeight");
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<int>("room");
        QTest::addColumn<int>("expected");
        QTest::newRow("fits: the text's height") << 500 << 100 << 300 << 1000 << 500;
        QTest::newRow("fits exactly") << 500 << 100 << 300 << 700 << 500;
        QTest::newRow("too tall: shrunk by the overflow") << 500 << 100 << 300 << 600 << 400;
        QTest::newRow("a small screen: never below 80") << 500 << 100 << 300 << 200 << 80;
        QTest::newRow("a short text in a tall window") << 40 << 200 << 400 << 1000 << 40;
    }

    void heightRule() {
        QFETCH(int, textHeight);
        QFETCH(int, areaHeight);
        QFETCH(int, windowHeight);
        QFETCH(int, room);
        QFETCH(int, expected);
        QCOMPARE(VerificationResultWindow::fittedTextHeight(textHeight, areaHeight, windowHeight, room),
                 expected);
    }

    // Needs real seals first, so it runs two scans by hand. The window is never shown here; the
    // scans are those the test triggers, which is why the counts are compared for equality.
    void droppedFilesAreVerifiedInOneView() {
        AppFixture fixture;
        const fs::path vault = fixture.makeVault(2);
        testsupport::writeFile(fixture.scratch.path() / "unsealed.txt", "never sealed");
        std::vector<std::string> lines = fixture.serviceLines();
        lines.push_back("sealDirectory=" + fixture.fileURL(vault));
        fixture.writePreferences(lines);
        fixture.start();
        MainController& controller = fixture.window->controller();
        QSignalSpy scans(&controller, &MainController::scanEnded);
        // Registered by the first scan, sealed by the second once anchored.
        controller.triggerScan();
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() == 1, 30000);
        // The second scan can only write the seals if the service has anchored the registrations
        // by then. The fixture starts the service with a short anchor interval, so a second is
        // enough.
        QTest::qWait(1000);
        controller.triggerScan();
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() == 2, 30000);
        // Checks the premise: without the seal on disk, a failed verification below would say
        // nothing about the view.
        QVERIFY(fs::exists(vault / "file1.txt.seal"));

        fixture.app->launchVerifyFiles({(vault / "file0.txt").string(), (vault / "file1.txt").string()});
        QPointer<VerificationResultWindow> view = newestView(fixture);
        QVERIFY(view);
        // Two paths passed in one launch must share one view, not open one apiece.
        QCOMPARE(fixture.window->findChildren<VerificationResultWindow*>().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(view->hasResult(), 30000);
        QVERIFY(shows(view, "resultOk"));
        QVERIFY(!shows(view, "resultNotOk"));
        // rfind with position 0 matches only at the very start, so this is a prefix test; the end
        // of the same text is compared separately below.
        QVERIFY2(reportText(view).rfind(
                     "All 2 files' seals and signatures have been successfully verified.\n", 0) == 0,
                 reportText(view).c_str());
        // The signatures name the key they were checked with, as the
        // preferences show it.
        const std::optional<std::vector<uint8_t>> key = fixture.app->ui().settings().getSignKey();
        QVERIFY(key.has_value());
        const std::string signedBy =
            "\n\nThe signatures were checked with your signature key, fingerprint "
            "(SHA-256):\n" +
            keyFingerprint(Signer(*key).exportPublicKey());
        QVERIFY2(reportText(view).ends_with(signedBy), reportText(view).c_str());
        // The development ledger has no block explorer.
        QVERIFY(!shows(view, "openBCExplorersButton"));
        QVERIFY(view->findChild<QTextEdit*>("resultText")->isReadOnly());

        // This file lies beside the vault, not in it, so the scans left it without a seal. The
        // first view is still open, hence the lookup of the newest.
        fixture.app->launchVerifyFiles({(fixture.scratch.path() / "unsealed.txt").string()});
        QPointer<VerificationResultWindow> second = newestView(fixture);
        QTRY_VERIFY_WITH_TIMEOUT(second->hasResult(), 30000);
        QVERIFY(shows(second, "resultNotOk"));
        // The whole text is compared, which also shows that no fingerprint paragraph follows when
        // no signature was verified.
        QCOMPARE(reportText(second),
                 std::string("This file could not be verified.\nOnly 0 seals could be verified "
                             "for 1 files.\nOnly 0 signatures could be verified for 1 files."));
        // Closing must also delete the view. The deletion may come from the event loop, so the
        // null pointer is waited for.
        view->close();
        QTRY_VERIFY(view.isNull());
    }

    void aVerificationWaitsForTheRunningOperationAndSaysSo() {
        AppFixture fixture;
        fixture.writePreferences(fixture.serviceLines());
        fixture.start();
        AppDelegate& app = *fixture.app;
        QSemaphore started;
        QSemaphore release;
        // The job holds the scanner operation until the test lets it go. It has to run off the
        // main thread, because tryAcquire below blocks that thread without handling events.
        // Waiting for "started" makes sure the operation is taken before the verification is
        // launched.
        app.ui().execWork([&] {
            app.fsScannerOperation([&](FilesystemScanner&) {
                started.release();
                release.acquire();
            });
        });
        QVERIFY(started.tryAcquire(1, 20000));

        app.launchVerifyFiles({(fixture.scratch.path() / "missing.txt").string()});
        QPointer<VerificationResultWindow> view = newestView(fixture);
        QTRY_COMPARE(reportText(view),
                     std::string("Waiting for the running operation to end before verifying…"));
        QVERIFY(!shows(view, "resultOk") && !shows(view, "resultNotOk"));
        // Lets the job return, which ends the operation and gives the verification its turn.
        release.release();
        QTRY_VERIFY_WITH_TIMEOUT(view->hasResult(), 30000);
        QVERIFY(shows(view, "resultNotOk"));
        // missing.txt was never created, so the report goes on with a line about the file itself
        // instead of the counts of seals and signatures.
        QVERIFY(reportText(view).rfind("This file could not be verified.\nFile ", 0) == 0);
    }

    // The links are listed as c, a, b and must open as a, b, c: the order goes by the URL, not by
    // the listing. The view is built directly with no files, so the test alone decides what the
    // report holds.
    void theExplorerButtonOpensEveryLinkInOrder() {
        AppFixture fixture;
        fixture.writePreferences(fixture.serviceLines());
        fixture.start();
        auto* view = new VerificationResultWindow(*fixture.app, {}, fixture.window.get());
        VerificationReport report;
        report.ok = true;
        report.explorerLinks = {"https://c.example/tx/3", "https://a.example/tx/1", "https://b.example/tx/2"};
        report.text = "verified";
        view->showReport(report, report.explorerLinks);
        QVERIFY(!view->findChild<QPushButton*>("openBCExplorersButton")->isHidden());
        QTest::mouseClick(view->findChild<QPushButton*>("openBCExplorersButton"), Qt::LeftButton);
        QCOMPARE(fixture.opener->opened,
                 (std::vector<QUrl>{QUrl("https://a.example/tx/1"), QUrl("https://b.example/tx/2"),
                                    QUrl("https://c.example/tx/3")}));

        // The same view gets a second report without links. The button must hide again and the
        // three earlier links must be forgotten; the slot is called directly since a hidden button
        // cannot be clicked.
        VerificationReport plain;
        view->showReport(plain, std::nullopt);
        QVERIFY(view->findChild<QPushButton*>("openBCExplorersButton")->isHidden());
        view->openBCExplorersOnClick();  // no links: nothing more opens
        QCOMPARE(fixture.opener->opened.size(), size_t(3));
        // Deleting a child takes it off its parent's list, so the window will not delete it again.
        delete view;
    }
};

QV_APP_SUITE(VerificationResultWindowTest)
#include "VerificationResultWindowTest.moc"
