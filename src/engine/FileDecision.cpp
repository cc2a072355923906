/*
 * Turns the times of a file, its seal and its state file into the actions of a scan, without
 * touching the files. The seal is weighed first, and a state file then overrides the status and
 * reporting it led to.
 */
#include "engine/FileDecision.h"

#include "engine/CompanionFiles.h"

using Status = UIInterface::ValidityStatus;

FileDecision decideFile(const timespec& fileTime, const std::optional<timespec>& sealTime,
                        const std::optional<timespec>& stateTime, bool verifyOnly) {
    FileDecision decision;
    bool sealUpToDate = false;
    if (sealTime) {
        decision.sealFound = true;
        if (CompanionFiles::isEarlier(*sealTime, fileTime)) {
            if (!verifyOnly) {
                decision.retireSeal = true;
                decision.status = Status::Pending;
            }
        } else {
            decision.report = false;
            sealUpToDate = true;
        }
    }
    if (stateTime) {
        // Registered, or registered before the file changed: reported as
        // waiting either way.
        decision.status = Status::Pending;
        decision.report = true;
        decision.loadState = !CompanionFiles::isEarlier(*stateTime, fileTime);
        // File at 20, seal at 25, state at 10: the outdated state cancels the current seal, and
        // the file is hashed unless verifyOnly is set.
        if (!decision.loadState) sealUpToDate = false;
    }
    decision.hash = !decision.loadState && !sealUpToDate && !verifyOnly;
    return decision;
}
