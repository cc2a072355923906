// The introduction: its texts with the application's names, and the
// marker that it was seen, however it is closed.
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "AppFixture.h"
#include "Suites.h"
#include "app/windows/HelpDialog.h"
#include "app/windows/MainWindow.h"
#include "desktop/DesktopUI.h"
#include "desktop/Settings.h"

// Opens the introduction over a fixture's application, checks its filled-in texts, and closes it
// by the button, by Escape or through the window. The settings must record it as seen after each
// of these, though Qt handles them along different routes.
class HelpDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anyWayOfClosingMarksTheIntroductionSeen_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("the button") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("the window") << "close";
    }

    void anyWayOfClosingMarksTheIntroductionSeen() {
        QFETCH(QString, how);
        AppFixture fixture;
        // No preferences at all, so the introduction starts out as not seen.
        fixture.writePreferences({});
        fixture.start();
        HelpDialog help(*fixture.app, fixture.window.get());
        const QString title = help.findChild<QLabel*>("titleText")->text();
        const QString body = help.findChild<QLabel*>("bodyText")->text();
        QCOMPARE(title, QString("Welcome to Sigil Vault"));
        QVERIFY(body.contains("Sigil Vault keeps one folder"));
        QVERIFY(body.contains("SigilVault.signaturekey."));
        // A leftover ${ would be a placeholder that was not replaced by a name.
        QVERIFY(!body.contains("${"));

        help.show();
        // Showing alone must not set the marker; this also proves that the later value comes from
        // the closing.
        QVERIFY(!fixture.app->ui().settings().introSeen());
        if (how == "button") {
            help.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        } else if (how == "escape") {
            QTest::keyClick(&help, Qt::Key_Escape);
        } else {
            help.close();
        }
        QVERIFY(!help.isVisible());
        QVERIFY(fixture.app->ui().settings().introSeen());
    }
};

QV_APP_SUITE(HelpDialogTest)
#include "HelpDialogTest.moc"
