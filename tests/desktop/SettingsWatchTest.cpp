// The seal directory and the life of its watch, with a recording watcher
// (InotifyWatcherTest covers the real one).
#include <QtTest>

#include "SettingsFixture.h"

// Qt Test runs each private slot as one case, and each case builds its own SettingsFixture, so
// nothing carries over between them. The cases read three things from fixture.watch: current is
// the directory watched now, watched grows with each start, and onChange is the callback handed
// over.
class SettingsWatchTest : public QObject {
    Q_OBJECT

private slots:
    void choosingADirectorySavesItRestartsTheWatchAndScansOnce() {
        SettingsFixture fixture;
        std::filesystem::path first = fixture.scratch() / "first";
        std::filesystem::path second = fixture.scratch() / "second";
        auto settings = fixture.open();
        int calls = 0;
        settings->enableWatchDirectory([&] { ++calls; });
        QVERIFY(fixture.watch.watched.empty());  // armed: no directory yet

        settings->setSealDirectory(first);
        QCOMPARE(fixture.watch.current, std::optional(first));
        QCOMPARE(calls, 1);

        // A count is stored first so that its reset can be seen: 10 belongs to the first directory
        // and must not be taken for a count of the second.
        settings->setNumFilesAtLastScan(10);
        settings->setSealDirectory(second);
        QCOMPARE(calls, 2);
        QCOMPARE(fixture.watch.current, std::optional(second));
        QCOMPARE(settings->numFilesAtLastScan(), std::nullopt);

        // Choosing the directory that is already set must neither scan nor restart the watch, so
        // both the call count and the number of starts stay put.
        size_t watches = fixture.watch.watched.size();
        settings->setSealDirectory(second);
        QCOMPARE(calls, 2);
        QCOMPARE(fixture.watch.watched.size(), watches);

        // The watch calls the registered callback.
        fixture.watch.onChange();
        QCOMPARE(calls, 3);
        // The settings object is destroyed before the fixture opens another, so the directory read
        // back must have been saved and not merely kept in memory.
        settings.reset();
        QCOMPARE(fixture.open()->getSealDirectory(), std::optional(second));
    }

    void withoutACallbackChoosingADirectoryStartsNothing() {
        SettingsFixture fixture;
        auto settings = fixture.open();
        settings->setSealDirectory(fixture.scratch());
        QVERIFY(fixture.watch.watched.empty());
        QCOMPARE(settings->getSealDirectory(), std::optional(fixture.scratch()));
        // Checked a second time because the getter just called can itself start a watch, which it
        // must not do while no callback is registered.
        QVERIFY(fixture.watch.watched.empty());
    }

    void afterDisablingNothingFiresAndReadingStartsNoWatch() {
        SettingsFixture fixture;
        auto settings = fixture.open();
        settings->setSealDirectory(fixture.scratch());
        int calls = 0;
        settings->enableWatchDirectory([&] { ++calls; });
        QCOMPARE(fixture.watch.current, std::optional(fixture.scratch()));

        settings->disableWatchDirectory();
        QCOMPARE(fixture.watch.current, std::nullopt);
        // The callback has to go along with the directory. If it stayed registered, the read that
        // follows would start the watch again.
        QVERIFY(!fixture.watch.onChange);
        settings->getSealDirectory();
        QCOMPARE(fixture.watch.current, std::nullopt);
        QCOMPARE(calls, 0);
    }

    void readingTheDirectoryRestartsAWatchThatWasStopped() {
        SettingsFixture fixture;
        auto settings = fixture.open();
        settings->setSealDirectory(fixture.scratch());
        settings->enableWatchDirectory([] {});
        fixture.watch.current.reset();  // the watch ended of itself
        QCOMPARE(settings->getSealDirectory(), std::optional(fixture.scratch()));
        QCOMPARE(fixture.watch.current, std::optional(fixture.scratch()));
        // The read above restarted the watch. With the watch running again, a further read must
        // not add another start.
        size_t watches = fixture.watch.watched.size();
        settings->getSealDirectory();
        QCOMPARE(fixture.watch.watched.size(), watches);
    }

    void theDirectoryIsValidOnlyWhenItCanBeSealed() {
        SettingsFixture fixture;
        auto settings = fixture.open();
        // Three states in turn: no directory chosen, a path that does not exist, and an existing
        // directory. Setting a missing path is accepted; only the validity check tells it apart.
        QVERIFY(!settings->isValidSealDirectory());
        settings->setSealDirectory(fixture.scratch() / "missing");
        QVERIFY(!settings->isValidSealDirectory());
        settings->setSealDirectory(fixture.scratch());
        QVERIFY(settings->isValidSealDirectory());
    }
};

QTEST_GUILESS_MAIN(SettingsWatchTest)
#include "SettingsWatchTest.moc"
