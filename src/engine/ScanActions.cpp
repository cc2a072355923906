#include <algorithm>
#include <exception>
#include <iterator>
#include <thread>
#include <iostream>
#include <span>
#include <vector>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "engine/ScopeExit.h"
#include "engine/SealFiles.h"

using nlohmann::json;

namespace {

constexpr size_t kRegistrationThreshold = 100000;
constexpr size_t kRegistrationBatch = 100000;
constexpr size_t kRetrievalThreshold = 10000;
constexpr size_t kRetrievalBatch = 100000;
// Members of one bulk seal handed to a single verifier run.
constexpr size_t kVerifierChunk = 2000;
const char* const kVerifierProgram = "./com.quorvantis.vs.test.SealVerifier.exe";

// Writes `text` to a new private temporary file and returns its path.
std::string writeTemporary(const std::string& suffix, const std::string& text) {
    auto [path, stream] = Util::writeTmpfile(suffix);
    if (*stream) *stream << text;
    if (*stream) stream->close();
    if (!*stream) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw ProcessingException("Cannot write the temporary file " + path + " .");
    }
    return path;
}

void writeStateFilesOf(std::list<FileToSeal>::iterator begin, std::list<FileToSeal>::iterator end) {
    for (auto file = begin; file != end; ++file) {
        // Derived for the write only: stored, the paths would double the
        // memory of a 100,000-file list just before it is dropped.
        if (file->stateFile.empty()) {
            SealFiles::writeStateFile(*file, CompanionFiles::stateFileTextOf(file->path.native()));
        } else {
            SealFiles::writeStateFile(*file);
        }
    }
}

// Creating files costs mostly kernel time; large batches are written by two
// threads, each taking half of the list. Which files get their state file
// first is of no consequence: an error still ends the registration.
void writeStateFiles(std::list<FileToSeal>& files) {
    constexpr size_t kParallelFrom = 2048;
    if (files.size() < kParallelFrom) {
        writeStateFilesOf(files.begin(), files.end());
        return;
    }
    auto middle = std::next(files.begin(), static_cast<std::ptrdiff_t>(files.size() / 2));
    std::exception_ptr workerError;
    std::thread worker([&] {
        try {
            writeStateFilesOf(middle, files.end());
        } catch (...) {
            workerError = std::current_exception();
        }
    });
    try {
        writeStateFilesOf(files.begin(), middle);
    } catch (...) {
        worker.join();
        throw;
    }
    worker.join();
    if (workerError) std::rethrow_exception(workerError);
}

}  // namespace

void FilesystemScanner::performScanActions(std::list<FileToSeal>& toRegister, std::list<FileToSeal>& pending,
                                           bool final, std::map<std::string, json>& bulkSealCache) {
    if (!toRegister.empty() && (final || toRegister.size() >= kRegistrationThreshold)) registerFiles(toRegister);
    if (!pending.empty() && (final || pending.size() >= kRetrievalThreshold)) {
        retrieveSeals(pending, bulkSealCache);
        if (!stopRequested) pending.clear();
    }
}

void FilesystemScanner::registerFiles(std::list<FileToSeal>& toRegister) {
    std::list<APICaller::Registration> results;
    auto next = toRegister.begin();
    while (next != toRegister.end() && !stopRequested) {
        std::list<std::vector<uint8_t>> hashes;
        for (; next != toRegister.end() && hashes.size() < kRegistrationBatch; ++next) hashes.push_back(next->hash);
        results.splice(results.end(), apiCaller.registerHashes(hashes, std::nullopt, std::nullopt, true));
    }
    if (stopRequested) return;
    if (results.size() != toRegister.size()) {
        throw ProcessingException("Number of retrievalIds does not equal files to seal.");
    }
    auto result = results.begin();
    for (FileToSeal& file : toRegister) {
        file.retrievalId = result->first;
        file.bulkSealId = result->second;
        ++result;
    }
    writeStateFiles(toRegister);
    toRegister.clear();
}

