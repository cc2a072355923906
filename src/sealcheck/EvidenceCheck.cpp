/*
 * Judges anchored proofs by replaying the hashes of a stored evidence file, and can compare the
 * outcome with a node or a ledger file. beginFile has to run before the check() calls for that
 * file: it loads the evidence or records a problem, which check() then gives to the proofs that
 * need the file. check() finds the entry for a proof and hands it to the Ethereum or the ledger
 * branch, where an EvidenceError becomes a Failed verdict. The last replay of each kind outlives
 * the file, so consecutive files anchored alike are not hashed again.
 */
#include "sealcheck/EvidenceCheck.h"

#include <algorithm>
#include <cctype>

#include "client/PeerText.h"
#include "core/Util.h"
#include "sealformat/HexQuantity.h"
#include "sealformat/TimeStampToken.h"

namespace sealcheck {

namespace {

using nlohmann::json;

// Hashing ties a transaction to a block hash but cannot tell whether the chain holds that block,
// so this advice stays in the note unless a node confirmed the hash.
constexpr const char* kCompareHint = "compare the block hash with any node or explorer of that chain";

std::string lowered(std::string text) {
    // std::tolower is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Covers all the fields, so a cached replay is reused only for identical evidence. The integer
// goes first as the cheapest to tell apart.
bool sameEvidence(const EthereumEvidence& a, const EthereumEvidence& b) {
    return a.transactionIndex == b.transactionIndex && a.rawTransaction == b.rawTransaction &&
           a.header == b.header && a.trieProof == b.trieProof;
}

bool sameRecords(const std::vector<sealformat::LedgerRecord>& a,
                 const std::vector<sealformat::LedgerRecord>& b) {
    // The form of std::equal with both ends given returns false for lists of different length
    // instead of running past the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.id == y.id && x.time == y.time && x.hash == y.hash && x.previous == y.previous &&
               x.value == y.value;
    });
}

}  // namespace

// Leaves problem_ empty when the evidence is usable. A missing file gives NotChecked, since
// nothing speaks against the seal; an unreadable or malformed one, or one for other content, gives
// Failed. The replay caches and nodeUnreachable_ carry over from file to file.
void EvidenceCheck::beginFile(const CheckedFile& file, const std::string& sha256) {
    evidenceFile_ = file.path + kEvidenceSuffix;
    problem_.clear();
    try {
        if (!readEvidenceFile(file.directoryFd, (file.name + kEvidenceSuffix).c_str(), evidenceFile_,
                              evidenceText_)) {
            problemVerdict_ = Verdict::NotChecked;
            problem_ = "there is no evidence file " + evidenceFile_ +
                       " (quorvantis-sealcheck --save-evidence writes it while the source still answers)";
            return;
        }
        // evidence_ is reused, so after an exception it may mix this file with the last one;
        // check() therefore looks at problem_ before it touches evidence_.
        parseEvidence(evidenceText_, evidenceFile_, evidence_);
    } catch (const EvidenceError& error) {
        problemVerdict_ = Verdict::Failed;
        problem_ = error.what();
        return;
    }
    // Binds the evidence to the content of the sealed file. The texts are compared as they stand,
    // so letter case counts.
    if (evidence_.sha256 != sha256) {
        problemVerdict_ = Verdict::Failed;
        problem_ = "the evidence file " + evidenceFile_ + " is for another file (SHA-256 " +
                   PeerText::excerpt(evidence_.sha256, 64) + ")";
    }
}

// The proof needs its anchor, and for the two hashing branches its declaredAnchor as well, since
// both are dereferenced. The caller must have set result.number, which selects the entry.
void EvidenceCheck::check(const sealformat::ParsedProof& proof, ProofResult& result) {
    // Comes before the problem_ test, so a missing or malformed evidence file does not matter to a
    // time-stamped proof. When timeStamps_ is null, such a proof goes on like the others and needs
    // an entry.
    if (timeStamps_ != nullptr && proof.anchor->blockchainGeneralName == sealformat::kTimeStampGeneralName) {
        timeStamps_->check(proof, result);
        result.offline = result.verdict == Verdict::Verified;
        return;
    }
    if (!problem_.empty()) {
        result.verdict = problemVerdict_;
        result.reason = problem_;
        return;
    }
    const ProofEvidence* entry = evidence_.forProof(result.number);
    if (entry == nullptr) {
        result.verdict = Verdict::NotChecked;
        result.reason = "the evidence file " + evidenceFile_ + " holds nothing for proof " +
                        std::to_string(result.number);
        return;
    }
    const sealformat::Anchor& anchor = *proof.anchor;
    // forProof() goes by number alone, so the anchor the entry names is compared with the seal's
    // before any hashing.
    if (entry->source != anchor.blockchainGeneralName || entry->instance != anchor.instanceName ||
        entry->transaction != anchor.blockChainId) {
        result.verdict = Verdict::Failed;
        result.reason =
            "the evidence for proof " + std::to_string(result.number) + " is for " +
            PeerText::excerpt(entry->source + " " + entry->instance + " " + entry->transaction, 120) +
            ", not for the seal's " + anchor.blockChainId;
        return;
    }
    try {
        // A parsed entry without `ethereum` is a ledger entry, which is accepted only for the
        // development ledger. The throw in the last branch lands in the handler just below.
        if (entry->ethereum)
            checkEthereum(proof, *entry->ethereum, result);
        else if (anchor.blockchainGeneralName == "Local" && anchor.instanceName == "devledger")
            checkLedger(proof, *entry, result);
        else
            throw EvidenceError("the evidence for proof " + std::to_string(result.number) +
                                " is of no kind this program can check");
    } catch (const EvidenceError& error) {
        result.verdict = Verdict::Failed;
        result.reason = error.what();
    }
}

