/*
 * Turns results into indented text lines, written straight to the stream. A file's own verdict
 * comes first, followed by its proofs, the common time, the signature and the previous seals, with
 * the optional parts left out when they have no value. The text of a proof is put together from
 * two halves, the facts about its anchor and the verdict on it.
 */
#include "sealcheck/HumanReport.h"

namespace sealcheck {

namespace {

std::string withReason(Verdict verdict, const std::string& reason) {
    std::string text = verdictName(verdict);
    if (!reason.empty()) text += ": " + reason;
    return text;
}

// "Ethereum 4, transaction 0x.., block 123, <time>, 42 confirmations".
std::string proofFacts(const ProofResult& proof) {
    // Without a source name there is nothing to tell; the caller then leaves out the separator as
    // well.
    if (proof.generalName.empty()) return {};
    std::string text = proof.generalName + " " + proof.instanceName;
    // The order matters: an offline proof with a block hash shows the block to compare, and a
    // known record number wins over the transaction text. Only a Local proof whose record was not
    // found falls back to that text.
    if (proof.offline && !proof.blockHash.empty())
        text += ", block " + std::to_string(proof.block.value_or(0)) + ", hash " + proof.blockHash;
    else if (proof.record)
        text += ", record " + std::to_string(*proof.record);
    else if (proof.generalName == "Local")
        text += ", record " + proof.transaction;
    else if (proof.generalName == "RFC3161")
        text += ", token " + proof.transaction;
    else
        text += ", transaction " + proof.transaction;
    // The offline form above has already printed the block along with its hash, so it must not
    // appear twice.
    if (proof.block && proof.blockHash.empty()) text += ", block " + std::to_string(*proof.block);
    if (proof.attestedTimeMs) {
        // Both times are compared in whole seconds: 5000 and 5900 ms both give 5 and count as
        // equal, while 5900 and 6000 ms differ and add the seal's time.
        text += ", " + utcText(*proof.attestedTimeMs);
        // The source's own time is what counts; a seal claiming another says so.
        if (*proof.attestedTimeMs / 1000 != proof.claimedTimeMs / 1000)
            text += " (the seal says " + utcText(proof.claimedTimeMs) + ")";
    }
    if (proof.confirmations)
        text += ", " + std::to_string(*proof.confirmations) +
                (*proof.confirmations == 1 ? " confirmation" : " confirmations");
    return text;
}

// "verified offline; <what is left to do>", or the verdict and its reason.
std::string proofVerdict(const ProofResult& proof) {
    // Any other verdict shows its reason and drops the note, which is printed only for verified
    // proofs.
    if (proof.verdict != Verdict::Verified) return withReason(proof.verdict, proof.reason);
    std::string text = proof.offline ? "verified offline" : "verified";
    if (!proof.note.empty()) text += "; " + proof.note;
    return text;
}

}  // namespace

void HumanReport::file(const FileResult& result) {
    out_ << result.file << ": " << withReason(result.verdict, result.reason) << "\n";
    for (const ProofResult& proof : result.proofs) {
        const std::string facts = proofFacts(proof);
        out_ << "  proof " << proof.number << ": " << (facts.empty() ? "" : facts + ": ")
             << proofVerdict(proof) << "\n";
    }
    if (result.everySourceByMs)
        out_ << "  every source proves the content existed by " << utcText(*result.everySourceByMs) << "\n";
    if (result.signature)
        out_ << "  signature " << result.signature->file << ": "
             << withReason(result.signature->verdict, result.signature->reason) << "\n";
    for (const PreviousSeal& previous : result.previousSeals) {
        out_ << "  previous seal " << previous.number << ", " << previous.file << ": ";
        // A problem takes the place of the anchors, and the loop goes on with the next seal.
        if (!previous.problem.empty()) {
            out_ << previous.problem << "\n";
            continue;
        }
        if (previous.anchors.empty()) out_ << "not anchored";
        // The first anchor gets the word "anchored" and later ones a semicolon, giving "anchored A
        // (..); B (..)". The time is the one the seal claims, not one confirmed by a source.
        for (size_t i = 0; i < previous.anchors.size(); ++i) {
            const ProofResult& anchor = previous.anchors[i];
            out_ << (i == 0 ? "anchored " : "; ") << utcText(anchor.claimedTimeMs) << " ("
                 << anchor.generalName << " " << anchor.instanceName << ")";
        }
        out_ << "\n";
    }
}

void HumanReport::treeEntry(const TreeEntry& entry) {
    out_ << entry.file << ": " << treeStateName(entry.state);
    if (!entry.reason.empty()) out_ << ": " << entry.reason;
    out_ << "\n";
}

void HumanReport::treeTotals(const std::string& root, const TreeTotals& totals) {
    // Only a count of exactly 1 takes the singular, so an empty tree reads "0 files".
    out_ << root << ": " << totals.files << (totals.files == 1 ? " file: " : " files: ") << totals.sealed
         << " sealed, " << totals.pending << " pending, " << totals.unsealed << " unsealed, "
         << totals.changed << " changed, " << totals.malformed << " seal malformed\n";
}

}  // namespace sealcheck