void FilesystemScanner::retrieveSeals(std::list<FileToSeal>& pending, std::map<std::string, json>& bulkSealCache) {
    auto next = pending.begin();
    while (next != pending.end() && !stopRequested) {
        // One pass: the next files, grouped by bulk seal in ascending id order.
        std::map<std::string, std::vector<FileToSeal*>> groups;
        for (size_t taken = 0; next != pending.end() && taken < kRetrievalBatch; ++next, ++taken) {
            if (!next->bulkSealId) throw ProcessingException("Missing bulk seal retrieval id for file.");
            groups[*next->bulkSealId].push_back(&*next);
        }

        std::map<std::string, json> passSeals;
        std::list<std::string> toFetch;
        for (const auto& group : groups) {
            auto cached = bulkSealCache.find(group.first);
            if (cached != bulkSealCache.end()) {
                passSeals.emplace(group.first, cached->second);
            } else {
                toFetch.push_back(group.first);
            }
        }
        if (!toFetch.empty()) {
            std::list<json> bulkSeals = apiCaller.getSeals(toFetch).second;
            auto seal = bulkSeals.begin();
            for (auto id = toFetch.begin(); id != toFetch.end() && seal != bulkSeals.end(); ++id, ++seal) {
                bulkSealCache.emplace(*id, *seal);
                passSeals.emplace(*id, *seal);
            }
        }

        for (const auto& [id, files] : groups) {
            auto found = passSeals.find(id);
            if (found == passSeals.end()) {
                throw ProcessingException("The sealing service did not return the bulk seal " + id + " .");
            }
            const json& bulkSeal = found->second;
            if (!SealFiles::isComplete(bulkSeal, "the bulk seal " + id)) continue;

            std::string sealFile;
            ScopeExit removeSealFile([&] {
                std::error_code ignored;
                if (!sealFile.empty()) std::filesystem::remove(sealFile, ignored);
            });
            sealFile = writeTemporary("sl", SealFiles::toText(bulkSeal));

            // The verifier's answer is read whole and parsed; chunks of the
            // group keep that bounded however many members are pending.
            for (size_t from = 0; from < files.size(); from += kVerifierChunk) {
                const size_t to = std::min(files.size(), from + kVerifierChunk);
                retrieveChunk(id, std::span(files).subspan(from, to - from), sealFile);
            }
        }
    }
}

void FilesystemScanner::retrieveChunk(const std::string& bulkSealId, std::span<FileToSeal* const> files,
                                      const std::string& sealFile) {
    std::string hexHashes;
    hexHashes.reserve(files.size() * 65);
    for (const FileToSeal* file : files) {
        if (!hexHashes.empty()) hexHashes += ',';
        hexHashes += Util::toHex(file->hash);
    }
    std::string hashesFile;
    ScopeExit removeHashesFile([&] {
        std::error_code ignored;
        if (!hashesFile.empty()) std::filesystem::remove(hashesFile, ignored);
    });
    hashesFile = writeTemporary("hsh", hexHashes);
    hexHashes = std::string();

    const std::list<std::string> arguments = {kVerifierProgram, "--getIndividualSeals", "@" + hashesFile,
                                              "@" + sealFile};
    if (verbose) std::cout << "Command to be executed: " << Util::join(arguments, " ") << "\n";
    json individualSeals = json::parse(callSealVerifier(arguments), nullptr, false);
    if (!individualSeals.is_array()) {
        throw ProcessingException("The seal verifier returned no list of seals for the bulk seal " + bulkSealId +
                                  " .");
    }
    // Files beyond the end of the answer keep their state files and are
    // tried again by the next scan.
    std::vector<std::pair<FileToSeal*, const json*>> updates;
    updates.reserve(std::min(files.size(), individualSeals.size()));
    auto individual = individualSeals.begin();
    for (auto file = files.begin(); file != files.end() && individual != individualSeals.end(); ++file, ++individual) {
        updates.emplace_back(*file, &*individual);
    }
    updateSeals(updates);
}
