#include <system_error>

#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "engine/AtomicFile.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "engine/ScopeExit.h"
#include "engine/SealFiles.h"
#include "signing/Signer.h"

namespace fs = std::filesystem;
using Status = UIInterface::ValidityStatus;

FileScanInfo FilesystemScanner::scan(const fs::path& directory, bool verifyOnly) {
    claim();
    ScopeExit releaseOnExit([this] { release(); });
    ui.startScan();

    std::list<FileToSeal> toRegister;
    std::list<FileToSeal> pending;
    std::map<std::string, nlohmann::json> bulkSealCache;
    FileScanInfo info;
    info.completedSeals = 0;
    info.requestedSeals = 0;
    info.pendingSeals = 0;

    bool stopped = false;
    for (fs::recursive_directory_iterator it(directory), end; it != end; ++it) {
        if (stopRequested) {
            stopped = true;
            break;
        }
        const fs::directory_entry& entry = *it;
        if (!toBeHandled(entry)) {
            // What a crashed companion writer left behind; harmless, but clutter.
            if (!verifyOnly && CompanionFiles::isLeftoverTemporary(entry.path())) {
                std::error_code ignored;
                fs::remove(entry.path(), ignored);
            }
            continue;
        }
        scanFile(entry.path(), verifyOnly, info, toRegister, pending);
        performScanActions(toRegister, pending, false, bulkSealCache);
        ui.perFileScanned(info, false);
    }

    ui.perFileScanned(info, !stopped);
    if (!stopped) performScanActions(toRegister, pending, true, bulkSealCache);
    ui.stopScan();
    return info;
}

void FilesystemScanner::scanFile(const fs::path& file, bool verifyOnly, FileScanInfo& info,
                                 std::list<FileToSeal>& toRegister, std::list<FileToSeal>& pending) {
    ++info.filesScanned;
    const std::optional<timespec> fileTime = CompanionFiles::modificationTime(file);
    if (!fileTime) {
        throw fs::filesystem_error("The file vanished during the scan", file,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    const timespec& t = *fileTime;

    Status status = Status::Invalid;
    bool report = true;
    bool fresh = false;

    const fs::path sealFile = CompanionFiles::sealFileOf(file);
    if (std::optional<timespec> sealTime = CompanionFiles::modificationTime(sealFile)) {
        ++*info.completedSeals;
        if (CompanionFiles::isEarlier(*sealTime, t)) {
            if (!verifyOnly) {
                retireSeal(file, sealFile);
                status = Status::Pending;
            }
        } else {
            report = false;
            fresh = true;
        }
    }

    FileToSeal toSeal(file, CompanionFiles::stateFileOf(file), sealFile);
    bool sort = false;
    if (std::optional<timespec> stateTime = CompanionFiles::modificationTime(toSeal.stateFile)) {
        status = Status::Pending;
        report = true;
        if (!CompanionFiles::isEarlier(*stateTime, t)) {
            SealFiles::loadStateFile(toSeal);
            sort = !verifyOnly;
        } else {
            fresh = false;
        }
    }

    if (!sort && !fresh && !verifyOnly) {
        toSeal.hash = signer ? signAndWriteSignature(file) : CryptUtil::hashFile(file);
        sort = true;
    }

    if (sort) {
        if (!toSeal.retrievalId) {
            toRegister.push_back(std::move(toSeal));
            ++*info.requestedSeals;
        } else if (!toSeal.seal || !SealFiles::isComplete(*toSeal.seal, toSeal.stateFile.string())) {
            pending.push_back(std::move(toSeal));
            ++*info.pendingSeals;
        }
    }

    if (report) ui.setValidityStatus(file, status);

    if (signer && !verifyOnly) {
        std::optional<timespec> signatureTime = CompanionFiles::modificationTime(CompanionFiles::signatureFileOf(file));
        if (!signatureTime || CompanionFiles::isEarlier(*signatureTime, t)) signAndWriteSignature(file);
    }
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

std::vector<uint8_t> FilesystemScanner::signAndWriteSignature(const fs::path& file) {
    Signer::SignatureAndHash signed_ = signer->signFile(file);
    writeFileAtomically(CompanionFiles::signatureFileOf(file), signed_.first.data(), signed_.first.size(),
                        Durability::Unsynced);
    return std::move(signed_.second);
}