void EvidenceCheck::checkEthereum(const sealformat::ParsedProof& proof, const EthereumEvidence& evidence,
                                  ProofResult& result) {
    if (proof.anchor->blockchainGeneralName != "Ethereum")
        throw EvidenceError("the evidence holds an Ethereum transaction for a proof in " +
                            proof.anchor->blockchainGeneralName);
    // The replay takes the proof as well as the evidence, so equal evidence is not enough:
    // transaction, chain and anchored value must match too before lastReplay_ is reused.
    const std::string key = proof.anchor->blockChainId + " " + proof.anchor->instanceName + " " +
                            sealformat::toHex(*proof.declaredAnchor);
    if (!lastEvidence_ || lastKey_ != key || !sameEvidence(*lastEvidence_, evidence)) {
        // Emptied first and refilled after the replay has returned: if it throws, nothing is
        // cached and the next proof is replayed afresh.
        lastEvidence_.reset();
        lastReplay_ = replayEthereum(proof, evidence);
        lastEvidence_ = evidence;
        lastKey_ = key;
    }
    const EthereumReplay& replay = lastReplay_;
    result.block = replay.block;
    // From seconds to milliseconds: 1,700,000,000 becomes 1,700,000,000,000.
    result.attestedTimeMs = replay.timestampSeconds * 1000;
    result.blockHash = "0x" + Util::toHex(replay.blockHash.data(), replay.blockHash.size());
    result.offline = true;
    // Set before the node is asked. The comparison can lower it to Failed or change the note; an
    // unreachable node leaves it standing.
    result.verdict = Verdict::Verified;
    result.note = kCompareHint;
    if (node_ != nullptr) compareWithNode(replay.block, result.blockHash, result);
}

// `hash` has to come with 0x and in lowercase, since only the node's answer is lowered before the
// two are compared.
void EvidenceCheck::compareWithNode(uint64_t block, const std::string& hash, ProofResult& result) {
    // After one failed call this object does not ask the node again; later proofs repeat the first
    // failure's text instead of waiting for another.
    if (nodeUnreachable_) {
        result.note = std::string(kCompareHint) + "; " + *nodeUnreachable_;
        return;
    }
    try {
        // The block number goes as hex text, 255 as "0xff", and false asks for transaction hashes
        // instead of whole transactions.
        const json answer =
            node_->call("eth_getBlockByNumber", json::array({sealformat::hexQuantity(block), false}));
        // contains() has to come first, as operator[] on a const json must not be given a missing
        // name. The null a node answers for an unknown block ends as an empty string, which counts
        // as Failed.
        const std::string onNode = answer.is_object() && answer.contains("hash") && answer["hash"].is_string()
                                       ? answer["hash"].get<std::string>()
                                       : "";
        if (onNode.empty()) {
            result.verdict = Verdict::Failed;
            result.reason = "the node at " + node_->endpoint() + " has no block " + std::to_string(block);
        } else if (lowered(onNode) != hash) {
            result.verdict = Verdict::Failed;
            result.reason = "the node at " + node_->endpoint() + " gives block " + std::to_string(block) +
                            " the hash " + PeerText::excerpt(onNode, 80) + ", not the evidence's " + hash;
        } else {
            result.note = "the node at " + node_->endpoint() + " gives block " + std::to_string(block) +
                          " the same hash";
        }
    } catch (const JsonRpcError& error) {
        nodeUnreachable_ = std::string("the node could not be asked to compare: ") + error.what();
        result.note = std::string(kCompareHint) + "; " + *nodeUnreachable_;
    }
}

void EvidenceCheck::checkLedger(const sealformat::ParsedProof& proof, const ProofEvidence& evidence,
                                ProofResult& result) {
    // Unlike the Ethereum key this one has no instance name, because check() lets only "devledger"
    // through to here.
    const std::string key = proof.anchor->blockChainId + " " + sealformat::toHex(*proof.declaredAnchor);
    if (lastLedgerKey_ != key || !sameRecords(lastRecords_, evidence.records)) {
        // An empty key marks the cache as void, since a real key contains at least the space. It
        // is set last, once the replay and the records it stands for are in place.
        lastLedgerKey_.clear();
        lastLedgerReplay_ = replayLedger(proof, evidence.records);
        lastRecords_ = evidence.records;
        lastLedgerKey_ = key;
    }
    const LedgerReplay& replay = lastLedgerReplay_;
    result.record = replay.record;
    result.attestedTimeMs = replay.timeMs;
    result.lastRecord = replay.lastRecord;
    result.lastRecordHash = replay.lastHash;
    result.offline = true;
    result.verdict = Verdict::Verified;
    result.note = "the evidence ends at record " + std::to_string(replay.lastRecord) + ", hash " +
                  replay.lastHash + "; compare it with that record of the ledger";
    if (ledger_ == nullptr) return;
    // The lookup works on a copy, so what it writes does not disturb the result from hashing. Any
    // verdict other than Verified, NotChecked included, is taken over with its reason.
    ProofResult inLedger = result;
    ledger_->check(proof, inLedger);
    if (inLedger.verdict != Verdict::Verified) {
        result.verdict = inLedger.verdict;
        result.reason = inLedger.reason;
    } else {
        result.note += "; the ledger file holds the record too";
    }
}

}  // namespace sealcheck
