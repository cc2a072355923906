// Which drags the drop area takes, its highlight, and the dropped paths.
#include <QDragEnterEvent>
#include <QMimeData>
#include <QtTest>

#include "Suites.h"
#include "app/windows/DropTargetView.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

// Sends hand-made drag events to a DropTargetView and checks whether a drag is accepted and with
// which action, whether the view is highlighted, and which paths reach its callback. dragsTaken
// sends an enter and then a drop for each row of its table, using files that initTestCase makes
// once in a scratch folder shared by the tests. sendEvent returns only after the view has handled
// the event, so nothing has to wait. The metatype declarations let the drop action types serve as
// table columns.
Q_DECLARE_METATYPE(Qt::DropActions)
Q_DECLARE_METATYPE(Qt::DropAction)

class DropTargetViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this once before the tests. gone.txt is not created, which the row for a missing
    // file relies on.
    void initTestCase() {
        testsupport::writeFile(scratch_ / "a.txt", "a");
        testsupport::writeFile(scratch_ / "b.txt", "b");
        fs::create_directories(scratch_ / "folder");
    }

    void dragsTaken_data() {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<Qt::DropActions>("possible");
        QTest::addColumn<Qt::DropAction>("answer");
        const QString a = QUrl::fromLocalFile(path("a.txt")).toString();
        const QString b = QUrl::fromLocalFile(path("b.txt")).toString();
        const QString folder = QUrl::fromLocalFile(path("folder")).toString();
        const QString gone = QUrl::fromLocalFile(path("gone.txt")).toString();
        const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QTest::newRow("two files, copied") << QStringList{a, b} << all << Qt::CopyAction;
        QTest::newRow("linking only") << QStringList{a} << Qt::DropActions(Qt::LinkAction) << Qt::LinkAction;
        // A move would leave the source free to delete its file after the drop, so a drag that
        // offers nothing else is refused.
        QTest::newRow("moving only") << QStringList{a} << Qt::DropActions(Qt::MoveAction) << Qt::IgnoreAction;
        QTest::newRow("a folder") << QStringList{folder} << all << Qt::IgnoreAction;
        // One folder is enough to refuse the whole drag; the file beside it is not taken alone.
        QTest::newRow("a folder among files") << QStringList{a, folder} << all << Qt::IgnoreAction;
        QTest::newRow("a web address") << QStringList{"https://example.org/a.txt"} << all << Qt::IgnoreAction;
        QTest::newRow("no addresses") << QStringList{} << all << Qt::IgnoreAction;
        // Its state cannot be read: no folder, so it is taken (and the
        // verification says what is wrong with it).
        QTest::newRow("a file that is gone") << QStringList{gone} << all << Qt::CopyAction;
    }

    void dragsTaken() {
        QFETCH(QStringList, urls);
        QFETCH(Qt::DropActions, possible);
        QFETCH(Qt::DropAction, answer);
        std::vector<std::vector<std::string>> drops;
        // One element per callback call, each with the paths of one drop, so the size tells how
        // often the view reported.
        DropTargetView view([&](const std::vector<std::string>& paths) { drops.push_back(paths); });
        view.resize(200, 200);
        QMimeData data;
        QList<QUrl> list;
        for (const QString& url : urls) list << QUrl(url);
        if (urls.isEmpty()) {
            // Text alone leaves the mime data without a URL list, which differs from a list that
            // is present but empty.
            data.setText("just text");
        } else {
            data.setUrls(list);
        }

        // The event keeps only a pointer to the mime data, so data must outlive both events.
        QDragEnterEvent enter(QPoint(10, 10), possible, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        const bool taken = answer != Qt::IgnoreAction;
        QCOMPARE(enter.isAccepted(), taken);
        QCOMPARE(view.isHighlighted(), taken);
        if (taken) QCOMPARE(enter.dropAction(), answer);

        // Sent even when the enter was refused, which a real drag would not do, so the view must
        // also turn down a bare drop itself.
        QDropEvent drop(QPointF(10, 10), possible, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &drop);
        QVERIFY(!view.isHighlighted());
        QCOMPARE(drops.size(), size_t(taken ? 1 : 0));
        if (taken) {
            std::vector<std::string> expected;
            for (const QUrl& url : list) expected.push_back(url.toLocalFile().toStdString());
            QCOMPARE(drops.front(), expected);
        }
    }

    void leavingClearsTheHighlight() {
        DropTargetView view([](const std::vector<std::string>&) {});
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path("a.txt"))});
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        QVERIFY(view.isHighlighted());
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&view, &leave);
        QVERIFY(!view.isHighlighted());
    }

private:
    QString path(const char* name) const { return QString::fromStdString((scratch_ / name).string()); }

    testsupport::ScratchDir scratch_;
};

QV_APP_SUITE(DropTargetViewTest)
#include "DropTargetViewTest.moc"
