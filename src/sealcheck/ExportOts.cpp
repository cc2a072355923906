/*
 * Writes an OpenTimestamps file beside each sealed file, joining the paths of its anchored proofs.
 * For every file the seal and any evidence are read, each proof is replayed as far as its evidence
 * reaches, and the resulting paths are serialized together. Evidence and format problems become
 * verdicts and texts in the FileOutcome, and a failed file gets no output. Verdicts are combined
 * from proof to file and from file to the whole run.
 */
#include "sealcheck/ExportOts.h"

#include <stdexcept>

#include "core/AtomicFile.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "sealcheck/Evidence.h"
#include "sealcheck/EvidenceReplay.h"
#include "sealcheck/ModeReport.h"
#include "sealcheck/OtsExport.h"

namespace sealcheck {

namespace {

FileOutcome exportOne(const std::string& file) {
    FileOutcome outcome;
    std::string sha256;
    ReadSeal seal;
    // On false the outcome is returned as it stands; `sha256` and `seal` are used only after a
    // true.
    if (!readSealedFile(file, outcome, sha256, seal)) return outcome;
    Evidence evidence;
    try {
        // Having no evidence file is no error: `evidence` stays as constructed and the export goes
        // on. Evidence recorded for another file's hash fails this one before any proof is looked
        // at.
        if (const std::optional<std::string> text = readEvidenceFile(evidenceFileOf(file))) {
            evidence = parseEvidence(*text, evidenceFileOf(file).string());
            if (evidence.sha256 != sha256)
                throw EvidenceError("the evidence file " + evidenceFileOf(file).string() +
                                    " is for another file");
        }
    } catch (const EvidenceError& error) {
        outcome.verdict = Verdict::Failed;
        outcome.reason = error.what();
        return outcome;
    }
    std::vector<ots::Path> paths;
    for (size_t i = 0; i < seal.proofs.size(); ++i) {
        const sealformat::ParsedProof& proof = seal.proofs[i];
        ProofOutcome done{i + 1, namedAnchor(proof), Verdict::Verified, ""};
        const ProofEvidence* entry = evidence.forProof(i + 1);
        // Caught per proof, so that one bad proof does not keep the later ones from being
        // reported.
        try {
            // The replays compare evidence with the declared anchor only. This test ties that
            // anchor to the seal's path, so it has to come before them.
            if (proof.declaredAnchor && *proof.declaredAnchor != proof.anchoredValue)
                throw EvidenceError("the path leads to " + sealformat::toHex(proof.anchoredValue) +
                                    ", not to the anchored value " +
                                    sealformat::toHex(*proof.declaredAnchor));
            // Tested before the branches below, which dereference the anchor.
            if (!proof.anchor) {
                done.verdict = Verdict::Pending;
                done.text = "not anchored yet: left out";
            } else if (entry != nullptr && entry->transaction != proof.anchor->blockChainId) {
                throw EvidenceError("the evidence for proof " + std::to_string(i + 1) +
                                    " is for another record");
            } else if (entry != nullptr && entry->ethereum) {
                const EthereumReplay replay = replayEthereum(proof, *entry->ethereum);
                paths.push_back(ots::ethereumPath(proof, replay));
                done.facts = proof.anchor->blockchainGeneralName + " " + proof.anchor->instanceName +
                             ", block " + std::to_string(replay.block) + ", hash 0x" +
                             Util::toHex(replay.blockHash.data(), replay.blockHash.size());
                done.text = "to the block hash";
            } else if (entry != nullptr) {
                // All records are replayed and any of them can fail the proof, but the exported
                // path continues only through the first, the one the seal names.
                const LedgerReplay replay = replayLedger(proof, entry->records);
                paths.push_back(ots::ledgerPath(proof, entry->records.front()));
                done.facts = proof.anchor->blockchainGeneralName + " " + proof.anchor->instanceName +
                             ", record " + std::to_string(replay.record);
                done.text = "to the record's hash";
            } else {
                // Without evidence the path simply ends earlier, at the anchored value, and the
                // proof keeps its Verified verdict.
                paths.push_back(ots::anchorPath(proof));
                done.text = "to the anchored value (no evidence)";
            }
        } catch (const EvidenceError& error) {
            done.verdict = Verdict::Failed;
            done.text = error.what();
        }
        outcome.verdict = combine(outcome.verdict, done.verdict);
        outcome.proofs.push_back(std::move(done));
    }
    // Pending proofs alone do not stop the export: with one of three pending, the other two are
    // written. When all are pending there is no path and so no file.
    if (outcome.verdict == Verdict::Failed || paths.empty()) return outcome;
    const std::filesystem::path target = file + kOtsSuffix;
    try {
        // The digest is dereferenced unchecked, which relies on `sha256` being the 64 hex digits
        // of the file's hash.
        const std::vector<uint8_t> bytes = ots::serialize(*sealformat::digestFromHex(sha256), paths);
        writeFileAtomically(target, bytes.data(), bytes.size(), Durability::Unsynced);
        // Set only once the write has returned, so a failed write never names a file as written.
        outcome.written = target.string();
    } catch (const std::invalid_argument& error) {
        outcome.verdict = Verdict::Failed;
        outcome.reason = std::string("the proof does not fit the OpenTimestamps format: ") + error.what();
    } catch (const ProcessingException& problem) {
        outcome.verdict = Verdict::Failed;
        outcome.reason = problem.what();
    }
    return outcome;
}

}  // namespace

Verdict exportOts(const std::vector<std::string>& paths, std::ostream& out, bool json) {
    // The starting value for combining, and the result when no sealed file is found. Each outcome
    // is reported as soon as its file is done.
    Verdict overall = Verdict::Verified;
    forEachSealedFile(paths, [&](const std::string& file, const WalkEntry*) {
        const FileOutcome outcome = exportOne(file);
        writeOutcome(out, json, outcome, "exported");
        overall = combine(overall, outcome.verdict);
    });
    return overall;
}

}  // namespace sealcheck
