#include "desktop/LeftTags.h"

#include <utility>

std::optional<LeftTags::Status> LeftTags::find(size_t hash, const std::string& file) const {
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[locate(hash, file)];
    if (!slot.used) return std::nullopt;
    return slot.status;
}

void LeftTags::set(size_t hash, std::string&& file, Status status) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    Slot& slot = slots_[locate(hash, file)];
    if (!slot.used) {
        slot = Slot{hash, static_cast<uint32_t>(paths_.size()), status, true};
        paths_.push_back(std::move(file));
        ++used_;
    }
    slot.status = status;
}

void LeftTags::forget(size_t hash, const std::string& file) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    size_t hole = locate(hash, file);
    if (!slots_[hole].used) return;
    slots_[hole].used = false;
    --used_;
    // Linear probing without markers for removed slots: a later entry of the
    // same run moves into the hole unless its own home lies between the hole
    // and it, which would put it before where a look for it starts.
    for (size_t next = (hole + 1) & mask; slots_[next].used; next = (next + 1) & mask) {
        const size_t home = homeOf(slots_[next].hash);
        const bool homeAfterHole = ((next - home) & mask) < ((next - hole) & mask);
        if (homeAfterHole) continue;
        slots_[hole] = slots_[next];
        slots_[next].used = false;
        hole = next;
    }
}

size_t LeftTags::locate(size_t hash, const std::string& file) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = homeOf(hash);; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (!slot.used || (slot.hash == hash && paths_[slot.path] == file)) return at;
    }
}

size_t LeftTags::homeOf(size_t hash) const {
    // The lane that owns a file was chosen by the low bits of its hash, so
    // they are alike in one lane's table: the home comes from all of them.
    return static_cast<size_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) >> (64 - bits_));
}

void LeftTags::grow() {
    bits_ = slots_.empty() ? 10 : bits_ + 1;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size_t{1} << bits_));
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.used) continue;
        size_t at = homeOf(slot.hash);
        while (slots_[at].used) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}
