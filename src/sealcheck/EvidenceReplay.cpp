#include "sealcheck/EvidenceReplay.h"

#include <algorithm>
#include <cctype>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "ethereum/BlockHeader.h"
#include "ethereum/Transaction.h"
#include "ethereum/TrieProof.h"

namespace sealcheck {

namespace {

ethereum::Bytes bytesOf(const std::string& hex, const std::string& what) {
    if (hex.size() < 2 || hex[0] != '0' || hex[1] != 'x')
        throw EvidenceError(what + " does not start with 0x");
    try {
        return Util::fromHex(hex.substr(2));
    } catch (const ProcessingException&) {
        throw EvidenceError(what + " is not hex");
    }
}

std::string hexOf(const ethereum::Hash& hash) { return "0x" + Util::toHex(hash.data(), hash.size()); }

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

EthereumReplay replayEthereum(const sealformat::ParsedProof& proof, const EthereumEvidence& evidence) {
    EthereumReplay replay;
    replay.transaction = bytesOf(evidence.rawTransaction, "the evidence's raw transaction");
    ethereum::DecodedTransaction transaction;
    try {
        transaction = ethereum::decodeTransaction(replay.transaction);
    } catch (const ethereum::EthereumFormatError& error) {
        throw EvidenceError(std::string("the evidence's raw transaction is not one: ") + error.what());
    }
    const std::string id = lowered(proof.anchor->blockChainId);
    if (hexOf(transaction.hash) != id)
        throw EvidenceError("the evidence's raw transaction hashes to " + hexOf(transaction.hash) +
                            ", not to the seal's transaction " + id);
    if (transaction.chainId && std::to_string(*transaction.chainId) != proof.anchor->instanceName)
        throw EvidenceError("the transaction is for Ethereum chain " + std::to_string(*transaction.chainId) +
                            ", the seal names chain " + proof.anchor->instanceName);
    replay.chainId = transaction.chainId.value_or(0);
    const std::array<uint8_t, 35> payload = sealformat::anchorPayload(*proof.declaredAnchor);
    if (transaction.inputSize != payload.size() ||
        !std::equal(payload.begin(), payload.end(),
                    replay.transaction.begin() + static_cast<long>(transaction.inputOffset)))
        throw EvidenceError(
            "the transaction's input is not the anchor tag 565301 followed by the anchored value " +
            sealformat::toHex(*proof.declaredAnchor));
    replay.valueOffset = transaction.inputOffset + sealformat::kAnchorTag.size();

    replay.header = bytesOf(evidence.header, "the evidence's header");
    ethereum::DecodedHeader header;
    try {
        header = ethereum::decodeHeader(replay.header);
    } catch (const ethereum::EthereumFormatError& error) {
        throw EvidenceError(std::string("the evidence's header is not one: ") + error.what());
    }
    replay.block = header.number;
    replay.timestampSeconds = header.timestamp;
    replay.blockHash = header.hash;
    replay.rootOffset = header.transactionsRootOffset;

    for (size_t i = 0; i < evidence.trieProof.size(); ++i)
        replay.trieNodes.push_back(
            bytesOf(evidence.trieProof[i], "trie proof node " + std::to_string(i + 1)));
    try {
        const ethereum::ProvenValue proven = ethereum::verifyTrieProof(
            header.transactionsRoot, ethereum::transactionKey(evidence.transactionIndex), replay.trieNodes);
        if (proven.value != replay.transaction)
            throw EvidenceError("the trie proof leads to another transaction at index " +
                                std::to_string(evidence.transactionIndex));
        replay.trieOffsets = proven.offsets;
    } catch (const ethereum::EthereumFormatError& error) {
        std::string reason = error.what();
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        throw EvidenceError("the trie proof does not lead from block " + std::to_string(header.number) +
                            "'s transactionsRoot to the transaction: " + reason);
    }
    return replay;
}

LedgerReplay replayLedger(const sealformat::ParsedProof& proof,
                          const std::vector<sealformat::LedgerRecord>& records) {
    if (records.empty()) throw EvidenceError("the evidence holds no ledger record");
    const sealformat::LedgerRecord& first = records.front();
    if (first.hash != proof.anchor->blockChainId)
        throw EvidenceError("the evidence starts at ledger record " + first.hash +
                            ", not at the seal's record " + proof.anchor->blockChainId);
    const std::array<uint8_t, 35> payload = sealformat::anchorPayload(*proof.declaredAnchor);
    if (first.value != Util::toHex(payload.data(), payload.size()))
        throw EvidenceError("ledger record " + std::to_string(first.id) +
                            " does not hold the anchor tag 565301 followed by the anchored value " +
                            sealformat::toHex(*proof.declaredAnchor));
    for (size_t i = 0; i < records.size(); ++i) {
        const sealformat::LedgerRecord& record = records[i];
        const bool chains = i == 0 ? sealformat::chainsTo(record, record.id, record.previous)
                                   : sealformat::chainsTo(record, records[i - 1].id + 1, records[i - 1].hash);
        if (!chains)
            throw EvidenceError(
                "ledger record " + std::to_string(record.id) + " of the evidence " +
                (i == 0 ? "does not hash to its \"hash\"" : "does not chain to the one before it"));
    }
    return {first.id, first.time, records.back().id, records.back().hash};
}

}  // namespace sealcheck
