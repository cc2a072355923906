#include "desktop/TagWriter.h"

#include <algorithm>
#include <exception>
#include <utility>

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
        lane->changed.notify_all();
    }
    for (auto& lane : lanes_) lane->thread.join();
}

void TagWriter::post(const std::filesystem::path& file, Status status) {
    Lane& lane = *lanes_[std::hash<std::string>{}(file.native()) % lanes_.size()];
    std::unique_lock lock(lane.mutex);
    auto [queued, added] = lane.wanted.try_emplace(file.native(), status);
    if (!added) {
        queued->second = status;
        return;
    }
    lane.changed.wait(lock, [&lane] { return lane.order.size() < kMaxQueued; });
    lane.order.push_back(file.native());
    lane.changed.notify_all();
}

std::optional<TagWriter::Failures> TagWriter::flush() {
    std::optional<Failures> all;
    for (auto& lane : lanes_) {
        std::unique_lock lock(lane->mutex);
        lane->changed.wait(lock, [&lane] { return lane->order.empty() && !lane->writing; });
        std::optional<Failures> failures = std::exchange(lane->failures, std::nullopt);
        if (!failures) continue;
        if (!all) all = Failures{failures->first, 0};
        all->count += failures->count;
    }
    return all;
}

void TagWriter::run(Lane& lane) {
    std::unique_lock lock(lane.mutex);
    for (;;) {
        lane.changed.wait(lock, [&lane] { return lane.ending || !lane.order.empty(); });
        if (lane.order.empty()) return;  // ending, with everything written
        std::string file = std::move(lane.order.front());
        lane.order.pop_front();
        auto queued = lane.wanted.find(file);
        const Status status = queued->second;
        lane.wanted.erase(queued);
        lane.writing = true;
        lane.changed.notify_all();  // room in the queue
        lock.unlock();
        std::optional<std::string> failure;
        try {
            apply_(file, status);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        lock.lock();
        lane.writing = false;
        if (failure) {
            if (!lane.failures) lane.failures = Failures{*failure, 0};
            ++lane.failures->count;
        }
        if (lane.order.empty()) lane.changed.notify_all();  // flush() may be waiting
    }
}
