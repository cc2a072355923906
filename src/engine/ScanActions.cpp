#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "client/ServiceStatusError.h"
#include "core/JsonNesting.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "engine/PassedOverFiles.h"
#include "engine/PathQuoting.h"
#include "engine/RegistrationList.h"
#include "engine/ScopeExit.h"
#include "engine/SealFiles.h"
#include "engine/StableHash.h"

using nlohmann::json;

namespace {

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

}  // namespace

void FilesystemScanner::performScanActions(RegistrationList& toRegister, std::list<FileToSeal>& pending,
                                           bool final, std::map<std::string, json>& bulkSealCache) {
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

void FilesystemScanner::retrieveSeals(std::list<FileToSeal>& pending,
                                      std::map<std::string, json>& bulkSealCache, PassedOverFiles& problems) {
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
            for (auto& [id, seal] : fetchBulkSeals(toFetch)) {
                bulkSealCache.emplace(id, seal);
                passSeals.emplace(id, std::move(seal));
            }
        }

        for (const auto& [id, files] : groups) {
            auto found = passSeals.find(id);
            if (found == passSeals.end()) {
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
            const json& bulkSeal = found->second;
            bool complete = false;
            try {
                complete = SealFiles::isComplete(bulkSeal, "the bulk seal " + id);
            } catch (const ProcessingException& error) {
                for (const FileToSeal* file : files) problems.add(file->path, error);
                continue;
            }
            if (!complete) continue;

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
                retrieveChunk(id, std::span(files).subspan(from, to - from), sealFile, problems);
            }
        }
    }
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
                                      const std::string& sealFile, PassedOverFiles& problems) {
    // A seal is written only for the content that was registered: a file
    // replaced by an older one (mv, cp -p, tar x) keeps the state file of
    // its predecessor, which its modification time does not give away.
    std::vector<FileToSeal*> confirmedFiles;
    std::vector<FileStatus> confirmedStatus;
    for (FileToSeal* file : files) {
        try {
            StableHash current = hashStableFile(file->path);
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
    hashesFile = writeTemporary("hsh", hexHashes);
    hexHashes = std::string();

    const std::list<std::string> arguments = {kVerifierProgram, "--getIndividualSeals", "@" + hashesFile,
                                              "@" + sealFile};
    if (verbose) std::cout << "Command to be executed: " << Util::join(arguments, " ") << "\n";
    const std::string answer = callSealVerifier(arguments);
    const std::string what = "The seal verifier's answer for the bulk seal " + bulkSealId;
    JsonNesting::require(answer, what);
    json individualSeals = json::parse(answer, nullptr, false);
    if (!individualSeals.is_array()) {
        throw ProcessingException("The seal verifier returned no list of seals for the bulk seal " +
                                  bulkSealId + " .");
    }
    // Files beyond the end of the answer keep their state files and are
    // tried again by the next scan.
    std::vector<std::pair<FileToSeal*, const json*>> updates;
    updates.reserve(std::min(confirmedFiles.size(), individualSeals.size()));
    auto individual = individualSeals.begin();
    for (auto file = confirmedFiles.begin();
         file != confirmedFiles.end() && individual != individualSeals.end(); ++file, ++individual) {
        updates.emplace_back(*file, &*individual);
    }
    confirmedStatus.resize(updates.size());
    updateSeals(updates, &confirmedStatus, &problems);
}
