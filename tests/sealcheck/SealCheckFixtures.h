#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sealformat/Digest.h"
#include "sealformat/LedgerRecord.h"
#include "sealformat/Seal.h"

namespace sealchecktest {

inline sealformat::Digest digestOfText(const std::string& text) {
    return sealformat::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

inline std::string taggedHex(const sealformat::Digest& value) { return "565301" + sealformat::toHex(value); }

/// Appends one record per value to a ledger (as the service writes it) and
/// returns the records.
inline std::vector<sealformat::LedgerRecord> ledgerOf(const std::vector<sealformat::Digest>& values,
                                                      std::string& text,
                                                      uint64_t firstTime = 1'781'510'400'000) {
    std::vector<sealformat::LedgerRecord> records;
    std::string previous = sealformat::ledgerGenesis();
    for (size_t i = 0; i < values.size(); ++i) {
        sealformat::LedgerRecord record;
        record.id = i + 1;
        record.previous = previous;
        record.value = taggedHex(values[i]);
        record.time = firstTime + i * 1000;
        record.hash = sealformat::ledgerRecordHash(record.id, record.previous, record.value, record.time);
        text += sealformat::ledgerRecordLine(record);
        previous = record.hash;
        records.push_back(record);
    }
    return records;
}

/// A proof from `content`'s hash over `siblings` (appended), anchored in the
/// ledger record `record` when it is given.
inline sealformat::Proof ledgerProof(const std::string& content, const std::vector<std::string>& siblings,
                                     const sealformat::LedgerRecord* record) {
    sealformat::Proof proof;
    proof.docHash = digestOfText(content);
    for (const std::string& sibling : siblings)
        proof.path.push_back({sealformat::StepKind::AppendThenSha256, digestOfText(sibling)});
    if (record != nullptr)
        proof.anchor = sealformat::Anchor{"Local", "devledger", record->hash, record->time};
    return proof;
}

/// The value a proof anchors.
inline sealformat::Digest anchoredValueOf(const sealformat::Proof& proof) {
    return sealformat::applyPath(proof.docHash, proof.path);
}

}  // namespace sealchecktest
