// The inotify watcher on real temporary trees. Most cases use a short batch
// window; the timing cases use the real one of 2 seconds.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/AtomicFile.h"
#include "desktop/platform/InotifyWatcher.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the watcher against real directory trees and counts the callbacks that reach the main
// thread. A Tree lays out a watched root and, beside it, a folder outside the watch to move things
// to and from; a Probe owns the watcher, posts its tasks to this thread's event loop and records
// callbacks and reports. A test arms the watcher first, then changes files, then spins the event
// loop with QTRY or qWait, since a posted callback cannot run before that. Silence is checked by
// waiting past the batch window and comparing the count again.
void write(const fs::path& file, const std::string& text = "data",
           std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(file, std::ios::binary | mode) << text;
}

/// A watcher that posts to this thread's event loop and records its calls.
struct Probe {
    // The addWatch hook lets a test take the place of inotify_add_watch, to make it fail or to
    // slow it down.
    explicit Probe(std::chrono::milliseconds window, InotifyWatcher::AddWatch addWatch = {})
        : watcher(
              [](std::function<void()> task) {
                  // Queued even when called from the main thread itself: the task runs when the
                  // event loop next spins, so the count cannot change in the middle of a test's
                  // straight-line code.
                  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task),
                                            Qt::QueuedConnection);
              },
              [this](const std::string& message) { reports.push_back(message); }, window,
              std::move(addWatch)) {
        clock.start();
    }

    /// Watches and waits until the tree is armed, as a scan does.
    void watch(const fs::path& directory) {
        // A second call starts another watch but keeps the counts and reports, which the watch
        // limit test relies on.
        watcher.watch(directory, [this] {
            ++callbacks;
            callbackTimes.push_back(clock.elapsed());
            // Sticky: one callback on another thread leaves this false, whatever later ones do.
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        // Without this a change could come before the watch on its folder exists, and inotify
        // tells nothing of what happened before a watch was added.
        watcher.waitUntilArmed();
    }

    QElapsedTimer clock;
    int callbacks = 0;
    std::vector<qint64> callbackTimes;
    bool onMainThread = true;
    std::vector<std::string> reports;
    InotifyWatcher watcher;  // last: stopped before the fields it calls into go
};

// Both folders lie in one temporary directory, so a rename between them is a plain move within one
// file system. Declare the Tree before the Probe: the watcher is then destroyed first and the
// directory removed after it.
class Tree {
public:
    // "sub" holds a file from the start, so renaming it counts as a change to files and not to a
    // folder alone.
    Tree() {
        fs::create_directories(root() / "sub");
        fs::create_directories(outside() / "folder");
        write(root() / "existing.txt");
        write(root() / "sub" / "inner.txt");
        write(outside() / "moved-in.txt");
        write(outside() / "folder" / "file.txt");
    }
    fs::path root() const { return fs::path(dir_.path().toStdString()) / "sealed"; }
    fs::path outside() const { return fs::path(dir_.path().toStdString()) / "elsewhere"; }

private:
    QTemporaryDir dir_;
};

// Turns the name of a data row into one change on the tree. The strings must match the rows
// exactly: a name without a branch reaches QFAIL, which records the failure and returns from here,
// not from the calling test.
void perform(const QString& action, const Tree& tree) {
    const fs::path root = tree.root();
    const fs::path existing = root / "existing.txt";
    if (action == "save a new file")
        write(root / "report.pdf");
    else if (action == "append")
        write(existing, "more", std::ios::app);
    else if (action == "truncate")
        fs::resize_file(existing, 0);
    else if (action == "delete")
        fs::remove(existing);
    else if (action == "rename")
        fs::rename(existing, root / "renamed.txt");
    else if (action == "move out")
        fs::rename(existing, tree.outside() / "gone.txt");
    else if (action == "move in")
        fs::rename(tree.outside() / "moved-in.txt", root / "moved-in.txt");
    else if (action == "file in a subfolder")
        write(root / "sub" / "new.txt");
    else if (action == "folder with a file at once") {
        // The watch on the new folder may come only after the file is written, and then no event
        // tells of the file. It has to be found by looking into the folder.
        fs::create_directory(root / "new");
        write(root / "new" / "file.txt");
    } else if (action == "folder with files moved in")
        fs::rename(tree.outside() / "folder", root / "folder");
    else if (action == "seal")
        write(root / "existing.txt.seal");
    else if (action == "previous seal")
        write(root / "existing.txt.previous.1.seal");
    else if (action == "signature")
        write(root / "existing.txt.ssig");
    else if (action == "state file")
        write(root / ".existing.txt.sealstate");
    else if (action == "seal written atomically")
        writeFileAtomically(root / "existing.txt.seal", std::string("{}"), Durability::Unsynced);
    else if (action == "tag")
        ::setxattr(existing.c_str(), "user.xdg.tags", "Green", 5, 0);
    else if (action == "chmod")
        fs::permissions(existing, fs::perms::owner_read);
    else if (action == "times") {
        // Both times at once, as touch does. (Setting the modification time
        // alone is reported as a modification by the kernel, and counts.)
        timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, existing.c_str(), times, 0);
    } else if (action == "empty folder")
        fs::create_directory(root / "empty");
    else if (action == "office lock file")
        write(root / ".~lock.existing.odt#");
    else
        QFAIL(qPrintable("unknown action " + action));
}

}  // namespace

