#pragma once

#include <ctime>
#include <optional>

#include "core/UIInterface.h"

/// What a scan does with one file to be sealed, decided from the modification
/// times of the file and its companions alone (the scan never hashes a file to
/// compare it with a stored hash).
struct FileDecision {
    /// A seal file exists, up to date or not: it counts as a completed seal.
    bool sealFound = false;
    /// The seal is older than the file: set it aside (never with verifyOnly).
    bool retireSeal = false;
    /// The state file is at least as new as the file: load it and sort the
    /// file by what it records.
    bool loadState = false;
    /// New or changed: hash (and sign) the file and register it.
    bool hash = false;
    /// Whether the scan reports `status` for the file at all.
    bool report = true;
    UIInterface::ValidityStatus status = UIInterface::ValidityStatus::Invalid;

    /// Neither loaded nor hashed: the file is left as it is.
    bool untouched() const { return !loadState && !hash; }
};

/// `fileTime` is the file's modification time, `sealTime` and `stateTime`
/// those of its seal and state file when they exist. A companion with the
/// same time as the file counts as up to date.
FileDecision decideFile(const timespec& fileTime, const std::optional<timespec>& sealTime,
                        const std::optional<timespec>& stateTime, bool verifyOnly);
