#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ethereum/Keccak.h"
#include "ethereum/Rlp.h"
#include "sealcheck/Evidence.h"
#include "sealformat/Seal.h"

namespace sealcheck {

/// An Ethereum proof's evidence replayed by hashing alone, with what it took:
/// enough for a report and for writing the same chain of steps elsewhere.
struct EthereumReplay {
    uint64_t chainId = 0;
    uint64_t block = 0;
    uint64_t timestampSeconds = 0;
    ethereum::Hash blockHash{};
    ethereum::Bytes transaction;             // the canonical encoding
    size_t valueOffset = 0;                  // where the anchored value lies in it (after the tag)
    std::vector<ethereum::Bytes> trieNodes;  // root first
    std::vector<size_t> trieOffsets;         // per node: where the transaction or the next node's hash lies
    ethereum::Bytes header;
    size_t rootOffset = 0;  // where transactionsRoot lies in the header
};

/// Replays `evidence` for the anchored Ethereum proof `proof`: the raw
/// transaction must hash (Keccak-256) to the seal's transaction id, be for
/// the chain the seal names, and carry the anchor tag and the anchored value
/// as its whole input; the trie proof must lead from the header's
/// transactionsRoot to that transaction at its index; the header's hash is
/// the block hash. Throws EvidenceError with the reason.
EthereumReplay replayEthereum(const sealformat::ParsedProof& proof, const EthereumEvidence& evidence);

/// A ledger proof's evidence replayed: the first record is the one the seal
/// names and holds the tagged anchored value; every record hashes to its
/// "hash" and the next one chains to it.
struct LedgerReplay {
    uint64_t record = 0;
    uint64_t timeMs = 0;
    uint64_t lastRecord = 0;
    std::string lastHash;
};

/// Throws EvidenceError with the reason.
LedgerReplay replayLedger(const sealformat::ParsedProof& proof,
                          const std::vector<sealformat::LedgerRecord>& records);

}  // namespace sealcheck
