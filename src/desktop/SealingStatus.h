#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/// What the desktop says about the seal directory at a glance: whether it
/// is sealed, being sealed, waiting for seals, paused, or needs the user,
/// when the last seal arrived, which files the last scan passed over and
/// which seals lost their files. A plain value driven by the main
/// controller and the UI bridge; the window's status line and the tray
/// show it. No Qt, no clock of its own: every time is given, in seconds
/// since 1970.
class SealingStatus {
public:
    enum class State {
        /// Every file of the last complete scan has its seal.
        Sealed,
        /// A scan runs.
        Sealing,
        /// Files are registered and their seals not anchored yet; a rescan
        /// is due at nextScanAt().
        WaitingForSeals,
        /// Sealing is off until the user starts it again (after archiving
        /// or discarding), or the user stopped the running scan.
        Paused,
        /// Sealing cannot go on without the user: no folder, a folder gone,
        /// the service out of reach, a key the keyring refused.
        NeedsAttention,
    };

    /// A file or folder a scan passed over, and why (a full sentence).
    struct PassedOver {
        std::filesystem::path entry;
        std::string reason;
        bool operator==(const PassedOver&) const = default;
    };

    /// The counts a finished scan leaves outstanding.
    struct Outstanding {
        uint64_t toRegister = 0;
        uint64_t pendingSeals = 0;
        bool operator==(const Outstanding&) const = default;
    };

    State state() const { return state_; }

    // Events.
    /// A scan starts: Sealing, progress from 0 of `expectedFiles` (none:
    /// unknown). Its files passed over are collected apart; the last
    /// scan's stay shown until it completes.
    void scanStarted(std::optional<uint64_t> expectedFiles);
    /// The running scan has looked at `filesScanned` files.
    void scanProgress(uint64_t filesScanned);
    /// The running scan passed over `entry`.
    void passedOver(const std::filesystem::path& entry, const std::string& reason);
    /// A scan ran to its end with `outstanding` left: Sealed when nothing
    /// is, else WaitingForSeals until `nextScanAt` (none: no rescan armed).
    /// Its files passed over replace the earlier scan's; a problem that
    /// needed the user is over.
    void scanCompleted(Outstanding outstanding, std::optional<int64_t> nextScanAt);
    /// The running scan was stopped by the user with `outstanding` (what
    /// its counters showed) not done: Paused, and a change or Start resumes.
    void scanStopped(Outstanding outstanding, uint64_t filesScanned);
    /// The user stopped sealing while no scan ran: a pending rescan is
    /// off, so what was outstanding waits for a change or Start.
    void rescansStopped();
    /// A seal was written at `when`.
    void sealArrived(int64_t when);
    /// Sealing is off after archiving (`archive`: the archive written) or
    /// discarding (none) until Start.
    void pausedByCompanionOperation(std::optional<std::filesystem::path> archive);
    /// Start was pressed: the next scan says the rest.
    void resumed();
    /// Sealing waits for the user; `problem` says why and what to do.
    void needsAttention(const std::string& problem);
    /// The seals whose files are gone, as the last look found them.
    void setOrphanSeals(std::vector<std::filesystem::path> seals);
    /// Whether a signing key made here waits to be exported.
    void setKeyExportPending(bool pending) { keyExportPending_ = pending; }

    // What is shown.
    /// One line, e.g. "All files are sealed.", "Sealing… 1,204 of 5,000
    /// files", "Waiting for seals from the service; next scan at 14:05.".
    /// `now` decides whether times are shown with their date.
    std::string headline(int64_t now) const;
    /// "Last seal: 14:03" (today), "Last seal: 2024-03-01 14:03", or
    /// "Last seal: none yet".
    std::string lastSealLine(int64_t now) const;
    std::optional<int64_t> lastSealAt() const { return lastSealAt_; }
    std::optional<int64_t> nextScanAt() const { return nextScanAt_; }
    /// Of the last scan that ran to its end.
    const std::vector<PassedOver>& filesPassedOver() const { return passedOver_; }
    /// "Passed over <entry>: <reason>" per entry, as the console prints them.
    std::vector<std::string> passedOverLines() const;
    const std::vector<std::filesystem::path>& orphanSeals() const { return orphans_; }
    /// "3 files passed over", "1 file passed over"; empty for none.
    std::string passedOverSummary() const;
    /// "2 seals whose files are gone"; empty for none.
    std::string orphanSummary() const;
    /// The reminder to export a new signing key; empty when none is due.
    std::string keyReminder() const;
    /// The problem of NeedsAttention, or the note of Paused; empty otherwise.
    const std::string& note() const { return note_; }

    /// A clock time for the status: "14:03" on the day of `now`, else with
    /// its date, in the local time zone.
    static std::string timeText(int64_t when, int64_t now);
    /// 1234567 → "1,234,567".
    static std::string countText(uint64_t count);

private:
    State state_ = State::Sealing;
    std::optional<uint64_t> expectedFiles_;
    uint64_t filesScanned_ = 0;
    std::optional<int64_t> nextScanAt_;
    std::optional<int64_t> lastSealAt_;
    Outstanding outstanding_;
    std::string note_;
    std::vector<PassedOver> passedOver_;
    std::vector<PassedOver> passedOverNow_;  // the running scan's
    bool scanRunning_ = false;
    std::vector<std::filesystem::path> orphans_;
    bool keyExportPending_ = false;
};
