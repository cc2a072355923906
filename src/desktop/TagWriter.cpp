#include "desktop/TagWriter.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "desktop/OpenFolder.h"
#include "desktop/platform/IdlePriority.h"

TagWriter::TagWriter(Apply apply, size_t threads, Priority priority)
    : apply_(std::move(apply)), priority_(priority) {
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) lanes_.push_back(std::make_unique<Lane>());
    for (auto& lane : lanes_) lane->thread = std::thread([this, &mine = *lane] { run(mine); });
}

TagWriter::~TagWriter() {
    // Written here rather than left to threads that may not get a core.
    flush();
    for (auto& lane : lanes_) {
        {
            std::lock_guard lock(lane->mutex);
            lane->ending = true;
        }
        lane->work.notify_one();
    }
    for (auto& lane : lanes_) lane->thread.join();
}

void TagWriter::post(const std::filesystem::path& file, Status status, std::optional<mode_t> mode) {
    const size_t hash = std::hash<std::string>{}(file.native());
    Lane& lane = *lanes_[hash % lanes_.size()];
    Queued queued{file.native(), hash, status, mode};  // copied before the lock is taken
    std::unique_lock lock(lane.mutex);
    // The lane's thread does not keep up (it may not get a core at all): the
    // poster writes the queue itself.
    if (lane.queued + lane.taken >= kMaxQueued) writeQueue(lane, lock);
    if (lane.batches.empty() || lane.batches.back().size() == kBatch) {
        lane.batches.emplace_back();
        lane.batches.back().reserve(kBatch);
    }
    lane.batches.back().push_back(std::move(queued));
    ++lane.queued;
    // Only the first path (to start the linger) and a full batch wake the thread.
    if (lane.queued == 1 || lane.batches.back().size() == kBatch) lane.work.notify_one();
}

std::optional<TagWriter::Failures> TagWriter::flush() {
    for (auto& lane : lanes_) {
        {
            std::lock_guard lock(lane->mutex);
            ++lane->flushing;
        }
        lane->work.notify_one();
    }
    std::optional<Failures> all;
    std::vector<LeftTags> forgotten;  // freed outside the locks
    for (auto& lane : lanes_) {
        std::unique_lock lock(lane->mutex);
        writeQueue(*lane, lock);
        --lane->flushing;
        // What this writer left on the files is not known past a flush: the
        // next scan comes much later, and anyone may have changed them by then.
        forgotten.push_back(std::exchange(lane->left, {}));
        std::optional<Failures> failures = std::exchange(lane->failures, std::nullopt);
        if (!failures) continue;
        if (!all) all = Failures{failures->first, 0};
        all->count += failures->count;
    }
    return all;
}

void TagWriter::run(Lane& lane) {
    if (priority_ == Priority::Idle) runCallingThreadOnlyWhenIdle();
    std::unique_lock lock(lane.mutex);
    for (;;) {
        lane.work.wait(lock, [&lane] { return lane.ending || lane.queued > 0; });
        if (lane.queued == 0) return;  // ending, with everything written
        lane.work.wait_for(lock, kLinger, [&lane] {
            return lane.ending || lane.flushing > 0 || lane.queued == 0 ||
                   lane.batches.front().size() == kBatch;
        });
        if (lane.writing || lane.waitingToWrite > 0) {
            // A poster or flush() writes the queue, or is about to.
            lane.room.wait(lock, [&lane] { return !lane.writing && lane.waitingToWrite == 0; });
            continue;
        }
        if (lane.queued > 0) writeFront(lane, lock);
    }
}

void TagWriter::writeQueue(Lane& lane, std::unique_lock<std::mutex>& lock) {
    while (lane.writing || lane.queued > 0) {
        if (lane.writing) {
            // The lane's thread finishes its take; it takes no more meanwhile.
            ++lane.waitingToWrite;
            lane.room.wait(lock, [&lane] { return !lane.writing; });
            --lane.waitingToWrite;
            continue;
        }
        writeFront(lane, lock);
    }
    lane.room.notify_all();  // the lane's thread may wait for this call to end
}

void TagWriter::writeFront(Lane& lane, std::unique_lock<std::mutex>& lock) {
    Batch taken = std::move(lane.batches.front());
    lane.batches.pop_front();
    lane.queued -= taken.size();
    lane.writing = true;
    lane.taken = taken.size();
    lock.unlock();
    mergeRepeats(taken);
    std::optional<Failures> failures = write(taken, lane.left);
    Batch().swap(taken);  // the paths are freed outside the lock
    lock.lock();
    lane.writing = false;
    lane.taken = 0;
    if (failures) {
        if (!lane.failures) lane.failures = Failures{failures->first, 0};
        lane.failures->count += failures->count;
    }
    lane.room.notify_all();  // room in the queue; a poster, flush() or the thread may wait
}

void TagWriter::mergeRepeats(Batch& batch) {
    // The places by path hash, and in their order among equal hashes: the
    // places of one file come together, its first place first.
    std::vector<std::pair<size_t, size_t>> places;
    places.reserve(batch.size());
    for (size_t place = 0; place < batch.size(); ++place) places.emplace_back(batch[place].hash, place);
    std::sort(places.begin(), places.end());
    for (size_t run = 0; run < places.size();) {
        size_t end = run + 1;
        while (end < places.size() && places[end].first == places[run].first) ++end;
        for (size_t first = run; first < end; ++first) {
            Queued& merged = batch[places[first].second];
            if (merged.repeated) continue;
            for (size_t later = first + 1; later < end; ++later) {
                Queued& repeat = batch[places[later].second];
                if (repeat.repeated || repeat.file != merged.file) continue;  // another file, same hash
                merged.status = repeat.status;
                if (repeat.mode) merged.mode = repeat.mode;
                repeat.repeated = true;
            }
        }
        run = end;
    }
}

std::optional<TagWriter::Failures> TagWriter::write(Batch& batch, LeftTags& left) {
    std::optional<Failures> failures;
    OpenFolder folder;
    for (auto& [file, hash, status, mode, repeated] : batch) {
        if (repeated) continue;
        const std::optional<Status> earlier = left.find(hash, file);
        bool changed = false;
        try {
            changed = apply_(folder.locate(file), status, earlier, mode);
        } catch (const std::exception& error) {
            if (!failures) failures = Failures{error.what(), 0};
            ++failures->count;
        }
        // Only a Yellow is replaced within a scan or a verification (by the
        // seal that arrives, by the verdict); remembering the other tags
        // would cost every file of a first scan an entry that is never used.
        if (changed && status == Status::Pending) {
            left.set(hash, std::move(file), status);
        } else if (earlier) {
            left.forget(hash, file);  // its tag is not known any more, or not worth keeping
        }
    }
    return failures;
}
