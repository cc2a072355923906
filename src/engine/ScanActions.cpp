#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "client/ServiceStatusError.h"
#include "core/ParallelLoop.h"
#include "core/PrintableName.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/BatchedSealWriter.h"
#include "engine/BulkSealCache.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "engine/PassedOverFiles.h"
#include "engine/RegistrationList.h"
#include "engine/ScopeExit.h"
#include "engine/SealFiles.h"
#include "engine/StableHash.h"
#include "engine/VerifierAnswer.h"

using nlohmann::json;

namespace {

constexpr size_t kRetrievalThreshold = 10000;
constexpr size_t kRetrievalBatch = 100000;
// Members of one bulk seal handed to a single verifier run.
constexpr size_t kVerifierChunk = 2000;
const char* const kVerifierProgram = "./com.quorvantis.vs.test.SealVerifier.exe";

}  // namespace

void FilesystemScanner::performScanActions(RegistrationList& toRegister, std::list<FileToSeal>& pending,
                                           bool final, BulkSealCache& bulkSealCache) {
    // Outside a scan, the files passed over are named in an error of its own.
    std::optional<PassedOverFiles> own;
    PassedOverFiles& problems = passedOver_ ? *passedOver_ : own.emplace(ui);

    if (!toRegister.empty() && (final || toRegister.size() >= kRegistrationBatch))
        registerFiles(toRegister, problems);
    if (!pending.empty() && (final || pending.size() >= kRetrievalThreshold)) {
        retrieveSeals(pending, bulkSealCache, problems);
        if (!stopRequested) pending.clear();
    }
    if (own && !own->empty()) throw FilesPassedOverError(own->entries(), FileScanInfo{});
}

void FilesystemScanner::retrieveSeals(std::list<FileToSeal>& pending, BulkSealCache& bulkSealCache,
                                      PassedOverFiles& problems) {
    BatchedSealWriter writer(ui, problems);
    // A failure ends the scan; the seals written before it are kept whole.
    ScopeExit finishOnFailure([&] {
        try {
            writer.finish();
        } catch (const std::exception&) {
            // The failure under way is the one to report; the state files
            // left are settled by the next scan.
        }
    });
    auto next = pending.begin();
    while (next != pending.end() && !stopRequested) {
        // One pass: the next files, grouped by bulk seal in ascending id order.
        std::map<std::string, std::vector<FileToSeal*>> groups;
        for (size_t taken = 0; next != pending.end() && taken < kRetrievalBatch; ++next, ++taken) {
            if (!next->bulkSealId) {
                problems.add(next->path, "Missing bulk seal retrieval id for file.");
                continue;
            }
            groups[*next->bulkSealId].push_back(&*next);
        }

        std::list<std::string> toFetch;
        for (const auto& group : groups)
            if (!bulkSealCache.find(group.first)) toFetch.push_back(group.first);
        if (!toFetch.empty()) {
            // Each fetched seal is judged and stored at once, so that only
            // one answer's JSON is held at a time.
            for (auto& [id, seal] : fetchBulkSeals(toFetch)) bulkSealCache.add(id, seal);
        }

        for (const auto& [id, files] : groups) {
            const BulkSealCache::Entry* bulkSeal = bulkSealCache.find(id);
            if (bulkSeal == nullptr) {
                // Its members cannot be sealed by any later scan either; the
                // state files stay, in case another account or service
                // configuration still knows the registration.
                for (const FileToSeal* file : files) {
                    problems.add(file->path,
                                 "The sealing service does not know the bulk seal " + id + " recorded in " +
                                     quotedPath(file->stateFile) +
                                     "; remove that state file to have the file registered again.");
                }
                continue;
            }
            if (bulkSeal->kind == BulkSealCache::Entry::Kind::Malformed) {
                for (const FileToSeal* file : files) problems.add(file->path, bulkSeal->problem);
                continue;
            }
            if (bulkSeal->kind == BulkSealCache::Entry::Kind::Incomplete) continue;

            // The verifier's answer is read whole; chunks of the group keep
            // it bounded however many members are pending.
            for (size_t from = 0; from < files.size(); from += kVerifierChunk) {
                const size_t to = std::min(files.size(), from + kVerifierChunk);
                retrieveChunk(id, std::span(files).subspan(from, to - from), bulkSeal->sealFile, writer,
                              problems);
            }
        }
    }
    finishOnFailure.dismiss();
    writer.finish();
}

