/*
 * Builds the lists of operations that lead from a file's hash to something that can be attested:
 * an anchored value, an Ethereum block hash or a ledger record's hash. Each path starts with the
 * seal's own steps and is extended by surrounding the current message with the rest of its
 * container, then hashing. An attestation is stored with the number of operations present when it
 * is added, which fixes the message it speaks of, so the order of the pushes matters.
 */
#include "sealcheck/OtsExport.h"

namespace sealcheck::ots {

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Prepends what comes before `at` in `whole` and appends what follows the
// `size` bytes there, leaving out an empty side.
void wrap(std::vector<Op>& ops, const std::vector<uint8_t>& whole, size_t at, size_t size) {
    // For 100 bytes in `whole`, `at` 40 and `size` 32, this prepends 40 bytes and the next step
    // appends 28.
    if (at > 0) ops.push_back({kPrepend, {whole.begin(), whole.begin() + static_cast<long>(at)}});
    if (at + size < whole.size())
        ops.push_back({kAppend, {whole.begin() + static_cast<long>(at + size), whole.end()}});
}

}  // namespace

std::vector<Op> sealSteps(const sealformat::ParsedProof& proof) {
    std::vector<Op> ops;
    for (const sealformat::PathStep& step : proof.path) {
        const uint8_t tag = step.kind == sealformat::StepKind::AppendThenSha256 ? kAppend : kPrepend;
        ops.push_back({tag, {step.sibling.begin(), step.sibling.end()}});
        ops.push_back({kSha256, {}});
    }
    return ops;
}

// Needs proof.anchor to be set.
Path anchorPath(const sealformat::ParsedProof& proof) {
    Path path{sealSteps(proof), {}};
    Attestation attestation{kAnchorRecordTag, {}};
    appendVarbytes(attestation.payload, bytesOf(proof.anchor->blockchainGeneralName));
    appendVarbytes(attestation.payload, bytesOf(proof.anchor->instanceName));
    appendVarbytes(attestation.payload, bytesOf(proof.anchor->blockChainId));
    path.attestations.emplace_back(path.ops.size(), std::move(attestation));
    return path;
}

Path ethereumPath(const sealformat::ParsedProof& proof, const EthereumReplay& replay) {
    Path path{sealSteps(proof), {}};
    std::vector<Op>& ops = path.ops;
    wrap(ops, replay.transaction, replay.valueOffset, 32);
    size_t below = replay.transaction.size();  // the size of what the next node holds
    // Runs from the last trie node to the first. The innermost node holds the whole transaction;
    // each node above holds the 32-byte Keccak hash of the one below, hence the change of `below`.
    for (size_t k = replay.trieNodes.size(); k > 0; --k) {
        wrap(ops, replay.trieNodes[k - 1], replay.trieOffsets[k - 1], below);
        ops.push_back({kKeccak256, {}});
        below = 32;
    }
    // Must come before the header is wrapped around the message: at this point the message is
    // still the hash of the first trie node.
    if (replay.chainId == 1) {
        Attestation root{kOpenTimestampsEthereumTag, {}};
        appendVaruint(root.payload, replay.block);
        path.attestations.emplace_back(ops.size(), std::move(root));
    }
    wrap(ops, replay.header, replay.rootOffset, 32);
    ops.push_back({kKeccak256, {}});
    Attestation block{kEthereumBlockTag, {}};
    appendVaruint(block.payload, replay.chainId);
    appendVaruint(block.payload, replay.block);
    path.attestations.emplace_back(ops.size(), std::move(block));
    return path;
}

Path ledgerPath(const sealformat::ParsedProof& proof, const sealformat::LedgerRecord& record) {
    Path path{sealSteps(proof), {}};
    // The record hash is the SHA-256 of {"id":..,"previous":"..","time":..,"value":"565301<value>"}.
    const std::string hashed = nlohmann::json({{"id", record.id},
                                               {"previous", record.previous},
                                               {"time", record.time},
                                               {"value", record.value}})
                                   .dump();
    const std::string digits = sealformat::toHex(*proof.declaredAnchor);
    const size_t at = hashed.find("565301" + digits);
    // The JSON holds the value as hex digits, so the 32 raw bytes first become 64 characters. The
    // prefix then ends after the six characters "565301", at `at` + 6.
    path.ops.push_back({kHexlify, {}});
    wrap(path.ops, bytesOf(hashed), at + 6, digits.size());
    path.ops.push_back({kSha256, {}});
    Attestation attestation{kLedgerRecordTag, {}};
    appendVaruint(attestation.payload, record.id);
    path.attestations.emplace_back(path.ops.size(), std::move(attestation));
    return path;
}

}  // namespace sealcheck::ots
