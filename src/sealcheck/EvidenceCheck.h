#pragma once

#include <optional>
#include <string>

#include "client/JsonRpc.h"
#include "sealcheck/AnchorLookup.h"
#include "sealcheck/Evidence.h"
#include "sealcheck/EvidenceReplay.h"

namespace sealcheck {

/// Checks anchored proofs with nothing but the evidence file beside the
/// sealed file, by hashing (EvidenceReplay). A node, when given, is asked
/// only for the hash of the block the evidence proves, to compare; a ledger
/// lookup, when given, checks the ledger proof against the ledger file too.
class EvidenceCheck : public AnchorLookup {
public:
    /// None is owned; all may be null. A proof anchored in a time-stamp token
    /// is its own evidence: `timeStamps` checks it, with or without an
    /// evidence file.
    EvidenceCheck(JsonRpc* node, AnchorLookup* ledger, AnchorLookup* timeStamps = nullptr)
        : node_(node), ledger_(ledger), timeStamps_(timeStamps) {}

    void beginFile(const CheckedFile& file, const std::string& sha256) override;
    void check(const sealformat::ParsedProof& proof, ProofResult& result) override;

private:
    void checkEthereum(const sealformat::ParsedProof& proof, const EthereumEvidence& evidence,
                       ProofResult& result);
    void checkLedger(const sealformat::ParsedProof& proof, const ProofEvidence& evidence,
                     ProofResult& result);
    void compareWithNode(uint64_t block, const std::string& hash, ProofResult& result);

    JsonRpc* node_;
    AnchorLookup* ledger_;
    AnchorLookup* timeStamps_;
    std::string evidenceFile_;
    std::string evidenceText_;  // the last file's, its storage kept
    Evidence evidence_;
    Verdict problemVerdict_ = Verdict::Verified;
    std::string problem_;  // the evidence file is missing or unusable
    // The last Ethereum evidence replayed: the files of one batch share it.
    std::optional<EthereumEvidence> lastEvidence_;
    std::string lastKey_;  // transaction id and anchored value it was replayed for
    EthereumReplay lastReplay_;
    std::optional<std::string> nodeUnreachable_;
    // Likewise the last ledger tail replayed.
    std::vector<sealformat::LedgerRecord> lastRecords_;
    std::string lastLedgerKey_;
    LedgerReplay lastLedgerReplay_;
};

}  // namespace sealcheck
