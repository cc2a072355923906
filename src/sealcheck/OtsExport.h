#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sealcheck/EvidenceReplay.h"
#include "sealcheck/OtsFile.h"
#include "sealformat/LedgerRecord.h"
#include "sealformat/Seal.h"

/// How a seal and its evidence become an OpenTimestamps proof
/// (docs/seal-format.md, "OpenTimestamps export"). OpenTimestamps knows no
/// attestation for what this system anchors in, so the paths end in its
/// unknown-attestation form with tags of our own.
namespace sealcheck::ots {

/// Message: a block hash. Payload: varuint chain id, varuint block number.
inline constexpr std::array<uint8_t, 8> kEthereumBlockTag{0xb4, 0x65, 0x33, 0x85, 0x6d, 0xee, 0x03, 0x40};
/// Message: a development ledger record's hash (32 bytes). Payload: varuint record number.
inline constexpr std::array<uint8_t, 8> kLedgerRecordTag{0xe5, 0xfd, 0x9f, 0xbb, 0x9a, 0x60, 0x60, 0xb5};
/// Message: an anchored value, where no evidence goes further. Payload:
/// varbytes source ("Ethereum", "Local"), varbytes instance ("1",
/// "devledger"), varbytes the record's id as the seal writes it (a
/// transaction id "0x...", a ledger record hash), each in UTF-8.
inline constexpr std::array<uint8_t, 8> kAnchorRecordTag{0x2d, 0x63, 0x96, 0x63, 0xc5, 0x49, 0xfa, 0x1f};
/// OpenTimestamps' own Ethereum attestation (of its "dubious" notaries):
/// message a main net block's transactionsRoot, payload varuint block number.
/// Added on chain 1 only, where that is what it means.
inline constexpr std::array<uint8_t, 8> kOpenTimestampsEthereumTag{0x30, 0xfe, 0x80, 0x87,
                                                                   0xb5, 0xc7, 0xea, 0xd7};

/// The seal's path from the file hash to the anchored value: per step an
/// append or a prepend of the sibling, then sha256.
std::vector<Op> sealSteps(const sealformat::ParsedProof& proof);

/// The proof's path ending in an anchor-record attestation (no evidence).
Path anchorPath(const sealformat::ParsedProof& proof);

/// On from the anchored value through the replayed evidence: prepend and
/// append the rest of the transaction, then per trie node from the leaf up
/// prepend, append and keccak256, then the header likewise to the block hash.
Path ethereumPath(const sealformat::ParsedProof& proof, const EthereumReplay& replay);

/// On from the anchored value to the hash of the ledger record holding it
/// (`record`, already replayed): hexlify, prepend the record's JSON up to the
/// value's digits, append its end, sha256.
Path ledgerPath(const sealformat::ParsedProof& proof, const sealformat::LedgerRecord& record);

}  // namespace sealcheck::ots
