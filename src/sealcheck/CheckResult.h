#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sealcheck {

/// The outcome of one check. A source that cannot be asked never verifies
/// anything: its proofs are NotChecked, and only Verified counts as proof.
enum class Verdict {
    Verified,
    Pending,     // not yet: not anchored, not mined, sealing under way
    NotChecked,  // the source of truth could not be asked or is not known here
    Failed,
};

/// "verified", "pending", "not checked", "failed".
const char* verdictName(Verdict verdict);

/// The verdict of a whole from those of its parts: failed when any part
/// failed; else pending when any part is pending; else not checked when any
/// part is; verified when every part is (and for no parts).
Verdict combine(Verdict a, Verdict b);

/// One proof of a seal and what its source of truth says about it.
struct ProofResult {
    size_t number = 0;                       // 1-based position in the seal
    std::string generalName;                 // "Ethereum", "Local"; empty when not anchored
    std::string instanceName;                // "4", "devledger"
    std::string transaction;                 // the BLOCKCHAIN operation's blockChainId
    uint64_t claimedTimeMs = 0;              // what the seal says ("insertedIntoBlockchainAt")
    std::optional<uint64_t> block;           // Ethereum: block number
    std::optional<uint64_t> confirmations;   // Ethereum: blocks up to the node's head, this one included
    std::optional<uint64_t> record;          // ledger: record number
    std::optional<uint64_t> attestedTimeMs;  // the time the source itself records
    std::string blockHash;                   // Ethereum, from the evidence: "0x..."
    std::optional<uint64_t> lastRecord;      // ledger evidence: the last record it holds
    std::string lastRecordHash;              //   and that record's hash
    bool offline = false;                    // proven by hashing the evidence alone
    std::string note;                        // for Verified: what is left to the reader
    Verdict verdict = Verdict::NotChecked;
    std::string reason;  // one line, for anything but Verified
};

/// A signature file beside the checked file.
struct SignatureResult {
    std::string file;
    Verdict verdict = Verdict::NotChecked;
    std::string reason;
};

/// A seal of an earlier version of the file, listed with the times it claims.
struct PreviousSeal {
    unsigned number = 0;
    std::string file;
    std::vector<ProofResult> anchors;  // what each anchored proof claims; verdicts unused
    std::string problem;               // why it could not be read, when it could not
};

/// Everything found out about one file.
struct FileResult {
    std::string file;
    std::string sealFile;
    std::string hash;  // the file's SHA-256 in hex; empty when it could not be read
    Verdict verdict = Verdict::Failed;
    std::string reason;  // for a file-level failure or state (no seal, changed, malformed)
    std::vector<ProofResult> proofs;
    /// When every proof is verified with the time its source attests: the
    /// latest of those times, the earliest moment by which every source
    /// proves that the content existed.
    std::optional<uint64_t> everySourceByMs;
    std::optional<SignatureResult> signature;
    std::vector<PreviousSeal> previousSeals;
};

/// The state of one file in a tree report.
enum class TreeState { Sealed, Pending, Unsealed, Changed, Malformed };

/// "sealed", "pending", "unsealed", "changed", "seal malformed".
const char* treeStateName(TreeState state);

struct TreeEntry {
    std::string file;
    TreeState state = TreeState::Unsealed;
    std::string reason;  // for Changed and Malformed
};

struct TreeTotals {
    uint64_t files = 0;
    uint64_t sealed = 0;
    uint64_t pending = 0;
    uint64_t unsealed = 0;
    uint64_t changed = 0;
    uint64_t malformed = 0;

    void count(TreeState state);
    /// Failed for changed or malformed files, pending for pending or unsealed
    /// ones, verified when every file is sealed.
    Verdict verdict() const;
};

}  // namespace sealcheck
