// The background tag writer with a recording stand-in for the attribute
// writes.
#include <sched.h>

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <map>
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
    std::mutex mutex;
    std::vector<std::pair<std::string, Status>> written;
    std::vector<std::optional<Status>> lefts;  // what the writer said it left before each write
    std::vector<std::optional<mode_t>> modes;  // the mode each write was handed
    std::atomic<bool> holding{false};
    std::atomic<int> begun{0};  // writes begun
    std::string failingFile;
    std::string unchangedFile;             // its writes report no change
    std::vector<std::thread::id> writers;  // the thread of each write
    std::vector<int> policies;             // and its scheduling policy
    // Each write on a thread other than this one takes this long: a lane
    // thread that does not keep up.
    std::thread::id fastThread = std::this_thread::get_id();
    std::chrono::microseconds laneWriteTime{0};

    size_t writtenCount() {
        std::lock_guard lock(mutex);
        return written.size();
    }
    size_t writtenBy(std::thread::id thread) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(writers.begin(), writers.end(), thread));
    }

    TagWriter::Apply apply() {
        return [this](const FileTags::File& tagged, Status status, std::optional<Status> left,
                      std::optional<mode_t> mode) {
            ++begun;
            while (holding) std::this_thread::sleep_for(1ms);
            if (std::this_thread::get_id() != fastThread) std::this_thread::sleep_for(laneWriteTime);
            const std::string file = tagged.path;
            if (file == failingFile) throw std::runtime_error("cannot tag " + file);
            std::lock_guard lock(mutex);
            written.emplace_back(file, status);
            lefts.push_back(left);
            modes.push_back(mode);
            writers.push_back(std::this_thread::get_id());
            policies.push_back(::sched_getscheduler(0));
            return file != unchangedFile;
        };
    }
};

}  // namespace

class TagWriterTest : public QObject {
    Q_OBJECT

private slots:
    void tagsAreWrittenInOrderAndARepeatedFileGetsItsLastStatusOnce() {
        Recorder recorder;
        TagWriter writer(recorder.apply());
        recorder.holding = true;  // "a" waits in the write, the rest in the queue
        writer.post("a", Status::Pending);
        QTRY_COMPARE(recorder.begun.load(), 1);
        writer.post("b", Status::Pending, 0100644);
        writer.post("c", Status::Pending);
        writer.post("b", Status::Valid);    // keeps the mode known from before
        writer.post("a", Status::Invalid);  // after its first write began: written again
        recorder.holding = false;
        QVERIFY(!writer.flush());
        const std::vector<std::pair<std::string, Status>> expected = {
            {"a", Status::Pending}, {"b", Status::Valid}, {"c", Status::Pending}, {"a", Status::Invalid}};
        QCOMPARE(recorder.written, expected);
        const std::vector<std::optional<mode_t>> modes = {std::nullopt, 0100644, std::nullopt, std::nullopt};
        QCOMPARE(recorder.modes, modes);
    }

    void aFullQueueHoldsThePosterBackAndLosesNothing() {
        Recorder recorder;
        TagWriter writer(recorder.apply());
        recorder.holding = true;
        const size_t files = TagWriter::kMaxQueued + 10;
        std::atomic<size_t> posted{0};
        std::thread scan([&] {
            for (size_t i = 0; i < files; ++i) {
                writer.post("file" + std::to_string(i), Status::Pending);
                ++posted;
            }
        });
        std::this_thread::sleep_for(200ms);
        QVERIFY2(posted < files, qPrintable(QString::number(posted.load())));
        recorder.holding = false;
        scan.join();
        QVERIFY(!writer.flush());
        QCOMPARE(recorder.written.size(), files);
        QCOMPARE(recorder.written.back().first, "file" + std::to_string(files - 1));
    }

    void failuresAreHandedOnOnceByTheNextFlush() {
        Recorder recorder;
        recorder.failingFile = "b";
        TagWriter writer(recorder.apply());
        for (const char* file : {"a", "b", "c"}) writer.post(file, Status::Valid);
        writer.post("d", Status::Valid);
        std::optional<TagWriter::Failures> failures = writer.flush();
        QVERIFY(failures.has_value());
        QCOMPARE(failures->first, std::string("cannot tag b"));
        QCOMPARE(failures->count, size_t(1));
        QCOMPARE(recorder.written.size(), size_t(3));  // the others are written
        QVERIFY(!writer.flush());
    }

