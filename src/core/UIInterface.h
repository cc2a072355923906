#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/FileScanInfo.h"

/// The contract through which the engine reports. The engine never talks to a
/// terminal or window; each front end implements this interface. The engine
/// calls it on its own thread: implementations move work to their UI thread.
class UIInterface {
public:
    /// Seal status of one file as shown to the user.
    enum class ValidityStatus { Valid = 0, Pending = 1, Invalid = 2, Unknown = 3 };

    UIInterface() = default;
    virtual ~UIInterface() = default;
    UIInterface(const UIInterface&) = delete;
    UIInterface& operator=(const UIInterface&) = delete;

    /// Once at the start of a sealing scan or walk, before the first file.
    virtual void startScan() = 0;
    /// Once at the very end, after the last perFileScanned (also when stopped).
    virtual void stopScan() = 0;
    /// After each file (`final` false) and once after the last one, with
    /// `final` true when the run completed and false when it was stopped.
    /// Implementations may drop calls with `final` false, never one with true.
    virtual void perFileScanned(const FileScanInfo& info, bool final) = 0;
    /// An error the user must see; when `fatal` the process ends with status 1.
    virtual void showError(const std::string& message, bool fatal, bool offerExit) = 0;
    /// A short information for the user.
    virtual void showPopup(const std::string& title, const std::string& text) = 0;
    /// The client-version text announced to the service.
    virtual std::string getClientVersion() const = 0;
    /// "01" + hex SHA-256 of "<host name>/<USER>", computed once per object.
    /// The first call must not race with another call on the same object.
    virtual std::optional<std::string> getAnonymousClientId();
    /// Marks a file with its seal status (the console ignores it).
    virtual void setValidityStatus(const std::filesystem::path& file, ValidityStatus status) = 0;

    /// A sealing scan passes over `entry`, a file or directory with a problem
    /// of its own (unreadable, vanished, a damaged companion...); `reason` is
    /// a full sentence. The scan goes on with the rest of the tree and then
    /// ends with an error naming every entry passed over, so a front end that
    /// keeps the default (nothing) loses no report, only its timeliness.
    virtual void filePassedOver(const std::filesystem::path& entry, const std::string& reason);
    /// Another scan, archive or discard holds `directory` (the tree this one
    /// works on, or a folder around it whose tree is being worked on); this
    /// one waits for it to end. Called once when the wait begins; not an
    /// error. The default does nothing.
    virtual void waitingForDirectory(const std::filesystem::path& directory);

private:
    std::optional<std::string> anonymousClientId_;
};
