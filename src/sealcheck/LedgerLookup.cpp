#include "sealcheck/LedgerLookup.h"

#include "core/Util.h"
#include "sealformat/LedgerStream.h"

namespace sealcheck {

void LedgerLookup::load() {
    loaded_ = true;
    try {
        sealformat::LedgerStream stream(file_);
        while (std::optional<sealformat::LedgerRecord> record = stream.next()) {
            if (index_.size() < kIndexedRecords)
                index_.emplace(record->hash, Entry{record->id, record->time, std::move(record->value)});
            else
                indexComplete_ = false;
        }
    } catch (const sealformat::LedgerStreamError& error) {
        if (error.kind() == sealformat::LedgerStreamError::Kind::Unreadable)
            unreadable_ = error.what();
        else
            broken_ = error.what();
        index_.clear();
    }
}

std::optional<LedgerLookup::Entry> LedgerLookup::find(const std::string& hash) {
    if (auto it = index_.find(hash); it != index_.end()) return it->second;
    if (indexComplete_) return std::nullopt;
    if (auto it = pastIndex_.find(hash); it != pastIndex_.end()) return it->second;
    std::optional<Entry> found;
    sealformat::LedgerStream stream(file_);
    while (std::optional<sealformat::LedgerRecord> record = stream.next())
        if (record->hash == hash) {
            found = Entry{record->id, record->time, std::move(record->value)};
            break;
        }
    pastIndex_.emplace(hash, found);
    return found;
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
    std::optional<Entry> record;
    try {
        record = find(id);
    } catch (const sealformat::LedgerStreamError& error) {
        // The file changed since it was read whole.
        result.verdict = Verdict::NotChecked;
        result.reason = error.what();
        return;
    }
    if (!record) {
        result.verdict = Verdict::Failed;
        result.reason = "the ledger " + file_.string() + " has no record " + id;
        return;
    }
    const std::array<uint8_t, 35> payload = sealformat::anchorPayload(*proof.declaredAnchor);
    const std::string expected = Util::toHex(payload.data(), payload.size());
    result.record = record->id;
    if (record->value != expected) {
        result.verdict = Verdict::Failed;
        result.reason = "ledger record " + std::to_string(record->id) + " holds " + record->value +
                        ", not the anchor tag 565301 followed by the anchored value " +
                        sealformat::toHex(*proof.declaredAnchor);
        return;
    }
    result.attestedTimeMs = record->time;
    result.verdict = Verdict::Verified;
}

}  // namespace sealcheck
