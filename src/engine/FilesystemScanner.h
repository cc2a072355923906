#pragma once

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/APICaller.h"
#include "core/FileScanInfo.h"
#include "core/UIInterface.h"
#include "engine/BulkSealCache.h"
#include "engine/FileToSeal.h"
#include "engine/VerificationResult.h"

class BatchedSealWriter;
class HashPrefetcher;
class PassedOverFiles;
class RegistrationList;
class Signer;
struct FileDecision;
struct FileStatus;
struct StableHash;
struct WalkEntry;
class WritableFolders;

/// The sealing engine for one directory tree. Runs at most one walk or scan
/// at a time: a new one asks the running one to stop and waits for it.
/// Owns none of the objects it refers to.
class FilesystemScanner {
public:
    /// `signer` may be null (no signing); `keepOldSeals` keeps outdated seals
    /// as F.previous.<n>.seal instead of deleting them.
    FilesystemScanner(APICaller& apiCaller, bool verbose, UIInterface& ui, Signer* signer, bool keepOldSeals);
    ~FilesystemScanner();
    FilesystemScanner(const FilesystemScanner&) = delete;
    FilesystemScanner& operator=(const FilesystemScanner&) = delete;

    /// One sealing scan of `directory`: retires outdated seals, hashes (and
    /// signs) new or changed files, registers them and fetches finished seals.
    /// With `verifyOnly` only status is reported; nothing changes on disk or
    /// at the service. The scanner is released however the scan ends.
    ///
    /// A sealing scan holds the directory's DirectoryLock, which keeps out
    /// every scan, archive and discard of the same tree, of a tree inside it
    /// or of a tree around it; while one of those runs, the scan reports
    /// UIInterface::waitingForDirectory and waits (a stop request ends the
    /// wait like a stopped walk).
    ///
    /// A problem of one file or subdirectory (unreadable, vanished, a name
    /// too long for its companions, a damaged or oversized companion, a bulk
    /// seal the service does not know) is reported through
    /// UIInterface::filePassedOver and the entry is passed over; everything
    /// else is registered and retrieved. Such a scan then ends like a
    /// complete one (final perFileScanned, stopScan) and throws
    /// FilesPassedOverError naming every entry passed over. A file written
    /// to while it is hashed is not registered (the next scan looks again)
    /// and counts as requested. Errors of the whole scan (the directory
    /// unreadable, the service unreachable or refusing) end it at once with
    /// neither the final perFileScanned nor stopScan.
    FileScanInfo scan(const std::filesystem::path& directory, bool verifyOnly);

    /// Asks a running walk or scan to stop and returns once none is running.
    void stopAndWait();

    /// The file-name filter alone: false for companions, lock files, the
    /// tools' own files and a few system names.
    static bool toBeHandled(const std::filesystem::path& file);
    /// A regular file, not a symbolic link, whose name passes the filter.
    static bool toBeHandled(const std::filesystem::directory_entry& entry);

    /// Calls `callback(file, false)` for every file to be sealed below
    /// `directory`, followed by `callback(companion, true)` for each of its
    /// existing companions (state, seal, signature, previous seals 1, 2, ...),
    /// and `callback(companion, true)` for every companion of a file that is
    /// gone (CompanionFiles::isOrphanedCompanion), where the walk meets it.
    /// An exception from the callback ends the walk and propagates. Returns
    /// false when a stop request ended the walk early.
    bool forEachFile(const std::filesystem::path& directory,
                     const std::function<void(const std::filesystem::path&, bool isCompanion)>& callback);

    /// True when `directory` exists, is (or links to) a directory and may be
    /// read, written and searched by this process.
    static bool isValidDirectory(const std::filesystem::path& directory);

    /// Verifies the named files against their seals (and signatures when a
    /// signer is set).
    VerificationResult verify(const std::list<std::string>& names);
    /// verify() together with its explanation for the user.
    VerificationReport verifyToText(const std::list<std::string>& names);

    /// Collects all seals below `directory` into its "sealarchive.zip",
    /// those of files that are gone included.
    void archiveSeals(const std::filesystem::path& directory);
    /// Deletes all companion files below `directory`, those of files that
    /// are gone included.
    void discardSeals(const std::filesystem::path& directory);

    /// Stores a newly received seal: writes F.seal, then removes the state
    /// file and reports Valid when the seal is complete, or writes the state
    /// file with the seal when it is not.
    void updateSeal(FileToSeal& file, const nlohmann::json& seal);

    /// Registers `toRegister` and fetches seals for `pending`. Without
    /// `final` it acts only once the lists are large. `bulkSealCache` holds
    /// what this scan has fetched of the bulk seals, by retrieval id. Files
    /// registered get their state files; those whose state file cannot be
    /// written are passed over, and the others' registrations are kept.
    void performScanActions(RegistrationList& toRegister, std::list<FileToSeal>& pending, bool final,
                            BulkSealCache& bulkSealCache);

