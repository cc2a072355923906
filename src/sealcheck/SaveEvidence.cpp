/*
 * Gathers evidence for the anchored proofs of each sealed file and writes it to the file's
 * evidence companion. For each path, saveEvidence takes the lock on its directory and then has
 * saveOne handle the files one by one: read the seal, load earlier evidence, collect anew for each
 * proof, and write once at the end. Verdicts are combined from proof to file to the whole run, and
 * each file is reported before the next is begun.
 */
#include "sealcheck/SaveEvidence.h"

#include <atomic>
#include <filesystem>
#include <iostream>

#include "core/AtomicFile.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/DirectoryLock.h"
#include "sealcheck/EvidenceReplay.h"
#include "sealcheck/ModeReport.h"
#include "sealformat/TimeStampToken.h"

namespace fs = std::filesystem;

namespace sealcheck {

namespace {

// "Ethereum 4, block 12, hash 0x..." for gathered Ethereum evidence.
std::string factsOf(const sealformat::ParsedProof& proof, const ProofEvidence& entry) {
    if (entry.ethereum) {
        const EthereumReplay replay = replayEthereum(proof, *entry.ethereum);
        return proof.anchor->blockchainGeneralName + " " + proof.anchor->instanceName + ", block " +
               std::to_string(replay.block) + ", hash 0x" +
               Util::toHex(replay.blockHash.data(), replay.blockHash.size());
    }
    // Without Ethereum evidence the entry must hold at least one ledger record, as front and back
    // need one.
    return proof.anchor->blockchainGeneralName + " " + proof.anchor->instanceName + ", record " +
           std::to_string(entry.records.front().id) + " to " + std::to_string(entry.records.back().id);
}

// What an earlier evidence file holds, when it is one for this content.
Evidence earlierEvidence(const std::filesystem::path& file, const std::string& sha256) {
    // Evidence that cannot be read or parsed, or that is for other content, counts as none: it
    // only serves as a fallback and must not stop new evidence from being gathered.
    try {
        const std::optional<std::string> text = readEvidenceFile(file);
        if (!text) return {};
        Evidence earlier = parseEvidence(*text, file.string());
        if (earlier.sha256 == sha256) return earlier;
    } catch (const EvidenceError&) {
    }
    return {};
}

FileOutcome saveOne(const std::string& file, EvidenceCollector& collector) {
    FileOutcome outcome;
    std::string sha256;
    ReadSeal seal;
    if (!readSealedFile(file, outcome, sha256, seal)) return outcome;
    const std::filesystem::path evidenceFile = evidenceFileOf(file);
    const Evidence earlier = earlierEvidence(evidenceFile, sha256);
    Evidence evidence;
    evidence.sha256 = sha256;
    bool gathered = false;
    for (size_t i = 0; i < seal.proofs.size(); ++i) {
        const sealformat::ParsedProof& proof = seal.proofs[i];
        ProofOutcome done{i + 1, namedAnchor(proof), Verdict::Verified, "saved"};
        // Comes before the other cases, so that nothing is collected for a proof whose path does
        // not lead to the value it declares.
        if (proof.declaredAnchor && *proof.declaredAnchor != proof.anchoredValue) {
            done.verdict = Verdict::Failed;
            done.text = "the path leads to " + sealformat::toHex(proof.anchoredValue) +
                        ", not to the anchored value " + sealformat::toHex(*proof.declaredAnchor);
        } else if (!proof.anchor) {
            done.verdict = Verdict::Pending;
            done.text = "not anchored yet";
        } else if (proof.anchor->blockchainGeneralName == sealformat::kTimeStampGeneralName) {
            done.text = "nothing to gather: the seal holds the token, its own evidence";
        } else {
            try {
                ProofEvidence entry = collector.collect(proof, i + 1);
                // Runs before the entry is stored: if the replay inside throws an EvidenceError,
                // the new entry is not taken and the handler below falls back to the earlier one.
                done.facts = factsOf(proof, entry);
                evidence.proofs.push_back(std::move(entry));
                gathered = true;
            } catch (const EvidenceError& error) {
                done.verdict = collector.lastFailureWasUnreachable() ? Verdict::NotChecked : Verdict::Failed;
                done.text = error.what();
                const ProofEvidence* kept = earlier.forProof(i + 1);
                // The proof number alone is not enough, because the file may have been sealed
                // again with another anchor under the same number; the transaction must match too.
                if (kept != nullptr && kept->transaction == proof.anchor->blockChainId) {
                    evidence.proofs.push_back(*kept);
                    done.text += "; the earlier evidence for it is kept";
                }
            }
        }
        outcome.verdict = combine(outcome.verdict, done.verdict);
        outcome.proofs.push_back(std::move(done));
    }
    // Entries that were merely kept do not count as gathered. If no proof gave new evidence, the
    // earlier file stays untouched.
    if (!gathered) return outcome;
    try {
        writeFileAtomically(evidenceFile, evidenceText(evidence), Durability::Synced);
        outcome.written = evidenceFile.string();
    } catch (const ProcessingException& problem) {
        // The proof outcomes stay as they were, but the file as a whole fails, since what was
        // gathered did not reach the disk.
        outcome.verdict = Verdict::Failed;
        outcome.reason = problem.what();
    }
    return outcome;
}

}  // namespace

Verdict saveEvidence(const std::vector<std::string>& paths, EvidenceCollector& collector, std::ostream& out,
                     bool json) {
    Verdict overall = Verdict::Verified;
    // Stays false throughout, so the wait for a lock is not cut short through this flag.
    const std::atomic<bool> neverStop{false};
    for (const std::string& path : paths) {
        // A scan sweeps the temporaries of companions it finds in its tree, the
        // evidence's among them: the evidence is written while no scan runs there.
        std::error_code error;
        // For "docs/a.txt" this is "docs"; a bare "a.txt" has an empty parent, which becomes "."
        // below.
        const fs::path tree = fs::is_directory(path, error) ? fs::path(path) : fs::path(path).parent_path();
        const DirectoryLock lock(
            tree.empty() ? fs::path(".") : tree,
            [](const fs::path& busy) {
                std::cerr << "Another scan of " << busy.string() << " is running; waiting." << std::endl;
            },
            neverStop);
        // Passes one path at a time, so that its files are handled while the lock on that path's
        // tree is in scope; the next path takes its own.
        forEachSealedFile({path}, [&](const std::string& file, const WalkEntry*) {
            const FileOutcome outcome = saveOne(file, collector);
            writeOutcome(out, json, outcome, "evidence saved in");
            overall = combine(overall, outcome.verdict);
        });
    }
    return overall;
}

}  // namespace sealcheck
