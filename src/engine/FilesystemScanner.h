#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/APICaller.h"
#include "core/FileScanInfo.h"
#include "core/UIInterface.h"
#include "engine/FileToSeal.h"
#include "engine/VerificationResult.h"

class HashPrefetcher;
class Signer;
struct WalkEntry;

/// The sealing engine for one directory tree. Runs at most one walk or scan
/// at a time: a new one asks the running one to stop and waits for it.
/// Owns none of the objects it refers to.
class FilesystemScanner {
public:
    /// `signer` may be null (no signing); `keepOldSeals` keeps outdated seals
    /// as F.previous.<n>.seal instead of deleting them.
    FilesystemScanner(APICaller& apiCaller, bool verbose, UIInterface& ui, Signer* signer, bool keepOldSeals);
    FilesystemScanner(const FilesystemScanner&) = delete;
    FilesystemScanner& operator=(const FilesystemScanner&) = delete;

    /// One sealing scan of `directory`: retires outdated seals, hashes (and
    /// signs) new or changed files, registers them and fetches finished seals.
    /// With `verifyOnly` only status is reported; nothing changes on disk or
    /// at the service. Errors propagate; the scanner is released either way.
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
    /// existing companions (state, seal, signature, previous seals 1, 2, ...).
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

    /// Collects all seals below `directory` into its "sealarchive.zip".
    void archiveSeals(const std::filesystem::path& directory);
    /// Deletes all companion files below `directory`.
    void discardSeals(const std::filesystem::path& directory);

    /// Stores a newly received seal: writes F.seal, then removes the state
    /// file and reports Valid when the seal is complete, or writes the state
    /// file with the seal when it is not.
    void updateSeal(FileToSeal& file, const nlohmann::json& seal);

    /// Registers `toRegister` and fetches seals for `pending`. Without
    /// `final` it acts only once the lists are large. `bulkSealCache` holds
    /// the bulk seals fetched during this scan, by retrieval id. An entry of
    /// `toRegister` with an empty stateFile gets its state file beside its
    /// path (the scan keeps its long lists lean that way).
    void performScanActions(std::list<FileToSeal>& toRegister, std::list<FileToSeal>& pending, bool final,
                            std::map<std::string, nlohmann::json>& bulkSealCache);

    /// Runs one seal verifier command (`arguments` begins with the program
    /// name) and returns the text of its result file.
    std::string callSealVerifier(const std::list<std::string>& arguments);

private:
    // Waits for a running walk or scan to end and takes the scanner over.
    void claim();
    void release();

    // Decides, reports and sorts one file of a scan.
    void scanFile(const WalkEntry& entry, bool verifyOnly, FileScanInfo& info, std::list<FileToSeal>& toRegister,
                  std::list<FileToSeal>& pending);
    // Moves or deletes an outdated seal file.
    void retireSeal(const std::filesystem::path& file, const std::filesystem::path& sealFile);
    // Signs `file` and replaces its signature file; returns the file's hash.
    std::vector<uint8_t> signAndWriteSignature(const std::filesystem::path& file);

    // updateSeal for many files at once: all seal files are written, made
    // durable together, and only then are state files removed or rewritten.
    void updateSeals(const std::vector<std::pair<FileToSeal*, const nlohmann::json*>>& updates);

    void registerFiles(std::list<FileToSeal>& toRegister);
    void retrieveSeals(std::list<FileToSeal>& pending, std::map<std::string, nlohmann::json>& bulkSealCache);
    // One verifier run for the `files` of a bulk seal whose
    // text is in `sealFile`; updates the files it returns seals for.
    void retrieveChunk(const std::string& bulkSealId, std::span<FileToSeal* const> files, const std::string& sealFile);

    APICaller& apiCaller;
    bool verbose;
    UIInterface& ui;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    Signer* signer;
    bool keepOldSeals;
    // Set during a scan that hashes new files on a second thread.
    HashPrefetcher* prefetcher_ = nullptr;
};