    /// Runs one seal verifier command (`arguments` begins with the program
    /// name) and returns the text of its result file.
    std::string callSealVerifier(const std::list<std::string>& arguments);

private:
    // Waits for a running walk or scan to end and takes the scanner over.
    void claim();
    void release();

    // forEachFile, and with `other` every entry that is neither a file to
    // be sealed nor its companion, under the same claim and lock; then,
    // after stopScan, `finish` when the walk was not stopped, still under
    // the claim and lock: what the walk gathered is written there, where no
    // run on an overlapping tree takes its temporaries for leftovers.
    bool walkFiles(const std::filesystem::path& directory,
                   const std::function<void(const std::filesystem::path&, bool isCompanion)>& callback,
                   const std::function<void(const WalkEntry&)>& other,
                   const std::function<void()>& finish = {});

    // One file of a scan (ScanFile.cpp): decides from the listed times,
    // prepares what the decision asks for, sorts and reports. Problems of
    // the file alone raise ProcessingException or a file-system error.
    // A file to register (hashed now, or with a state file that records a
    // hash but no registration) goes to `newFiles`, one waiting for its seal
    // to `pending`.
    void scanFile(const WalkEntry& entry, bool verifyOnly, FileScanInfo& info, RegistrationList& newFiles,
                  std::list<FileToSeal>& pending);
    // Retires the seal, loads the state or hashes (and signs), then sorts
    // the file into a list. False when the file is no file to seal any more.
    bool prepareFile(const WalkEntry& entry, const FileDecision& decision, const timespec& fileTime,
                     bool verifyOnly, FileScanInfo& info, RegistrationList& newFiles,
                     std::list<FileToSeal>& pending);
    // The file's hash (and signature), from the prefetcher when it has it.
    StableHash hashForRegistration(const WalkEntry& entry, const timespec& fileTime);
    // Signs a file whose signature is missing or older than the file.
    void refreshSignature(const WalkEntry& entry, const timespec& fileTime);
    void writeSignature(const std::string& file, const std::vector<uint8_t>& signature);
    // Moves or deletes an outdated seal file.
    void retireSeal(const std::filesystem::path& file, const std::filesystem::path& sealFile);

    // updateSeal for many files at once: all seal files are written, made
    // durable together, and only then are state files removed or rewritten.
    // With `confirmed`, parallel to `updates`, a file whose status differs
    // from the one its hash was confirmed at gets no seal (it changed since).
    // Without `problems`, a seal that cannot be stored raises its error.
    void updateSeals(const std::vector<std::pair<FileToSeal*, const nlohmann::json*>>& updates,
                     const std::vector<FileStatus>* confirmed = nullptr, PassedOverFiles* problems = nullptr);

    // Files registered in one request, and one bulk seal: a scan registers
    // as soon as it holds this many.
    static constexpr size_t kRegistrationBatch = 100000;
    // Registers `files` in batches and writes their state files, then
    // forgets them (NewFileRegistration.cpp). Files whose state file cannot
    // be written are passed over. A stop request ends it between batches.
    void registerFiles(RegistrationList& files, PassedOverFiles& problems);
    // Retrieval passes over `pending`, bulk seal by bulk seal and chunk by
    // chunk, so that neither a bulk seal's derived seals nor its JSON value
    // are held whole.
    void retrieveSeals(std::list<FileToSeal>& pending, BulkSealCache& bulkSealCache,
                       PassedOverFiles& problems);
    // The bulk seals of `ids` by id; ids the service says it does not know
    // are left out. Other service errors propagate.
    std::map<std::string, nlohmann::json> fetchBulkSeals(const std::list<std::string>& ids);
    // One verifier run for the `files` of a bulk seal whose text is in
    // `sealFile`; hands the seals it returns to `writer`. Each file's hash is
    // confirmed first: a file whose content is not the one registered gets
    // no seal.
    void retrieveChunk(const std::string& bulkSealId, std::span<FileToSeal* const> files,
                       const std::string& sealFile, BatchedSealWriter& writer, PassedOverFiles& problems);

    APICaller& apiCaller;
    bool verbose;
    UIInterface& ui;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    Signer* signer;
    bool keepOldSeals;
    // Set during a scan that hashes new files on threads of its own.
    HashPrefetcher* prefetcher_ = nullptr;
    // Set during a sealing scan: where new files may be registered.
    WritableFolders* writableFolders_ = nullptr;
    // Where a scan and its registration and retrieval put the files they
    // pass over; set for the length of a scan.
    std::unique_ptr<PassedOverFiles> passedOver_;
};
