#include "sealcheck/LedgerLookup.h"

#include "core/ProcessingException.h"
#include "core/Util.h"

namespace sealcheck {

void LedgerLookup::load() {
    loaded_ = true;
    std::string text;
    try {
        text = Util::readFileAsText(file_);
    } catch (const ProcessingException&) {
        unreadable_ = "the ledger file " + file_.string() + " cannot be read";
        return;
    }
    contents_ = sealformat::parseLedger(text);
    if (const auto& at = contents_.chainBreak) {
        broken_ = "the ledger " + file_.string() + " has been tampered with: record " +
                  std::to_string(at->recordNumber) +
                  (at->malformed ? " is not a ledger record" : " does not chain to the one before it");
        return;
    }
    byHash_.reserve(contents_.records.size());
    for (size_t i = 0; i < contents_.records.size(); ++i) byHash_.emplace(contents_.records[i].hash, i);
}

void LedgerLookup::check(const sealformat::ParsedProof& proof, ProofResult& result) {
    if (!loaded_) load();
    if (!unreadable_.empty()) {
        result.verdict = Verdict::NotChecked;
        result.reason = unreadable_;
        return;
    }
    if (!broken_.empty()) {
        result.verdict = Verdict::Failed;
        result.reason = broken_;
        return;
    }
    const std::string& id = proof.anchor->blockChainId;
    auto found = byHash_.find(id);
    if (found == byHash_.end()) {
        result.verdict = Verdict::Failed;
        result.reason = "the ledger " + file_.string() + " has no record " + id;
        return;
    }
    const sealformat::LedgerRecord& record = contents_.records[found->second];
    const std::array<uint8_t, 35> payload = sealformat::anchorPayload(*proof.declaredAnchor);
    const std::string expected = Util::toHex(payload.data(), payload.size());
    result.record = record.id;
    if (record.value != expected) {
        result.verdict = Verdict::Failed;
        result.reason = "ledger record " + std::to_string(record.id) + " holds " + record.value +
                        ", not the anchor tag 565301 followed by the anchored value " +
                        sealformat::toHex(*proof.declaredAnchor);
        return;
    }
    result.attestedTimeMs = record.time;
    result.verdict = Verdict::Verified;
}

}  // namespace sealcheck
