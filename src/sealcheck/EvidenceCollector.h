#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/JsonRpc.h"
#include "sealcheck/Evidence.h"
#include "sealformat/Seal.h"

namespace sealcheck {

/// Gathers the evidence of anchored proofs from their sources while these
/// still answer: from an Ethereum node the transaction's block with all its
/// transactions, from which the raw transaction, its trie proof and the
/// header are made here (so that a node's own encoding is never trusted: the
/// trie must hash to the block's transactionsRoot and the header to its
/// hash); from a ledger file the records from the anchored one to its end.
/// What is gathered is replayed as the offline check will before it is
/// handed out. Blocks and ledger tails are kept for the run, so a tree
/// sealed in one batch costs one block.
class EvidenceCollector {
public:
    /// At most this many ledger records go into one evidence file (about
    /// 30 MB): a tail that long proves as much as the whole, and stays far
    /// below kMaxEvidenceBytes.
    static constexpr size_t kMaxLedgerTail = 100'000;

    /// `node` (not owned) may be null; `ledger` may be empty.
    EvidenceCollector(JsonRpc* node, std::filesystem::path ledger)
        : node_(node), ledger_(std::move(ledger)) {}

    /// The evidence of proof `number` (1-based), an anchored proof whose
    /// operations reach its ANCHOR_SHA256 value. Throws EvidenceError with the
    /// reason when it cannot be had: no node or ledger given, a source that
    /// cannot be asked or does not know the anchor, answers that do not hash
    /// through.
    ProofEvidence collect(const sealformat::ParsedProof& proof, size_t number);

    /// Whether a failure of collect() says the source could not be asked
    /// (rather than that the seal's anchor is wrong).
    bool lastFailureWasUnreachable() const { return unreachable_; }

private:
    EthereumEvidence ethereum(const sealformat::ParsedProof& proof);
    std::vector<sealformat::LedgerRecord> ledger(const sealformat::ParsedProof& proof);

    JsonRpc* node_;
    std::filesystem::path ledger_;
    bool unreachable_ = false;
    std::map<std::string, EthereumEvidence> transactions_;                // by transaction id
    std::map<std::string, std::vector<sealformat::LedgerRecord>> tails_;  // by record hash
};

}  // namespace sealcheck