    void withSeveralThreadsEachFileKeepsItsOrderAndFailuresAreSummed() {
        Recorder recorder;
        recorder.failingFile = "file7";
        {
            TagWriter writer(recorder.apply(), 2);
            for (Status status : {Status::Pending, Status::Valid})
                for (int i = 0; i < 500; ++i) writer.post("file" + std::to_string(i), status);
            writer.post("file3", Status::Invalid);
            std::optional<TagWriter::Failures> failures = writer.flush();
            QVERIFY(failures.has_value());
            QCOMPARE(failures->first, std::string("cannot tag file7"));
            QVERIFY(failures->count >= 1 && failures->count <= 2);  // once per status it was written with
        }
        std::map<std::string, Status> last;
        for (const auto& [file, status] : recorder.written) last[file] = status;
        QCOMPARE(last.size(), size_t(499));
        for (const auto& [file, status] : last)
            QCOMPARE(status, file == "file3" ? Status::Invalid : Status::Valid);
    }

    void aFewTagsAreWrittenSoonWithoutAFlush() {
        Recorder recorder;
        TagWriter writer(recorder.apply(), 2);
        writer.post("a", Status::Pending);
        writer.post("b", Status::Pending);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.writtenCount(), size_t(2), 2000);
        writer.post("a", Status::Valid);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.writtenCount(), size_t(3), 2000);
    }

    void theTagLeftOnAFileIsHandedOnUntilTheNextFlush() {
        Recorder recorder;
        recorder.unchangedFile = "unchanged";
        TagWriter writer(recorder.apply(), 2);
        const std::vector<std::pair<Status, bool>> rounds = {
            {Status::Pending, false}, {Status::Valid, false}, {Status::Pending, true}, {Status::Valid, true}};
        int posted = 0;
        for (auto [status, flushAfter] : rounds) {
            for (const char* file : {"a", "unchanged"}) writer.post(file, status);
            posted += 2;
            QTRY_COMPARE_WITH_TIMEOUT(recorder.begun.load(), posted, 2000);  // taken without a flush
            if (flushAfter) QVERIFY(!writer.flush());
        }

        using Step = std::pair<Status, std::optional<Status>>;  // written, left before
        std::map<std::string, std::vector<Step>> steps;
        for (size_t i = 0; i < recorder.written.size(); ++i)
            steps[recorder.written[i].first].emplace_back(recorder.written[i].second, recorder.lefts[i]);
        const std::vector<Step> changing = {{Status::Pending, std::nullopt},
                                            {Status::Valid, Status::Pending},
                                            {Status::Pending, std::nullopt},  // only a Yellow is kept
                                            {Status::Valid, std::nullopt}};
        QCOMPARE(steps["a"], changing);
        const std::vector<Step> unchanging = {{Status::Pending, std::nullopt},
                                              {Status::Valid, std::nullopt},
                                              {Status::Pending, std::nullopt},
                                              {Status::Valid, std::nullopt}};
        QCOMPARE(steps["unchanged"], unchanging);
    }

    // With idle threads, a scan that keeps the cores busy leaves them none:
    // the scan's own thread then writes, and the tags keep their order.
    void whenTheLaneFallsBehindThePosterAndFlushWriteTheQueueThemselves() {
        for (const bool byFlush : {false, true}) {
            Recorder recorder;
            recorder.laneWriteTime = 200us;
            TagWriter writer(recorder.apply());
            const size_t files = byFlush ? 2000 : TagWriter::kMaxQueued + 1000;
            std::vector<std::pair<std::string, Status>> posted;
            for (size_t i = 0; i < files; ++i) {
                posted.emplace_back("file" + std::to_string(i), Status::Pending);
                writer.post(posted.back().first, Status::Pending);
            }
            QVERIFY(!writer.flush());
            QCOMPARE(recorder.written, posted);
            // The lane's thread wrote only the few takes it began before.
            const size_t byTheLane = files - recorder.writtenBy(std::this_thread::get_id());
            QVERIFY2(byTheLane <= 3 * TagWriter::kBatch, qPrintable(QString::number(byTheLane)));
        }
    }

    void idleThreadsRunOnlyOnIdleCores() {
        for (const auto& [priority, policy] : {std::pair{TagWriter::Priority::Normal, SCHED_OTHER},
                                               std::pair{TagWriter::Priority::Idle, SCHED_IDLE}}) {
            Recorder recorder;
            recorder.fastThread = {};  // no thread: every write is the lanes'
            TagWriter writer(recorder.apply(), 2, priority);
            writer.post("a", Status::Pending);
            writer.post("b", Status::Pending);
            QTRY_COMPARE_WITH_TIMEOUT(recorder.writtenCount(), size_t(2), 5000);
            QCOMPARE(recorder.policies, std::vector<int>(2, policy));
        }
    }

    void whatIsQueuedIsWrittenBeforeTheWriterGoes() {
        Recorder recorder;
        {
            TagWriter writer(recorder.apply());
            for (int i = 0; i < 100; ++i) writer.post("file" + std::to_string(i), Status::Valid);
        }
        QCOMPARE(recorder.written.size(), size_t(100));
    }
};

QTEST_GUILESS_MAIN(TagWriterTest)
#include "TagWriterTest.moc"
