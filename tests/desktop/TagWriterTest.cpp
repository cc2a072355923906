// The background tag writer with a recording stand-in for the attribute
// writes.
#include <QtTest>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "desktop/TagWriter.h"

using Status = UIInterface::ValidityStatus;
using namespace std::chrono_literals;

namespace {

/// The writes the writer made, in order; a write can be held up or failed.
struct Recorder {
    // Guards the three vectors below, which the writer's thread appends to. The tests read them
    // without the lock only after a flush or after the writer is destroyed, when no write is under
    // way.
    std::mutex mutex;
    std::vector<std::pair<std::string, Status>> written;
    std::vector<std::optional<Status>> lefts;  // what the writer said it left before each write
    std::vector<std::thread::id> writers;      // the thread of each write
    // Atomic because the test's thread flips it while the writer's thread polls it between sleeps
    // of one millisecond.
    std::atomic<bool> holding{false};
    // A plain string read on the writer's thread, so it must be set before the first post.
    std::string failingFile;
    std::string unchangedFile;  // its writes report no change

    // For polling while the writer is still at work, when reading the vector's size without the
    // lock would be a data race.
    size_t writtenCount() {
        std::lock_guard lock(mutex);
        return written.size();
    }

    // The returned function keeps a pointer to this recorder. A test must therefore declare the
    // recorder before the writer, so that the writer is destroyed first and cannot call into a
    // dead recorder.
    TagWriter::Apply apply() {
        return [this](const std::string& file, Status status, std::optional<Status> left) {
            while (holding) std::this_thread::sleep_for(1ms);
            // Thrown before anything is recorded, so a failed write leaves no entry in the
            // vectors.
            if (file == failingFile) throw std::runtime_error("cannot tag " + file);
            std::lock_guard lock(mutex);
            written.emplace_back(file, status);
            // The three vectors grow together under one lock, so the same index means the same
            // write in each of them.
            lefts.push_back(left);
            writers.push_back(std::this_thread::get_id());
            // The result tells the writer whether the file changed. False is what keeps it from
            // counting the tag as left on the file.
            return file != unchangedFile;
        };
    }
};

}  // namespace

class TagWriterTest : public QObject {
    Q_OBJECT

private slots:
    void everyTagIsWrittenInTheOrderAskedOffThePostersThread() {
        Recorder recorder;
        TagWriter writer(recorder.apply());
        std::vector<std::pair<std::string, Status>> posted;
        // More than a batch, with repeats of a file within a batch and across
        // batches: each is written, the last one last.
        for (size_t i = 0; i < TagWriter::kBatch + 50; ++i) {
            // Names repeat every 200 posts and the status changes after the first round: post 5
            // gives file5 Pending, post 205 gives file5 Valid. Merged or reordered writes would
            // make the recorded list differ.
            posted.emplace_back("file" + std::to_string(i % 200), i < 200 ? Status::Pending : Status::Valid);
            writer.post(posted.back().first, posted.back().second);
        }
        // An empty result means that no write failed. The flush also waits until the queue is
        // written, which makes the unlocked reads below possible.
        QVERIFY(!writer.flush());
        QCOMPARE(recorder.written, posted);
        for (std::thread::id thread : recorder.writers) QVERIFY(thread != std::this_thread::get_id());
    }

    void aFullBatchIsWrittenWithoutAFlush() {
        // A long scan's tags show while it runs, not only at its end.
        Recorder recorder;
        TagWriter writer(recorder.apply());
        for (size_t i = 0; i < TagWriter::kBatch; ++i)
            writer.post("file" + std::to_string(i), Status::Pending);
        // Waits up to five seconds for the writer's thread, without a flush that would push the
        // tags out anyway.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.writtenCount(), TagWriter::kBatch, 5000);
    }

    void aFullQueueHoldsThePosterBackAndLosesNothing() {
        Recorder recorder;
        TagWriter writer(recorder.apply());
        // Set before the first post, so that no write can finish and make room while the queue
        // fills.
        recorder.holding = true;
        const size_t files = TagWriter::kMaxQueued + 10;
        std::atomic<size_t> posted{0};
        // Posting needs a thread of its own: post() blocks once the queue is full, and the test's
        // thread must stay free to release the writer.
        std::thread scan([&] {
            for (size_t i = 0; i < files; ++i) {
                writer.post("file" + std::to_string(i), Status::Pending);
                ++posted;
            }
        });
        std::this_thread::sleep_for(200ms);
        // The number is exact although the writer may already have taken up some tags, so tags
        // taken up but not yet written must still count towards the limit.
        QCOMPARE(posted.load(), TagWriter::kMaxQueued);
        recorder.holding = false;
        scan.join();
        QVERIFY(!writer.flush());
        QCOMPARE(recorder.written.size(), files);
        QCOMPARE(recorder.written.back().first, "file" + std::to_string(files - 1));
    }

