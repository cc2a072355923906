/*
 * Drives what the desktop shows about sealing as a small state machine: event methods set state_
 * together with the note, counts and next scan time that belong to it, and const text methods turn
 * these into lines for display. A scan runs from scanStarted through scanProgress and passedOver
 * to scanCompleted or scanStopped, and scanRunning_ marks that span. Nothing here locks, so a
 * caller using several threads must serialize its calls.
 */
#include "desktop/SealingStatus.h"

#include <ctime>

namespace {

// Only a count of 1 takes the singular, so 0 gives "0 files" and 1204 gives "1,204 files".
std::string plural(uint64_t count, const char* one, const char* many) {
    return SealingStatus::countText(count) + " " + (count == 1 ? one : many);
}

// localtime_r fills the caller's own buffer, where localtime would share a static one between
// calls.
std::tm localTime(int64_t when) {
    const std::time_t time = static_cast<std::time_t>(when);
    std::tm parts{};
    localtime_r(&time, &parts);
    return parts;
}

// strftime returns 0 when the text does not fit, which gives an empty string here; a longer format
// may need a larger buffer.
std::string formatted(const std::tm& parts, const char* format) {
    char text[64];
    const size_t length = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, length);
}

// "12 seals" and "3 files to register", joined by "and".
std::string outstandingText(const SealingStatus::Outstanding& outstanding) {
    // With 12 pending and 3 to register this gives "12 seals pending and 3 files to register".
    // With both zero it stays empty, which scanStopped tests for.
    std::string text;
    if (outstanding.pendingSeals != 0) text = plural(outstanding.pendingSeals, "seal", "seals") + " pending";
    if (outstanding.toRegister != 0) {
        if (!text.empty()) text += " and ";
        text += plural(outstanding.toRegister, "file", "files") + " to register";
    }
    return text;
}

}  // namespace

void SealingStatus::scanStarted(std::optional<uint64_t> expectedFiles) {
    state_ = State::Sealing;
    expectedFiles_ = expectedFiles;
    filesScanned_ = 0;
    nextScanAt_.reset();
    passedOverNow_.clear();
    scanRunning_ = true;
}

void SealingStatus::scanProgress(uint64_t filesScanned) { filesScanned_ = filesScanned; }

// Collected apart from passedOver_, so that a scan stopped halfway does not replace the list of
// the last complete one.
void SealingStatus::passedOver(const std::filesystem::path& entry, const std::string& reason) {
    passedOverNow_.push_back({entry, reason});
}

void SealingStatus::scanCompleted(Outstanding outstanding, std::optional<int64_t> nextScanAt) {
    scanRunning_ = false;
    outstanding_ = outstanding;
    passedOver_ = std::move(passedOverNow_);
    // A moved-from vector has unspecified contents, so it is cleared explicitly.
    passedOverNow_.clear();
    note_.clear();
    const bool done = outstanding.toRegister == 0 && outstanding.pendingSeals == 0;
    state_ = done ? State::Sealed : State::WaitingForSeals;
    // A time given although nothing is outstanding is dropped.
    nextScanAt_ = done ? std::nullopt : nextScanAt;
}

void SealingStatus::scanStopped(Outstanding outstanding, uint64_t filesScanned) {
    // Read before the flag is cleared: the note mentions progress only if a scan was really
    // running.
    const bool wasScanning = scanRunning_;
    scanRunning_ = false;
    passedOverNow_.clear();
    outstanding_ = outstanding;
    nextScanAt_.reset();
    state_ = State::Paused;
    note_ = "Sealing stopped";
    // Progress is left out when the total is unknown or already reached. Stopped at 40 of 100
    // files with 2 seals pending, the note begins "Sealing stopped after 40 of 100 files; left
    // undone: 2 seals pending."
    if (wasScanning && expectedFiles_ && filesScanned < *expectedFiles_) {
        note_ += " after " + countText(filesScanned) + " of " + plural(*expectedFiles_, "file", "files");
    }
    const std::string left = outstandingText(outstanding);
    note_ += left.empty() ? "." : "; left undone: " + left + ".";
    note_ += " A change in the folder or Start resumes it.";
}

// Reuses scanStopped with the counts already held. WaitingForSeals is entered with scanRunning_
// false, so the note carries no "after ... of ..." part. In other states the call changes nothing.
void SealingStatus::rescansStopped() {
    if (state_ != State::WaitingForSeals) return;
    scanStopped(outstanding_, filesScanned_);
}

