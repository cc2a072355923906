/*
 * Finds the sealed files a list of paths names, checks each against its seal and prints its
 * outcome as text or as JSON Lines. A caller gets each file from forEachSealedFile, lets
 * readSealedFile fill in the file, verdict and reason, adds its own proof outcomes, and passes the
 * result to writeOutcome. Nothing is kept between calls: FileOutcome carries all that the steps
 * share.
 */
#include "sealcheck/ModeReport.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "engine/DirectoryWalker.h"
#include "engine/FileFilter.h"

namespace fs = std::filesystem;

namespace sealcheck {

namespace {

// The pointer may point into `done`, so it is good only as long as that string; the callers below
// copy it into JSON within the same expression.
const char* statusOf(Verdict verdict, const std::string& done) {
    return verdict == Verdict::Verified ? done.c_str() : verdictName(verdict);
}

}  // namespace

void writeOutcome(std::ostream& out, bool json, const FileOutcome& outcome, const std::string& done) {
    if (json) {
        nlohmann::json line = {{"file", outcome.file}, {"status", statusOf(outcome.verdict, "done")}};
        if (!outcome.written.empty()) line["written"] = outcome.written;
        if (!outcome.reason.empty()) line["reason"] = outcome.reason;
        nlohmann::json proofs = nlohmann::json::array();
        for (const ProofOutcome& proof : outcome.proofs) {
            nlohmann::json entry = {{"proof", proof.number}, {"status", statusOf(proof.verdict, "done")}};
            if (!proof.facts.empty()) entry["facts"] = proof.facts;
            // The text's key depends on the verdict: "done" for a verified proof, "reason" for any
            // other.
            entry[proof.verdict == Verdict::Verified ? "done" : "reason"] = proof.text;
            proofs.push_back(std::move(entry));
        }
        line["proofs"] = std::move(proofs);
        // A file name need not be valid UTF-8; with the default handler dump would throw on one,
        // while this one puts the replacement character in its place.
        out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return;
    }
    out << outcome.file << ": ";
    // A reason wins over a written companion, so a file with both is shown as its verdict and
    // reason.
    if (!outcome.reason.empty())
        out << verdictName(outcome.verdict) << ": " << outcome.reason;
    else if (!outcome.written.empty())
        out << done << " " << outcome.written;
    else
        out << verdictName(outcome.verdict) << ": nothing written";
    out << "\n";
    for (const ProofOutcome& proof : outcome.proofs) {
        out << "  proof " << proof.number << ": " << (proof.facts.empty() ? "" : proof.facts + ": ");
        if (proof.verdict == Verdict::Verified)
            out << proof.text << "\n";
        else
            out << verdictName(proof.verdict) << ": " << proof.text << "\n";
    }
}

void forEachSealedFile(const std::vector<std::string>& paths,
                       const std::function<void(const std::string& file, const WalkEntry* walked)>& each) {
    for (const std::string& path : paths) {
        std::error_code error;
        // A path that is missing or cannot be examined is no directory either, so it goes to
        // `each` as a file and the failure is reported there.
        if (!fs::is_directory(path, error)) {
            each(path, nullptr);
            continue;
        }
        walkTree(path, [&](const WalkEntry& entry) {
            if (entry.regularFile && nameToBeHandled(entry.name) &&
                entry.hasSibling(std::string(entry.name) + ".seal"))
                each(entry.path, &entry);
            return true;
        });
    }
}

bool readSealedFile(const std::string& file, FileOutcome& outcome, std::string& sha256, ReadSeal& seal) {
    outcome.file = file;
    // Failed is set first so that every early return leaves a failure; only passing the last
    // comparison turns it into Verified.
    outcome.verdict = Verdict::Failed;
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::is_regular_file(status)) {
        outcome.reason = fs::exists(status) ? "it is not a regular file" : "the file does not exist";
        return false;
    }
    const fs::path sealFile = CompanionFiles::sealFileOf(file);
    try {
        // Looking for the seal first spares hashing a file that has none.
        if (!CompanionFiles::entryExists(sealFile)) {
            outcome.reason = "there is no seal " + sealFile.string();
            return false;
        }
        sha256 = Util::toHex(CryptUtil::hashFile(file));
        seal = readSealFile(sealFile);
    } catch (const ProcessingException& problem) {
        outcome.reason = problem.what();
        return false;
    }
    const std::string sealed = sealformat::toHex(seal.proofs.front().docHash);
    // Both sides are hex text, so the two toHex functions must write the same letter case.
    if (sealed != sha256) {
        outcome.reason = "the file has changed: its SHA-256 is " + sha256 + ", the seal is for " + sealed;
        return false;
    }
    outcome.verdict = Verdict::Verified;
    return true;
}

std::string namedAnchor(const sealformat::ParsedProof& proof) {
    if (!proof.anchor) return {};
    const sealformat::Anchor& anchor = *proof.anchor;
    const bool ledger = anchor.blockchainGeneralName == "Local";
    return anchor.blockchainGeneralName + " " + anchor.instanceName +
           (ledger ? ", record " : ", transaction ") + anchor.blockChainId;
}

}  // namespace sealcheck
