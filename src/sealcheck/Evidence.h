#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sealformat/LedgerRecord.h"

namespace sealcheck {

/// F.sealevidence: what proves F's anchors by hashing alone once the node and
/// this software are gone. One compact JSON object (names in ascending order):
///   {"proofs":[...],"sha256":<F's SHA-256>,"type":"evidence","version":1}
/// with one entry per anchored proof it covers:
///   {"instance","proof":<1-based number in the seal>,"source","transaction",
///    Ethereum: "header":<RLP header, 0x hex>,"rawTransaction":<canonical
///    encoding, 0x hex>,"transactionIndex":n,"trieProof":[<nodes, 0x hex, root first>]
///    ledger:   "records":[{"hash","id","previous","time","value"}, ...]}
inline constexpr const char* kEvidenceSuffix = ".sealevidence";

std::filesystem::path evidenceFileOf(const std::filesystem::path& file);

/// Evidence that does not hold or cannot be had; what() is a one-line reason
/// without a final full stop, to follow "failed: " or "not saved: ".
class EvidenceError : public std::runtime_error {
    using runtime_error::runtime_error;
};

struct EthereumEvidence {
    std::string rawTransaction;  // "0x" + hex
    uint64_t transactionIndex = 0;
    std::vector<std::string> trieProof;  // "0x" + hex each, the root's node first
    std::string header;                  // "0x" + hex
};

struct ProofEvidence {
    size_t proof = 0;
    std::string source;       // the seal's blockchainGeneralName
    std::string instance;     // its instanceName
    std::string transaction;  // its blockChainId
    std::optional<EthereumEvidence> ethereum;
    // ledger: the anchored record to the ledger's end then (at most
    // EvidenceCollector::kMaxLedgerTail records)
    std::vector<sealformat::LedgerRecord> records;
};

struct Evidence {
    std::string sha256;
    std::vector<ProofEvidence> proofs;

    /// The entry for proof `number`, or null.
    const ProofEvidence* forProof(size_t number) const;
};

/// The file's text.
std::string evidenceText(const Evidence& evidence);

/// Parses an evidence file's text. Throws EvidenceError "the evidence file
/// <origin> is malformed: <what>" for anything that breaks the layout above.
/// Whether the evidence hashes through is for EvidenceReplay to say.
Evidence parseEvidence(std::string_view text, const std::string& origin);
/// The same into `into`, reusing the storage it holds (the last file's):
/// for a check that reads one evidence file after another. After an error,
/// `into` holds part of the file.
void parseEvidence(std::string_view text, const std::string& origin, Evidence& into);

/// Evidence files are small (a few KiB per Ethereum proof); a larger one is
/// refused instead of being read whole.
inline constexpr size_t kMaxEvidenceBytes = 64u << 20;

/// The text of `file`, or nullopt when there is none. Throws EvidenceError
/// when it cannot be read or is larger than kMaxEvidenceBytes.
std::optional<std::string> readEvidenceFile(const std::filesystem::path& file);
/// The same for the file `name` in the open directory `directoryFd`
/// (AT_FDCWD: the working directory), shown as `shownAs`, into `text`
/// (its storage reused); false when there is none.
bool readEvidenceFile(int directoryFd, const char* name, const std::string& shownAs, std::string& text);

}  // namespace sealcheck