    void failuresAreSummedAndHandedOnOnceByTheNextFlush() {
        Recorder recorder;
        recorder.failingFile = "b";
        TagWriter writer(recorder.apply());
        // The second and fourth posts fail, so the count is 2 while the message kept is that of
        // the first failure. The three writes of a, c and d go through.
        for (const char* file : {"a", "b", "c", "b", "d"}) writer.post(file, Status::Valid);
        std::optional<TagWriter::Failures> failures = writer.flush();
        QVERIFY(failures.has_value());
        QCOMPARE(failures->first, std::string("cannot tag b"));
        QCOMPARE(failures->count, size_t(2));
        QCOMPARE(recorder.written.size(), size_t(3));  // the others are written
        // The flush before handed the failures over and cleared them, so this one has nothing to
        // report.
        QVERIFY(!writer.flush());
    }

    void theYellowLeftOnAFileIsHandedOnUntilTheNextFlush_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<std::vector<Status>>("posted");  // Unknown stands for a flush
        QTest::addColumn<std::vector<std::optional<Status>>>("lefts");
        const std::optional<Status> none;
        const std::optional<Status> yellow = Status::Pending;
        QTest::newRow("yellow, then green")
            << "a" << std::vector{Status::Pending, Status::Valid} << std::vector{none, yellow};
        QTest::newRow("twice yellow, then green")
            << "a" << std::vector{Status::Pending, Status::Pending, Status::Valid}
            << std::vector{none, yellow, yellow};
        QTest::newRow("a flush forgets")
            << "a" << std::vector{Status::Pending, Status::Unknown, Status::Valid} << std::vector{none, none};
        // The Invalid write still receives the yellow before it, but then ends it: the Valid write
        // after it gets nothing, because only Pending is remembered.
        QTest::newRow("only a yellow is kept")
            << "a" << std::vector{Status::Pending, Status::Invalid, Status::Valid}
            << std::vector{none, yellow, none};
        // The recorder returns false for this file, so the yellow was not put there by the writer
        // and must not be handed on.
        QTest::newRow("a write that changed nothing")
            << "unchanged" << std::vector{Status::Pending, Status::Valid} << std::vector{none, none};
    }

    void theYellowLeftOnAFileIsHandedOnUntilTheNextFlush() {
        QFETCH(QString, file);
        QFETCH(std::vector<Status>, posted);
        QFETCH(std::vector<std::optional<Status>>, lefts);
        Recorder recorder;
        recorder.unchangedFile = "unchanged";
        TagWriter writer(recorder.apply());
        for (Status status : posted) {
            if (status == Status::Unknown) {
                QVERIFY(!writer.flush());
            } else {
                writer.post(file.toStdString(), status);
                writer.post("other", status);  // another file's tags change nothing for this one
            }
        }
        QVERIFY(!writer.flush());
        std::vector<std::optional<Status>> seen;
        // Picks this file's entries out of the interleaved writes. A flush in the posted list
        // leaves no entry, so three steps with one flush give two lefts.
        for (size_t i = 0; i < recorder.written.size(); ++i)
            if (recorder.written[i].first == file.toStdString()) seen.push_back(recorder.lefts[i]);
        QCOMPARE(seen, lefts);
    }

    void whatIsQueuedIsWrittenBeforeTheWriterGoes() {
        Recorder recorder;
        {
            // The inner scope destroys the writer before the comparison. No flush is called, so
            // the destructor alone has to write out the queue and end the thread.
            TagWriter writer(recorder.apply());
            for (int i = 0; i < 100; ++i) writer.post("file" + std::to_string(i), Status::Valid);
        }
        QCOMPARE(recorder.written.size(), size_t(100));
    }
};

QTEST_GUILESS_MAIN(TagWriterTest)
#include "TagWriterTest.moc"
