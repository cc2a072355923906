/*
 * Checks proofs against a ledger file that is read whole on the first check and indexed by record
 * hash. When the ledger has more records than the index may hold, a hash not found there costs
 * another pass over the file, whose outcome is remembered. A reading error from the first pass is
 * kept and answers every later check.
 */
#include "sealcheck/LedgerLookup.h"

#include "core/Util.h"
#include "sealformat/LedgerStream.h"

namespace sealcheck {

LedgerLookup::Entry LedgerLookup::entryOf(const sealformat::LedgerRecord& record) {
    Entry entry{record.id, record.time, {}, {}};
    std::optional<sealformat::Digest> anchored;
    // An anchor value has 70 characters: the 6 of the tag 565301 and 64 hex digits for the digest.
    if (record.value.size() == 70 && Util::startsWith(record.value, "565301"))
        anchored = sealformat::digestFromHex(std::string_view(record.value).substr(6));
    // Lower case only: the value is compared as the text the service wrote.
    if (anchored && record.value == "565301" + sealformat::toHex(*anchored))
        entry.anchored = *anchored;
    else
        entry.otherValue = record.value.empty() ? std::string("\"\"") : record.value;
    return entry;
}

void LedgerLookup::load(const std::string& wanted) {
    // Set before reading, so a ledger that fails is not read again for each proof.
    loaded_ = true;
    try {
        sealformat::LedgerStream stream(file_);
        while (std::optional<sealformat::LedgerRecord> record = stream.next()) {
            // A record that chains has a hash of 64 lower-case hex digits.
            const sealformat::Digest hash = *sealformat::digestFromHex(record->hash);
            if (index_.size() < kIndexedRecords) {
                index_.emplace(hash, entryOf(*record));
            } else {
                indexComplete_ = false;
                // Keeps the record the first check is after, sparing that check a second pass.
                if (record->hash == wanted) pastIndex_.emplace(wanted, entryOf(*record));
            }
        }
    } catch (const sealformat::LedgerStreamError& error) {
        if (error.kind() == sealformat::LedgerStreamError::Kind::Unreadable)
            unreadable_ = error.what();
        else
            broken_ = error.what();
        // Records read before the error are dropped; check reports the error before it ever
        // searches.
        index_.clear();
    }
}

std::optional<LedgerLookup::Entry> LedgerLookup::find(const std::string& hash) {
    const std::optional<sealformat::Digest> digest = sealformat::digestFromHex(hash);
    // The round trip through toHex rejects upper-case digits, which decode to the same digest but
    // are not the text in the ledger.
    if (digest && hash == sealformat::toHex(*digest))
        if (auto it = index_.find(*digest); it != index_.end()) return it->second;
    // When every record fitted in the index, a miss is final and needs no reading.
    if (indexComplete_) return std::nullopt;
    if (auto it = pastIndex_.find(hash); it != pastIndex_.end()) return it->second;
    std::optional<Entry> found;
    sealformat::LedgerStream stream(file_);
    while (std::optional<sealformat::LedgerRecord> record = stream.next())
        if (record->hash == hash) {
            found = entryOf(*record);
            break;
        }
    // A miss is stored as well, so asking again for an absent hash does not read the file again.
    pastIndex_.emplace(hash, found);
    return found;
}

// The proof must have both its anchor and its declared anchor set, as they are used without a
// test. A ledger that cannot be read leaves the proof unchecked, whereas a broken one fails it.
void LedgerLookup::check(const sealformat::ParsedProof& proof, ProofResult& result) {
    if (!loaded_) load(proof.anchor->blockChainId);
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
    // Set before the value is compared, so a mismatch still reports which record was found.
    result.record = record->id;
    // otherValue is tested first, since anchored then holds just its default and means nothing.
    if (!record->otherValue.empty() || record->anchored != *proof.declaredAnchor) {
        const std::string held =
            record->otherValue.empty() ? "565301" + sealformat::toHex(record->anchored) : record->otherValue;
        result.verdict = Verdict::Failed;
        result.reason = "ledger record " + std::to_string(record->id) + " holds " + held +
                        ", not the anchor tag 565301 followed by the anchored value " +
                        sealformat::toHex(*proof.declaredAnchor);
        return;
    }
    result.attestedTimeMs = record->time;
    result.verdict = Verdict::Verified;
}

}  // namespace sealcheck
