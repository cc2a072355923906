#include "desktop/TagWriter.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string_view>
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
    Lane& lane = *lanes_[std::hash<std::string>{}(file.native()) % lanes_.size()];
    Queued queued{file.native(), status, mode};  // copied before the lock is taken
    std::unique_lock lock(lane.mutex);
    // The lane's thread does not keep up (it may not get a core at all): the
    // poster writes the queue itself.
    if (lane.order.size() + lane.taken >= kMaxQueued) writeQueue(lane, lock);
    lane.order.push_back(std::move(queued));
    // Only the first path (to start the linger) and a full batch wake the thread.
    if (lane.order.size() == 1 || lane.order.size() == kBatch) lane.work.notify_one();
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
    std::vector<std::unordered_map<std::string, Status>> forgotten;  // freed outside the locks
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
        lane.work.wait(lock, [&lane] { return lane.ending || !lane.order.empty(); });
        if (lane.order.empty()) return;  // ending, with everything written
        lane.work.wait_for(lock, kLinger, [&lane] {
            return lane.ending || lane.flushing > 0 || lane.order.size() >= kBatch;
        });
        if (lane.writing || lane.waitingToWrite > 0) {
            // A poster or flush() writes the queue, or is about to.
            lane.room.wait(lock, [&lane] { return !lane.writing && lane.waitingToWrite == 0; });
            continue;
        }
        if (!lane.order.empty()) writeFront(lane, lock, kBatch);
    }
}

void TagWriter::writeQueue(Lane& lane, std::unique_lock<std::mutex>& lock) {
    while (lane.writing || !lane.order.empty()) {
        if (lane.writing) {
            // The lane's thread finishes its take; it takes no more meanwhile.
            ++lane.waitingToWrite;
            lane.room.wait(lock, [&lane] { return !lane.writing; });
            --lane.waitingToWrite;
            continue;
        }
        writeFront(lane, lock, lane.order.size());
    }
    lane.room.notify_all();  // the lane's thread may wait for this call to end
}

void TagWriter::writeFront(Lane& lane, std::unique_lock<std::mutex>& lock, size_t count) {
    count = std::min(count, lane.order.size());
    std::vector<Queued> taken(
        std::make_move_iterator(lane.order.begin()),
        std::make_move_iterator(lane.order.begin() + static_cast<std::ptrdiff_t>(count)));
    lane.order.erase(lane.order.begin(), lane.order.begin() + static_cast<std::ptrdiff_t>(count));
    lane.writing = true;
    lane.taken = count;
    lock.unlock();
    mergeRepeats(taken);
    std::optional<Failures> failures = write(taken, lane.left);
    taken.clear();  // the paths are freed outside the lock
    lock.lock();
    lane.writing = false;
    lane.taken = 0;
    if (failures) {
        if (!lane.failures) lane.failures = Failures{failures->first, 0};
        lane.failures->count += failures->count;
    }
    lane.room.notify_all();  // room in the queue; a poster, flush() or the thread may wait
}

void TagWriter::mergeRepeats(std::vector<Queued>& order) {
    std::unordered_map<std::string_view, size_t> firstPlaces;
    firstPlaces.reserve(order.size());
    for (size_t place = 0; place < order.size(); ++place) {
        auto [first, added] = firstPlaces.try_emplace(order[place].file, place);
        if (added) continue;
        Queued& merged = order[first->second];
        merged.status = order[place].status;
        if (order[place].mode) merged.mode = order[place].mode;
        order[place].repeated = true;
    }
}

std::optional<TagWriter::Failures> TagWriter::write(std::vector<Queued>& order,
                                                    std::unordered_map<std::string, Status>& left) {
    std::optional<Failures> failures;
    OpenFolder folder;
    for (auto& [file, status, mode, repeated] : order) {
        if (repeated) continue;
        auto earlier = left.find(file);
        bool changed = false;
        try {
            changed =
                apply_(folder.locate(file), status,
                       earlier != left.end() ? std::optional<Status>(earlier->second) : std::nullopt, mode);
        } catch (const std::exception& error) {
            if (!failures) failures = Failures{error.what(), 0};
            ++failures->count;
        }
        if (!changed) {
            if (earlier != left.end()) left.erase(earlier);  // its tag is not known any more
        } else if (earlier != left.end()) {
            earlier->second = status;
        } else {
            left.emplace(std::move(file), status);
        }
    }
    return failures;
}
