/*
 * Gathers what an anchored proof rests on, from an Ethereum node or a ledger file, into one
 * ProofEvidence. collect() picks the source by the anchor's names, has ethereum() or ledger()
 * fetch the data or take it from a cache, and then replays it against the proof, so an entry that
 * the replay refuses by throwing is not returned. Failures are thrown as EvidenceError, and
 * unreachable_ tells beside them whether the source could not be asked; it describes the latest
 * collect() alone.
 */
#include "sealcheck/EvidenceCollector.h"

#include <algorithm>
#include <cctype>

#include "core/Util.h"
#include "ethereum/BlockHeader.h"
#include "ethereum/Transaction.h"
#include "ethereum/TrieProof.h"
#include "sealcheck/EvidenceReplay.h"
#include "sealformat/HexQuantity.h"
#include "sealformat/LedgerStream.h"

namespace sealcheck {

namespace {

using nlohmann::json;

std::string hexOf(const ethereum::Bytes& bytes) { return "0x" + Util::toHex(bytes); }

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The node gives numbers as hex text: "0x1a" yields 26. A missing member, a JSON number and text
// that does not parse all leave `value` empty and share one error, which opens with `what`.
uint64_t quantity(const json& object, const char* name, const std::string& what) {
    auto it = object.find(name);
    std::optional<uint64_t> value;
    if (it != object.end() && it->is_string())
        value = sealformat::parseHexQuantity(it->get_ref<const std::string&>());
    if (!value) throw EvidenceError(what + " has no valid \"" + name + "\"");
    return *value;
}

// 66 is 2 for "0x" plus 64 digits for 32 bytes. The size is tested first, so begin() + 2 stays
// inside the string.
bool isTransactionId(const std::string& id) {
    return id.size() == 66 && Util::startsWith(id, "0x") &&
           std::all_of(id.begin() + 2, id.end(), [](char c) { return Util::hexDigitValue(c) >= 0; });
}

}  // namespace

ProofEvidence EvidenceCollector::collect(const sealformat::ParsedProof& proof, size_t number) {
    // Cleared so that a flag left by an earlier proof does not describe this one.
    unreachable_ = false;
    const sealformat::Anchor& anchor = *proof.anchor;
    ProofEvidence entry;
    entry.proof = number;
    entry.source = anchor.blockchainGeneralName;
    entry.instance = anchor.instanceName;
    entry.transaction = anchor.blockChainId;
    if (anchor.blockchainGeneralName == "Ethereum") {
        entry.ethereum = ethereum(proof);
        // Only an exception matters here; the returned replay is dropped. Cached evidence is
        // replayed too, because the cache is keyed by transaction and knows nothing of this
        // proof's anchored value.
        replayEthereum(proof, *entry.ethereum);
    } else if (anchor.blockchainGeneralName == "Local" && anchor.instanceName == "devledger") {
        entry.records = ledger(proof);
        replayLedger(proof, entry.records);
    } else {
        // A source this program has no way to ask counts as unreachable, as that says nothing
        // against the anchor.
        unreachable_ = true;
        throw EvidenceError("records in " + anchor.blockchainGeneralName + " " + anchor.instanceName +
                            " cannot be gathered by this program");
    }
    return entry;
}

EthereumEvidence EvidenceCollector::ethereum(const sealformat::ParsedProof& proof) {
    // Lowered so that two spellings of one id share a cache entry. A hit needs no node, so the
    // cache is consulted before node_ is tested.
    const std::string id = lowered(proof.anchor->blockChainId);
    if (auto cached = transactions_.find(id); cached != transactions_.end()) return cached->second;
    if (node_ == nullptr) {
        unreachable_ = true;
        throw EvidenceError("no Ethereum node was given (--ethereum-rpc URL)");
    }
    // unreachable_ stays false here and for each EvidenceError thrown in the try block below,
    // whose handler takes only JsonRpcError: the node did answer, but the answer does not bear out
    // the anchor.
    if (!isTransactionId(id))
        throw EvidenceError("the seal names no Ethereum transaction id (0x and 64 hex digits)");
    json found;
    json block;
    try {
        const json chain = node_->call("eth_chainId", json::array());
        // The chain id arrives as hex and the seal holds it in decimal: "0xaa36a7" becomes
        // "11155111" before the comparison.
        const std::optional<uint64_t> served =
            chain.is_string() ? sealformat::parseHexQuantity(chain.get<std::string>()) : std::nullopt;
        if (!served || std::to_string(*served) != proof.anchor->instanceName)
            throw EvidenceError("the node at " + node_->endpoint() + " does not serve Ethereum chain " +
                                proof.anchor->instanceName);
        found = node_->call("eth_getTransactionByHash", json::array({id}));
        if (found.is_null()) throw EvidenceError("the node does not know transaction " + id);
        if (!found.is_object())
            throw EvidenceError("eth_getTransactionByHash: the answer is not a transaction");
        // A transaction that is still pending has a null blockHash.
        if (!found.contains("blockHash") || found["blockHash"].is_null())
            throw EvidenceError("transaction " + id + " is not mined yet");
        // Asked by hash, which names one block, where a number could mean another after a
        // reorganisation. The true asks for whole transactions, whose fields the encoding below
        // needs.
        block = node_->call("eth_getBlockByHash", json::array({found["blockHash"], true}));
        if (!block.is_object()) throw EvidenceError("the node does not give the transaction's block");
    } catch (const JsonRpcError& error) {
        unreachable_ = true;
        throw EvidenceError(std::string("the Ethereum node could not be asked: ") + error.what());
    }
    const uint64_t index = quantity(found, "transactionIndex", "the transaction");
    const std::string where = "block " + block.value("number", std::string("?"));
    try {
        // The whole list is encoded because the nodes on the path to one transaction contain
        // hashes that depend on the others. The trie key is made from the position, so position
        // and index must agree: the third element has to say "0x2".
        const json& list = block.at("transactions");
        std::vector<ethereum::TrieEntry> entries;
        for (size_t i = 0; i < list.size(); ++i) {
            if (quantity(list[i], "transactionIndex", where + ", a transaction") != i)
                throw EvidenceError(where + " lists its transactions out of order");
            entries.push_back({ethereum::transactionKey(i), ethereum::encodeTransaction(list[i])});
        }
        // Guards entries[index] below; an empty block fails here whatever the index.
        if (index >= entries.size())
            throw EvidenceError(where + " has no transaction at index " + std::to_string(index));
        const ethereum::Bytes header = ethereum::encodeHeader(block);
        const ethereum::DecodedHeader decoded = ethereum::decodeHeader(header);
        // The hash comes from the header encoded here, not from the node, so a field the node gave
        // wrongly makes the two differ.
        if ("0x" + Util::toHex(decoded.hash.data(), decoded.hash.size()) != lowered(block.value("hash", "")))
            throw EvidenceError("the node's header of " + where + " does not hash to its block hash");
        // Ties the list to that header: a missing or changed transaction gives another root.
        if (ethereum::trieRoot(entries) != decoded.transactionsRoot)
            throw EvidenceError("the node's transactions of " + where +
                                " do not hash to its transactionsRoot");
        EthereumEvidence evidence;
        evidence.rawTransaction = hexOf(entries[index].value);
        evidence.transactionIndex = index;
        for (const ethereum::Bytes& node : ethereum::trieProof(entries, entries[index].key))
            evidence.trieProof.push_back(hexOf(node));
        evidence.header = hexOf(header);
        // Reached only when both comparisons held, so a transaction that failed is fetched again
        // on the next request.
        transactions_.emplace(id, evidence);
        return evidence;
    } catch (const ethereum::EthereumFormatError& error) {
        std::string reason = error.what();
        // Keeps to the rule that an EvidenceError text has no final full stop: "bad field." goes
        // on as "bad field".
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        throw EvidenceError("the node's " + where + " cannot be encoded: " + reason);
    } catch (const json::exception&) {
        // block.at("transactions") throws a json exception when the node's block lacks that
        // member.
        throw EvidenceError("the node's " + where + " has no list of transactions");
    }
}

std::vector<sealformat::LedgerRecord> EvidenceCollector::ledger(const sealformat::ParsedProof& proof) {
    // Used as written: record hashes are matched with exact case, unlike the lowered Ethereum ids.
    const std::string& id = proof.anchor->blockChainId;
    if (auto cached = tails_.find(id); cached != tails_.end()) return cached->second;
    if (ledger_.empty()) {
        unreachable_ = true;
        throw EvidenceError("no development ledger file was given (--ledger PATH)");
    }
    std::vector<sealformat::LedgerRecord> tail;
    try {
        sealformat::LedgerStream stream(ledger_);
        // The limit counts kept records, not those read. While no record has matched, the tail is
        // empty and reading goes on to the end of the ledger.
        while (tail.size() < kMaxLedgerTail) {
            std::optional<sealformat::LedgerRecord> record = stream.next();
            if (!record) break;
            // Records before the anchored one are skipped; from the match on, each is kept without
            // comparing. If the anchor is the third of ten records, the tail holds eight.
            if (!tail.empty() || record->hash == id) tail.push_back(std::move(*record));
        }
    } catch (const sealformat::LedgerStreamError& error) {
        // Only a ledger that cannot be read counts as unreachable; other kinds of stream error
        // leave the flag false.
        unreachable_ = error.kind() == sealformat::LedgerStreamError::Kind::Unreadable;
        throw EvidenceError(error.what());
    }
    if (tail.empty()) throw EvidenceError("the ledger " + ledger_.string() + " has no record " + id);
    tails_.emplace(id, tail);
    return tail;
}

}  // namespace sealcheck