// Cases that need a tree build their own Tree and Probe, so nothing carries over from one case or
// data row to the next.
class InotifyWatcherTest : public QObject {
    Q_OBJECT

private slots:
    void changesThatCountAndChangesThatDoNot_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("counts");
        for (const char* action :
             {"save a new file", "append", "truncate", "delete", "rename", "move out", "move in",
              "file in a subfolder", "folder with a file at once", "folder with files moved in"})
            QTest::newRow(action) << action << true;
        // These must stay silent: files that sealing itself writes, changes of metadata alone, an
        // empty folder and an editor's lock file. If a seal counted, the seals written after one
        // scan could call for the next.
        for (const char* action :
             {"seal", "previous seal", "signature", "state file", "seal written atomically", "tag", "chmod",
              "times", "empty folder", "office lock file"})
            QTest::newRow(action) << action << false;
    }

    void changesThatCountAndChangesThatDoNot() {
        QFETCH(QString, action);
        QFETCH(bool, counts);
        Tree tree;
        Probe probe(200ms);
        probe.watch(tree.root());
        perform(action, tree);
        if (counts) {
            QTRY_COMPARE_WITH_TIMEOUT(probe.callbacks, 1, 5000);
            // Twice the 200 ms window, so that a second callback for the same change would show.
            QTest::qWait(400);
            QCOMPARE(probe.callbacks, 1);
        } else {
            // Absence can only be shown by waiting; this is six windows long.
            QTest::qWait(1200);
            QCOMPARE(probe.callbacks, 0);
        }
    }

    void anEmptyNewFolderCountsOnlyOnceAFileAppearsInIt() {
        Tree tree;
        Probe probe(200ms);
        probe.watch(tree.root());
        // "b" may be made before "a" is watched, so it too may have to be found by looking rather
        // than by an event.
        fs::create_directories(tree.root() / "a" / "b");
        QTest::qWait(800);
        QCOMPARE(probe.callbacks, 0);
        // Only a watch on "a/b" itself can report this file, so the callback shows that both new
        // levels were followed.
        write(tree.root() / "a" / "b" / "file.txt");
        QTRY_COMPARE_WITH_TIMEOUT(probe.callbacks, 1, 5000);
    }

    void aFolderRenamedInsideIsFollowedAndOneMovedOutIsLetGo() {
        Tree tree;
        Probe probe(200ms);
        probe.watch(tree.root());
        // An inotify watch stays with the folder, not with its path, so the watcher has to connect
        // the existing watch with the new name.
        fs::rename(tree.root() / "sub", tree.root() / "renamed");
        QTRY_COMPARE_WITH_TIMEOUT(probe.callbacks, 1, 5000);  // it holds a file
        // The seal must still be recognised by its name under the renamed folder, so the count
        // stays at 1.
        write(tree.root() / "renamed" / "inner.txt.seal");
        QTest::qWait(800);
        QCOMPARE(probe.callbacks, 1);
        write(tree.root() / "renamed" / "new.txt");
        QTRY_COMPARE_WITH_TIMEOUT(probe.callbacks, 2, 5000);

        // Folders alone never count, and one that left the tree is not
        // watched any more where it went.
        fs::rename(tree.root() / "renamed", tree.outside() / "taken-away");
        // Written right after the move, when the old watch may still be in place. A count of 3
        // would mean that this was taken for a change inside the tree.
        write(tree.outside() / "taken-away" / "later.txt");
        QTest::qWait(800);
        QCOMPARE(probe.callbacks, 2);
    }

    void aSaveGivesOneCallbackOnTheMainThreadAboutTwoSecondsLater() {
        Tree tree;
        Probe probe(InotifyWatcher::kBatchWindow);
        probe.watch(tree.root());
        // Taken before the first write, so the measured delay covers the whole save.
        qint64 saved = probe.clock.elapsed();
        // As editors save: a temporary beside the file, renamed over it.
        write(tree.root() / ".existing.txt.swp", "new contents");
        write(tree.root() / ".existing.txt.swp", "new contents, more", std::ios::app);
        fs::rename(tree.root() / ".existing.txt.swp", tree.root() / "existing.txt");
        QTRY_COMPARE_WITH_TIMEOUT(probe.callbacks, 1, 6000);
        qint64 delay = probe.callbackTimes.front() - saved;
        // The bounds allow 100 ms below the window of 2 seconds and 1500 ms above it for a slow
        // machine.
        QVERIFY2(delay >= 1900 && delay < 3500, qPrintable(QString::number(delay)));
        QVERIFY(probe.onMainThread);
        // Longer than another whole window, so a second batch from the same save would have shown.
        QTest::qWait(2500);
        QCOMPARE(probe.callbacks, 1);
    }

    void aBurstOfAThousandWritesGivesOneCallback() {
        Tree tree;
        Probe probe(InotifyWatcher::kBatchWindow);
        probe.watch(tree.root());
        qint64 start = probe.clock.elapsed();
        // One descriptor for all the writes keeps the burst fast; opening the file for each would
        // add further events and time.
        int fd = ::open((tree.root() / "log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        for (int i = 0; i < 1000; ++i) QCOMPARE(::write(fd, "x", 1), ssize_t(1));
        ::close(fd);
        // A burst that outlasts the window may rightly give two callbacks. Beyond 1500 of the 2000
        // ms the case is therefore skipped, not failed.
        if (probe.clock.elapsed() - start > 1500)
            QSKIP("The machine is too busy to write a burst within the window.");
        QTRY_COMPARE_WITH_TIMEOUT(probe.callbacks, 1, 6000);
        QTest::qWait(2500);
        QCOMPARE(probe.callbacks, 1);
    }

    void aSteadyStreamOfChangesStillGivesCallbacks() {
        // The batch is not restarted by later changes: a file written all
        // the time is rescanned once a window, not never.
        Tree tree;
        Probe probe(300ms);
        probe.watch(tree.root());
        QElapsedTimer stream;
        stream.start();
        while (stream.elapsed() < 1500) {
            write(tree.root() / "log.txt", "line\n", std::ios::app);
            // Unlike a plain sleep, this runs the event loop, so callbacks are delivered while the
            // stream goes on.
            QTest::qWait(50);
        }
        // 1500 ms hold five windows of 300 ms; asking for 3 leaves room for delays. If each write
        // restarted the window, the gaps of about 50 ms would never let it run out and the count
        // would stay at 0.
        QVERIFY2(probe.callbacks >= 3, qPrintable(QString::number(probe.callbacks)));
    }

    void afterUnwatchNothingFiresNotEvenACallbackOnItsWay() {
        Tree tree;
        Probe probe(100ms);
        probe.watch(tree.root());
        write(tree.root() / "report.pdf");
        // Keep the main thread busy past the window: the callback is posted
        // but not yet run when the watch ends.
        QThread::msleep(600);
        // The posted task is still in the event queue and will be delivered by the qWait below, so
        // ending the watch has to make it do nothing.
        probe.watcher.unwatch();
        QTest::qWait(400);
        QCOMPARE(probe.callbacks, 0);
        QVERIFY(!probe.watcher.isWatching());
        write(tree.root() / "report.pdf", "again");
        QTest::qWait(400);
        QCOMPARE(probe.callbacks, 0);
    }

    void reachingTheWatchLimitIsReportedOnceAndTheRestStillWorks() {
        Tree tree;
        fs::create_directories(tree.root() / "a");
        fs::create_directories(tree.root() / "b");
        // The tree has four folders: the root, "sub", "a" and "b". Two watches succeed and the
        // next call fails.
        int allowed = 2;
        Probe probe(200ms, [&allowed](int fd, const char* path, uint32_t mask) {
            if (allowed == 0) {
                // ENOSPC is what the kernel answers at the watch limit; as with the real call, -1
                // comes with errno set.
                errno = ENOSPC;
                return -1;
            }
            --allowed;
            return inotify_add_watch(fd, path, mask);
        });
        probe.watch(tree.root());
        QVERIFY(!probe.watcher.isComplete());
        QTRY_COMPARE_WITH_TIMEOUT(probe.reports.size(), size_t(1), 5000);
        // The report must name the kernel setting, so that the user knows which limit to raise.
        QVERIFY2(probe.reports.front().find("fs.inotify.max_user_watches") != std::string::npos,
                 probe.reports.front().c_str());

        write(tree.root() / "report.pdf");  // the root is watched
        QTRY_COMPARE_WITH_TIMEOUT(probe.callbacks, 1, 5000);
        // A new folder cannot be watched either: it counts, unreported.
        fs::create_directory(tree.root() / "c");
        QTRY_COMPARE_WITH_TIMEOUT(probe.callbacks, 2, 5000);
        // Now not even the root can be watched. The number of reports must still be 1: once for
        // the watcher, not once for each watch().
        allowed = 0;
        probe.watch(tree.root());
        QTest::qWait(500);
        QCOMPARE(probe.reports.size(), size_t(1));
    }

    void theTreeIsArmedInTheBackgroundAndAnEndedWatchStopsArming() {
        Tree tree;
        constexpr int kFolders = 20;
        for (int i = 0; i < kFolders; ++i) fs::create_directory(tree.root() / ("folder" + std::to_string(i)));
        // The hook and the test run on different threads, hence the atomics. While released is
        // false the hook does not return, which holds arming at its first folder.
        std::atomic<bool> released{false};
        std::atomic<int> calls{0};
        Probe probe(200ms, [&](int fd, const char* path, uint32_t mask) {
            // Counted before the wait, so calls includes the folder that is being held.
            ++calls;
            while (!released) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms);  // a slow disk: arming takes a while
            return inotify_add_watch(fd, path, mask);
        });

        // watch() returns while the first folder is still being armed;
        // waitUntilArmed() blocks until every folder is.
        int changes = 0;
        // Called directly, because Probe::watch() would wait for the arming and hang: released is
        // still false.
        probe.watcher.watch(tree.root(), [&changes] { ++changes; });
        QTRY_COMPARE(calls.load(), 1);
        std::atomic<bool> armed{false};
        // Waits on its own thread, so that the test can see it blocked and then release the hook.
        std::thread waiter([&] {
            probe.watcher.waitUntilArmed();
            armed = true;
        });
        QTest::qWait(200);
        QVERIFY(!armed);
        released = true;
        waiter.join();
        QCOMPARE(calls.load(), kFolders + 2);  // the root, "sub" and the folders
        write(tree.root() / "folder7" / "new.txt");
        QTRY_COMPARE_WITH_TIMEOUT(changes, 1, 5000);

        // A watch ended while arming leaves the rest of the tree alone, and
        // a waiter does not wait for an arming that will never end.
        calls = 0;
        // Closed again before the new watch begins; otherwise arming could run on before unwatch()
        // is called.
        released = false;
        probe.watcher.watch(tree.root(), [] {});
        QTRY_COMPARE(calls.load(), 1);
        // unwatch() may have to wait for the hook to return. On this thread it could then block
        // before released is set below.
        std::thread ending([&] { probe.watcher.unwatch(); });
        QTest::qWait(200);
        released = true;
        ending.join();
        // All 22 folders would give 22 calls; fewer than 20 shows that arming was cut short.
        QVERIFY2(calls.load() < kFolders, qPrintable(QString::number(calls.load())));
        // No comparison follows: the check is that this returns at all.
        probe.watcher.waitUntilArmed();
    }

    // The kernel sends this event, without a name, when its queue was full and events were
    // dropped. What they were is unknown, so a change has to be assumed.
    void aLostEventQueueCountsAsAChange() { QVERIFY(InotifyWatcher::countsAsChange(IN_Q_OVERFLOW, "")); }
};

QTEST_GUILESS_MAIN(InotifyWatcherTest)
#include "InotifyWatcherTest.moc"