void SealingStatus::sealArrived(int64_t when) { lastSealAt_ = when; }

void SealingStatus::pausedByCompanionOperation(std::optional<std::filesystem::path> archive) {
    scanRunning_ = false;
    nextScanAt_.reset();
    state_ = State::Paused;
    note_ = archive ? "The seals were archived to " + archive->string() + "."
                    : std::string("The seals were discarded.");
    note_ += " Sealing is paused: press Start to resume it.";
    // What the archive holds, or what is gone, is the user's now.
    orphans_.clear();
}

// Leaves state_ at Paused until scanStarted moves it on. The problem text of NeedsAttention is not
// touched here.
void SealingStatus::resumed() {
    if (state_ == State::Paused) note_.clear();
}

void SealingStatus::needsAttention(const std::string& problem) {
    scanRunning_ = false;
    nextScanAt_.reset();
    state_ = State::NeedsAttention;
    note_ = problem;
}

void SealingStatus::setOrphanSeals(std::vector<std::filesystem::path> seals) { orphans_ = std::move(seals); }

std::string SealingStatus::headline(int64_t now) const {
    switch (state_) {
        case State::Sealed:
            return "All files are sealed.";
        case State::Sealing: {
            std::string text = "Sealing… " + countText(filesScanned_);
            // The expected count can be outrun, for example when files were added. With 10
            // expected and 12 scanned the total is dropped and the text reads "Sealing… 12 files".
            if (expectedFiles_ && filesScanned_ <= *expectedFiles_) {
                return text + " of " + plural(*expectedFiles_, "file", "files");
            }
            return text + (filesScanned_ == 1 ? " file" : " files");
        }
        case State::WaitingForSeals: {
            std::string text = "Waiting: " + outstandingText(outstanding_);
            if (nextScanAt_) return text + "; next scan at " + timeText(*nextScanAt_, now) + ".";
            return text + "; a change in the folder or Start scans again.";
        }
        case State::Paused:
            return "Paused. " + note_;
        case State::NeedsAttention:
            return "Needs attention: " + note_;
    }
    // Reached only if state_ holds none of the enumerators. Having no default case lets the
    // compiler warn when a new state is not handled above.
    return {};
}

std::string SealingStatus::lastSealLine(int64_t now) const {
    return "Last seal: " + (lastSealAt_ ? timeText(*lastSealAt_, now) : std::string("none yet"));
}

std::vector<std::string> SealingStatus::passedOverLines() const {
    std::vector<std::string> lines;
    lines.reserve(passedOver_.size());
    for (const PassedOver& entry : passedOver_) {
        lines.push_back("Passed over " + entry.entry.string() + ": " + entry.reason);
    }
    return lines;
}

std::string SealingStatus::passedOverSummary() const {
    if (passedOver_.empty()) return {};
    return plural(passedOver_.size(), "file", "files") + " passed over";
}

std::string SealingStatus::keyReminder() const {
    if (!keyExportPending_) return {};
    return "Your new signature key is kept only in this computer's keyring. Export it in the Preferences and "
           "keep the files in a safe place.";
}

std::string SealingStatus::orphanSummary() const {
    if (orphans_.empty()) return {};
    // Noun and verb must agree: one orphan gives "1 seal whose file is gone".
    return plural(orphans_.size(), "seal", "seals") +
           (orphans_.size() == 1 ? " whose file is" : " whose files are") + " gone";
}

std::string SealingStatus::timeText(int64_t when, int64_t now) {
    const std::tm then = localTime(when);
    const std::tm today = localTime(now);
    // Compares calendar days, not elapsed time: 23:50 seen at 00:10 is shown with its date. The
    // year is compared too, since tm_yday repeats every year.
    if (then.tm_year == today.tm_year && then.tm_yday == today.tm_yday) return formatted(then, "%H:%M");
    return formatted(then, "%Y-%m-%d %H:%M");
}

std::string SealingStatus::countText(uint64_t count) {
    std::string digits = std::to_string(count);
    // Works from the right so that positions still to come do not shift: for 1234567 commas go in
    // at 4 and then 1, and -2 ends the loop. The index is signed because an unsigned one would
    // wrap around below zero.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}
