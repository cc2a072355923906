// One file of a scan: its times gathered from the walk's listing, the
// decision made from them (FileDecision), the preparation that decision asks
// for (retiring the seal, loading the state, hashing and signing), and the
// sorting into the registration and retrieval lists.

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/AtomicFile.h"
#include "core/ProcessingException.h"
#include "engine/CompanionFiles.h"
#include "engine/DirectoryWalker.h"
#include "engine/FileDecision.h"
#include "engine/FilesystemScanner.h"
#include "engine/HashPrefetcher.h"
#include "engine/PathQuoting.h"
#include "engine/RegistrationList.h"
#include "engine/SealFiles.h"
#include "engine/StableHash.h"
#include "engine/WritableFolders.h"

namespace fs = std::filesystem;
using Status = UIInterface::ValidityStatus;
using Outcome = StableHash::Outcome;

namespace {

// The longest file name a file system takes, and the longest name of a file
// to seal whose state file (".<name>.sealstate") still fits.
constexpr size_t kNameMax = 255;
constexpr size_t kLongestSealableName = kNameMax - 11;

[[noreturn]] void throwStatusError(const std::string& path, int error) {
    throw fs::filesystem_error("Cannot query the status of the file", fs::path(path),
                               std::error_code(error, std::generic_category()));
}

// Modification time of the sibling `name`; nullopt when the listing has no
// such name or it does not resolve.
std::optional<timespec> companionTime(const WalkEntry& entry, const std::string& name) {
    const EntryStatus status = entry.statusOf(name);
    if (status.error == 0) return status.modified;
    if (status.error == ENOENT) return std::nullopt;
    throwStatusError(fs::path(entry.path).replace_filename(name).native(), status.error);
}

// What the decision is made from. Companions are looked up in the directory
// listing and queried relative to the open directory: an up-to-date file
// costs two status queries, a new one a single query.
struct ListedTimes {
    timespec file{};
    std::optional<timespec> seal;
    std::optional<timespec> state;
};

ListedTimes listedTimes(const WalkEntry& entry) {
    ListedTimes times;
    const EntryStatus file = entry.statusOf(entry.name);
    if (file.error == ENOENT)
        throw ProcessingException("The file " + quotedPath(entry.path) + " vanished while it was scanned.");
    if (file.error != 0) throwStatusError(entry.path, file.error);
    times.file = file.modified;
    // Companion names are built in one buffer kept across files.
    static thread_local std::string companion;
    times.seal = companionTime(entry, companion.assign(entry.name).append(".seal"));
    times.state = companionTime(entry, companion.assign(".").append(entry.name).append(".sealstate"));
    return times;
}

// A file whose state file could not be written is never sealed: said before
// anything is hashed, registered or moved for it.
void requireSealableName(const WalkEntry& entry) {
    if (entry.name.size() <= kLongestSealableName) return;
    throw ProcessingException(
        "The name of " + quotedPath(entry.path) + " is " + std::to_string(entry.name.size()) +
        " bytes long; its companion files would pass the file system's limit of " + std::to_string(kNameMax) +
        " bytes, so only names of up to " + std::to_string(kLongestSealableName) + " bytes can be sealed.");
}

}  // namespace

void FilesystemScanner::scanFile(const WalkEntry& entry, bool verifyOnly, FileScanInfo& info,
                                 RegistrationList& newFiles, std::list<FileToSeal>& pending) {
    ++info.filesScanned;
    const ListedTimes times = listedTimes(entry);
    const FileDecision decision = decideFile(times.file, times.seal, times.state, verifyOnly);
    if (decision.sealFound) ++*info.completedSeals;
    if (decision.hash || decision.retireSeal) requireSealableName(entry);
    if (decision.hash && writableFolders_) writableFolders_->require(entry);

    // Gone from under its name, or a FIFO or link in its place: no longer a
    // file to seal, nothing to report.
    if (!decision.untouched() &&
        !prepareFile(entry, decision, times.file, verifyOnly, info, newFiles, pending))
        return;
    if (decision.report) ui.setValidityStatus(entry.path, decision.status);
    if (signer && !verifyOnly) refreshSignature(entry, times.file);
}

bool FilesystemScanner::prepareFile(const WalkEntry& entry, const FileDecision& decision,
                                    const timespec& fileTime, bool verifyOnly, FileScanInfo& info,
                                    RegistrationList& newFiles, std::list<FileToSeal>& pending) {
    const fs::path file(entry.path);
    if (decision.retireSeal) retireSeal(file, entry.path + ".seal");

    if (!decision.loadState) {
        StableHash hashed = hashForRegistration(entry, fileTime);
        if (hashed.outcome == Outcome::NotAFile) return false;
        // Written to while it was read: registered by a later scan, once it
        // holds still. Counted as requested, so the run is not taken for
        // complete.
        if (hashed.outcome == Outcome::Hashed) {
            if (signer) writeSignature(entry.path, hashed.signature);
            newFiles.add(entry.path, hashed.hash);
        }
        ++*info.requestedSeals;
        return true;
    }

    FileToSeal toSeal(file, CompanionFiles::stateFileTextOf(entry.path), fs::path(entry.path + ".seal"));
    SealFiles::loadStateFile(toSeal);
    if (verifyOnly) return true;
    if (!toSeal.retrievalId) {
        // Registered with the hash it records, like a file hashed now.
        if (writableFolders_) writableFolders_->require(entry);
        newFiles.add(entry.path, toSeal.hash);
        ++*info.requestedSeals;
    } else if (!toSeal.seal || !SealFiles::isComplete(*toSeal.seal, toSeal.stateFile.string())) {
        pending.push_back(std::move(toSeal));
        ++*info.pendingSeals;
    }
    return true;
}

StableHash FilesystemScanner::hashForRegistration(const WalkEntry& entry, const timespec& fileTime) {
    if (prefetcher_) {
        if (std::optional<StableHash> prefetched = prefetcher_->take(entry.path, fileTime))
            return *prefetched;
        // The prefetcher hashes other files meanwhile: both cores are busy.
        return hashStableFileAt(entry.directoryFd, entry.name.data(), entry.path, signer,
                                CryptUtil::LargeFileReads::Inline);
    }
    return hashStableFileAt(entry.directoryFd, entry.name.data(), entry.path, signer);
}

void FilesystemScanner::refreshSignature(const WalkEntry& entry, const timespec& fileTime) {
    // Asked of the file system, not the listing: signing above may just have written it.
    std::optional<timespec> signatureTime = CompanionFiles::modificationTimeOf(entry.path + ".ssig");
    if (signatureTime && !CompanionFiles::isEarlier(*signatureTime, fileTime)) return;
    StableHash signedFile = hashStableFileAt(entry.directoryFd, entry.name.data(), entry.path, signer);
    // A file that changes meanwhile is signed by the scan that finds it still.
    if (signedFile.outcome == Outcome::Hashed) writeSignature(entry.path, signedFile.signature);
}

void FilesystemScanner::writeSignature(const std::string& file, const std::vector<uint8_t>& signature) {
    writeFileAtomically(file + ".ssig", signature.data(), signature.size(), Durability::Unsynced);
}

void FilesystemScanner::retireSeal(const fs::path& file, const fs::path& sealFile) {
    if (keepOldSeals) {
        unsigned number = 1;
        while (CompanionFiles::entryExists(CompanionFiles::previousSealOf(file, number))) ++number;
        fs::rename(sealFile, CompanionFiles::previousSealOf(file, number));
        return;
    }
    if (!fs::remove(sealFile)) throw ProcessingException("Cannot remove seal " + sealFile.string() + " .");
}