std::map<std::string, json> FilesystemScanner::fetchBulkSeals(const std::list<std::string>& ids) {
    std::map<std::string, json> found;
    auto takeOver = [&](const std::list<std::string>& asked, std::list<json> seals) {
        // Seals that name their id are taken by it: a service that leaves out
        // an id it does not know must not shift the others onto wrong files.
        const bool named = std::all_of(seals.begin(), seals.end(), [](const json& seal) {
            auto id = seal.find("retrievalId");
            return id != seal.end() && id->is_string();
        });
        if (named) {
            for (json& seal : seals) {
                const std::string id = seal["retrievalId"].get<std::string>();
                if (std::find(asked.begin(), asked.end(), id) != asked.end())
                    found.emplace(id, std::move(seal));
            }
            return;
        }
        // Otherwise one seal per id asked, in that order; seals beyond them
        // are ignored.
        auto seal = seals.begin();
        for (auto id = asked.begin(); id != asked.end() && seal != seals.end(); ++id, ++seal)
            found.emplace(*id, std::move(*seal));
    };
    try {
        takeOver(ids, apiCaller.getSeals(ids).second);
        return found;
    } catch (const ServiceStatusError& error) {
        if (error.status() != 404) throw;
    }
    if (ids.size() == 1) return found;
    // The service refuses the whole request for one id it does not know:
    // asked one by one, the others are still fetched.
    for (const std::string& id : ids) {
        try {
            takeOver({id}, apiCaller.getSeals({id}).second);
        } catch (const ServiceStatusError& error) {
            if (error.status() != 404) throw;
        }
    }
    return found;
}

void FilesystemScanner::retrieveChunk(const std::string& bulkSealId, std::span<FileToSeal* const> files,
                                      const std::string& sealFile, BatchedSealWriter& writer,
                                      PassedOverFiles& problems) {
    // A seal is written only for the content that was registered: a file
    // replaced by an older one (mv, cp -p, tar x) keeps the state file of
    // its predecessor, which its modification time does not give away.
    // Hashed on every thread the budget gives, reported here.
    std::vector<StableHash> hashed(files.size());
    std::vector<std::exception_ptr> failures(files.size());
    parallelFor(
        files.size(),
        [&](size_t i, size_t) {
            try {
                hashed[i] = hashStableFile(files[i]->path, nullptr, CryptUtil::LargeFileReads::Inline);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        },
        LoopSpread{0, 16});
    std::vector<FileToSeal*> confirmedFiles;
    std::vector<FileStatus> confirmedStatus;
    for (size_t i = 0; i < files.size(); ++i) {
        FileToSeal* file = files[i];
        try {
            if (failures[i]) std::rethrow_exception(failures[i]);
            const StableHash& current = hashed[i];
            if (current.outcome != StableHash::Outcome::Hashed) continue;  // the next scan looks again
            if (current.hash != file->hash) {
                // Not the registered content: the next scan registers it anew.
                std::filesystem::remove(file->stateFile);
                ui.setValidityStatus(file->path, UIInterface::ValidityStatus::Invalid);
                continue;
            }
            confirmedFiles.push_back(file);
            confirmedStatus.push_back(current.status);
        } catch (const ProcessingException& error) {
            problems.add(file->path, error);
        } catch (const std::system_error& error) {
            problems.add(file->path, error);
        }
    }
    if (confirmedFiles.empty()) return;

    std::string hexHashes;
    hexHashes.reserve(confirmedFiles.size() * 65);
    for (const FileToSeal* file : confirmedFiles) {
        if (!hexHashes.empty()) hexHashes += ',';
        hexHashes += Util::toHex(file->hash);
    }
    std::string hashesFile;
    ScopeExit removeHashesFile([&] {
        std::error_code ignored;
        if (!hashesFile.empty()) std::filesystem::remove(hashesFile, ignored);
    });
    hashesFile = Util::writeTmpfileText("hsh", hexHashes);
    hexHashes = std::string();

    const std::list<std::string> arguments = {kVerifierProgram, "--getIndividualSeals", "@" + hashesFile,
                                              "@" + sealFile};
    if (verbose) std::cout << "Command to be executed: " << Util::join(arguments, " ") << "\n";
    const VerifierAnswer answer(callSealVerifier(arguments), bulkSealId);
    // Files beyond the end of the answer keep their state files and are
    // tried again by the next scan.
    std::vector<BatchedSealWriter::Seal> seals;
    seals.reserve(std::min(confirmedFiles.size(), answer.size()));
    for (size_t i = 0; i < confirmedFiles.size() && i < answer.size(); ++i)
        seals.push_back({confirmedFiles[i], answer.seal(i), confirmedStatus[i]});
    writer.write(seals);
}
