#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class SealingStatus;

/// The main window's controls as the UI bridge and the application delegate
/// drive them. Implemented by the main window; tests use a recording fake.
/// Called on the main thread only, except operationActive and
/// operationInactive.
class MainWindowView {
public:
    /// The four counters of a scan, as shown ("-" for a count not taken).
    struct CounterTexts {
        std::string numFiles;
        std::string sealedFiles;
        std::string filesToRegister;
        std::string pendingSeals;
    };

    virtual ~MainWindowView() = default;

    /// The activity indicator.
    virtual void setSpinnerAnimating(bool animating) = 0;
    /// The image shown while a scan runs.
    virtual void setStampIconVisible(bool visible) = 0;

    // The progress bar, with minimum 0. Indeterminate means "busy, amount
    // unknown"; switching back restores the last maximum set.
    virtual void setProgressVisible(bool visible) = 0;
    virtual void setProgressAnimating(bool animating) = 0;
    virtual void setProgressMaximum(uint64_t maximum) = 0;
    virtual uint64_t progressMaximum() const = 0;
    virtual void setProgressIndeterminate(bool indeterminate) = 0;
    virtual bool isProgressIndeterminate() const = 0;
    virtual void setProgressValue(uint64_t value) = 0;

    virtual void showCounters(const CounterTexts& counters) = 0;
    virtual void showDiskStatistics(const std::string& readText, const std::string& writeText) = 0;
    /// The running scan waits for another scan, archive or discard of
    /// `directory`, in this or another program, to end; its next counters
    /// mean it goes on. Not an error. By default nothing shows.
    virtual void showWaitingForDirectory(const std::filesystem::path& directory) { (void)directory; }
    /// The sealing status changed; the window (and its tray icon) show it.
    /// By default nothing shows.
    virtual void showSealingStatus(const SealingStatus& status) { (void)status; }

    /// An operation of the application delegate starts or has ended: the
    /// window switches between its busy and its idle controls. Called from
    /// the operation's work thread; the window moves its control changes to
    /// the main thread itself.
    virtual void operationActive() = 0;
    virtual void operationInactive() = 0;
};
