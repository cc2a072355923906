#include "desktop/TagWriter.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "desktop/OpenFolder.h"

TagWriter::TagWriter(Apply apply, size_t threads) : apply_(std::move(apply)) {
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) lanes_.push_back(std::make_unique<Lane>());
    for (auto& lane : lanes_) lane->thread = std::thread([this, &mine = *lane] { run(mine); });
}

TagWriter::~TagWriter() {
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
    lane.room.wait(lock, [&lane] { return lane.order.size() + lane.taken < kMaxQueued; });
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
        lane->room.wait(lock, [&lane] { return lane->order.empty() && !lane->writing; });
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
    // Swapped with the lane's, so that both keep their memory from batch to batch.
    std::vector<Queued> order;
    std::unique_lock lock(lane.mutex);
    for (;;) {
        lane.work.wait(lock, [&lane] { return lane.ending || !lane.order.empty(); });
        if (lane.order.empty()) return;  // ending, with everything written
        lane.work.wait_for(lock, kLinger, [&lane] {
            return lane.ending || lane.flushing > 0 || lane.order.size() >= kBatch;
        });
        order.swap(lane.order);
        lane.writing = true;
        lane.taken = order.size();
        lock.unlock();
        mergeRepeats(order);
        std::optional<Failures> failures = write(order, lane.left);
        order.clear();
        lock.lock();
        lane.writing = false;
        lane.taken = 0;
        if (failures) {
            if (!lane.failures) lane.failures = Failures{failures->first, 0};
            lane.failures->count += failures->count;
        }
        lane.room.notify_all();  // room in the queue; flush() may be waiting
    }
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
