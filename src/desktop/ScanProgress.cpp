// The scan's progress and disk statistics in the main window. The engine
// calls in on its work thread; the throttle times are atomics tested there,
// the window and the disk baselines are touched on the main thread only.
#include "desktop/ByteFormat.h"
#include "desktop/DesktopUI.h"
#include "desktop/MainWindowView.h"
#include "desktop/Settings.h"
#include "desktop/platform/DiskCounters.h"

namespace {

std::string countText(const std::optional<uint64_t>& count) { return count ? std::to_string(*count) : "-"; }

}  // namespace

void DesktopUI::startScan() {
    scanStartTime_ = platform_.clock();
    tagsInBackground_ = true;
    sealsWritten_ = 0;
    lastSealAt_ = 0;
    {
        std::lock_guard lock(lastInfoMutex_);
        lastInfo_.reset();
    }
    // Set after the counters are cleared, because noteSealWritten() counts as soon as this is
    // true.
    scanRunning_ = true;
    execUI([this] {
        // The next totals that can be read become the new baseline. The updateStats() call below
        // may be throttled by one shortly before this scan, in which case a later call takes the
        // baseline.
        bytesReadAtStart_.reset();
        bytesWrittenAtStart_.reset();
        window_.setSpinnerAnimating(true);
        window_.setStampIconVisible(true);
        if (std::optional<uint64_t> expected = settings().numFilesAtLastScan()) {
            window_.setProgressVisible(true);
            window_.setProgressMaximum(*expected);
            window_.setProgressValue(0);
            window_.setProgressAnimating(true);
        } else {
            window_.setProgressVisible(false);
        }
        status_.scanStarted(settings().numFilesAtLastScan());
        showSealingStatus();
        updateStats();
    });
}

void DesktopUI::stopScan() {
    finishBackgroundTags();
    scanRunning_ = false;
    std::optional<FileScanInfo> last;
    {
        std::lock_guard lock(lastInfoMutex_);
        last = lastInfo_;
    }
    const int64_t sealedAt = lastSealAt_;
    // Zero means that no seal was written during this scan; the time stored by an earlier scan
    // then stays.
    if (sealedAt != 0) settings().setLastSealAt(sealedAt);
    // The values are captured as copies, since the next startScan() may reset the members before a
    // posted task runs.
    execUI([this, last, sealedAt] {
        // The seals fetched after the walk's last count show now.
        if (last) showProgress(withSealsWritten(*last));
        if (sealedAt != 0) {
            status_.sealArrived(sealedAt);
            showSealingStatus();
        }
        window_.setSpinnerAnimating(false);
        window_.setStampIconVisible(false);
        window_.setProgressAnimating(false);
        // The final perFileScanned() has stored this scan's own count by then, so the bar's
        // maximum moves from the old estimate to it.
        if (std::optional<uint64_t> expected = settings().numFilesAtLastScan())
            window_.setProgressMaximum(*expected);
        updateStats();
    });
}

void DesktopUI::perFileScanned(const FileScanInfo& info, bool final) {
    int64_t now = platform_.clock();
    int64_t last = lastProgressUpdate_;
    // With last = 100, a call for file 1500 in second 100 returns here, one in second 101 goes on,
    // and file 2048 goes on in either. A zero in last means there was no refresh yet. Calls that
    // return here leave lastInfo_ as it was, so stopScan() shows the counters of the last call
    // that got through.
    if (info.filesScanned % 1024 != 0 && !final && last != 0 && now <= last) return;
    lastProgressUpdate_ = now;
    if (final) settings().setNumFilesAtLastScan(info.filesScanned);
    {
        std::lock_guard lock(lastInfoMutex_);
        lastInfo_ = info;
    }
    // The seals are added on the calling thread, and the task carries the finished copy to the
    // main thread.
    execUI([this, info = withSealsWritten(info)] {
        showProgress(info);
        status_.scanProgress(info.filesScanned);
        showSealingStatus();
    });
    updateStats();
}

void DesktopUI::showProgress(const FileScanInfo& info) {
    window_.showCounters({std::to_string(info.filesScanned), countText(info.completedSeals),
                          countText(info.requestedSeals), countText(info.pendingSeals)});
    // The maximum is only the count of an earlier scan. If it is 500, file 501 turns the bar to
    // busy, and a later count of 500 or less turns it back and sets the stored maximum again.
    if (info.filesScanned > window_.progressMaximum()) {
        window_.setProgressIndeterminate(true);
    } else if (window_.isProgressIndeterminate()) {
        window_.setProgressIndeterminate(false);
        if (std::optional<uint64_t> expected = settings().numFilesAtLastScan())
            window_.setProgressMaximum(*expected);
    }
    window_.setProgressValue(info.filesScanned);
}

void DesktopUI::updateStats() {
    int64_t now = platform_.clock();
    int64_t last = lastStatsUpdate_;
    // After an update in second 100, calls in second 101 return and those from 102 on proceed. The
    // time is taken before the task is posted, so calls made while it waits do not queue more.
    if (last != 0 && now - last < 2) return;
    lastStatsUpdate_ = now;
    execUI([this] {
        std::optional<DiskCounters::Totals> totals = platform_.diskCounters->read();
        if (!totals) return;
        // The reading that sets a baseline is also measured against it, so it shows zero bytes.
        if (!bytesReadAtStart_) bytesReadAtStart_ = totals->bytesRead;
        if (!bytesWrittenAtStart_) bytesWrittenAtStart_ = totals->bytesWritten;
        // The counters only grow; a baseline above them (another process's
        // figures after a restart of the counting) reads as nothing done.
        uint64_t read = totals->bytesRead >= *bytesReadAtStart_ ? totals->bytesRead - *bytesReadAtStart_ : 0;
        uint64_t written =
            totals->bytesWritten >= *bytesWrittenAtStart_ ? totals->bytesWritten - *bytesWrittenAtStart_ : 0;
        window_.showDiskStatistics(formatAmountAndGradient(read, calculateGradient(read)),
                                   formatAmountAndGradient(written, calculateGradient(written)));
    });
}

void DesktopUI::noteSealWritten() {
    if (!scanRunning_) return;
    ++sealsWritten_;
    lastSealAt_ = platform_.clock();
}

// Moves seals from pending to completed in a copy of the counters. With 10 completed, 4 pending
// and 3 written the result is 13 and 1; with 6 written only 4 move, since the unsigned pending
// count would otherwise wrap below zero. If either count was not taken, both stay as they are.
FileScanInfo DesktopUI::withSealsWritten(FileScanInfo info) const {
    const uint64_t written = sealsWritten_;
    if (written == 0 || !info.completedSeals || !info.pendingSeals) return info;
    // Each seal written was counted pending when its file was met.
    const uint64_t fetched = std::min(written, *info.pendingSeals);
    *info.completedSeals += fetched;
    *info.pendingSeals -= fetched;
    return info;
}

void DesktopUI::filePassedOver(const std::filesystem::path& entry, const std::string& reason) {
    // Entry and reason are copied into the task, which may run after the caller's references are
    // gone.
    execUI([this, entry, reason] {
        status_.passedOver(entry, reason);
        showSealingStatus();
    });
}

uint64_t DesktopUI::calculateGradient(uint64_t amount) const {
    int64_t elapsed = platform_.clock() - scanStartTime_;
    // 5000 bytes after 4 seconds give 1250. The test keeps out a division by zero, and a negative
    // time after the clock was set back, which the cast would turn into a huge divisor.
    return elapsed > 0 ? amount / static_cast<uint64_t>(elapsed) : 0;
}
