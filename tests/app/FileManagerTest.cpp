// Revealing a folder through the session bus, and the fallback without a
// file manager there. Runs inside a private D-Bus session.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

#include "RecordingServices.h"
#include "Suites.h"
#include "app/services/FileManager.h"

/// Stands in for a file manager on the bus: records ShowFolders calls.
class FileManagerOnTheBus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shownUris;
    // Starts as a text the caller would not send, so that the later comparison with an empty
    // string proves the argument arrived.
    QString startupId = "unset";

public Q_SLOTS:
    void ShowFolders(const QStringList& uris, const QString& startup) {
        shownUris = uris;
        startupId = startup;
    }
};

class FileManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // When this fails, QtTest skips the remaining tests, so a missing bus shows up as one clear
    // message.
    void initTestCase() { QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus"); }

    void withoutAFileManagerTheFolderIsOpened() {
        auto fallback = std::make_shared<RecordingOpener>();
        FreedesktopFileManager manager(fallback);
        manager.showFolder("/data/My Vault");
        // The bus answers asynchronously, so the fallback opens the folder only while events are
        // being handled.
        QTRY_COMPARE_WITH_TIMEOUT(fallback->opened.size(), size_t(1), 10000);
        QCOMPARE(fallback->opened.front(), QUrl::fromLocalFile("/data/My Vault"));
    }

    void theFileManagerIsAskedToShowTheFolder() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        FileManagerOnTheBus fileManager;
        // The object is registered before the name, so whoever sees the name can already call it.
        QVERIFY(bus.registerObject("/org/freedesktop/FileManager1", &fileManager,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService("org.freedesktop.FileManager1"));

        auto fallback = std::make_shared<RecordingOpener>();
        FreedesktopFileManager manager(fallback);
        manager.showFolder("/data/My Vault");
        QTRY_COMPARE_WITH_TIMEOUT(fileManager.shownUris, QStringList{"file:///data/My%20Vault"}, 10000);
        QCOMPARE(fileManager.startupId, QString());
        // An unwanted fallback would come late, so it gets a moment to show itself.
        QTest::qWait(100);
        QVERIFY(fallback->opened.empty());

        // The connection is shared by the whole process and the object is local, so both
        // registrations must go before this test ends.
        bus.unregisterService("org.freedesktop.FileManager1");
        bus.unregisterObject("/org/freedesktop/FileManager1");
    }
};

QV_APP_SUITE(FileManagerTest)
#include "FileManagerTest.moc"
