/*
 * Asks an Ethereum node whether the transaction named by a proof really carries the anchored
 * value. check() goes from the cheapest question to the last: the form of the id, the chain, the
 * transaction, its input, its block, and then the block's time and the head. The helpers throw
 * JsonRpcError for answers they cannot use, and check() turns that into NotChecked, so trouble
 * with the node never counts against the seal. Caches and the remembered failure last as long as
 * the object.
 */
#include "sealcheck/EthereumLookup.h"

#include <algorithm>
#include <cctype>

#include "client/PeerText.h"
#include "core/Util.h"
#include "sealformat/HexQuantity.h"

namespace sealcheck {

namespace {

using nlohmann::json;

// A missing member, one that is not a string and one that does not parse all end in the same
// error; `what` opens its message.
uint64_t quantityMember(const json& object, const char* name, const std::string& what) {
    auto it = object.find(name);
    std::optional<uint64_t> value;
    if (it != object.end() && it->is_string())
        value = sealformat::parseHexQuantity(it->get_ref<const std::string&>());
    if (!value) throw JsonRpcError(what + " has no valid \"" + name + "\".");
    return *value;
}

bool isTransactionId(const std::string& id) {
    // 66 is "0x" plus 64 digits. The size test comes first, so begin() + 2 is valid when the
    // digits are scanned.
    return id.size() == 66 && Util::startsWith(id, "0x") &&
           std::all_of(id.begin() + 2, id.end(), [](char c) { return Util::hexDigitValue(c) >= 0; });
}

std::string lowered(std::string text) {
    // Takes unsigned char because std::tolower is undefined for negative values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The input as shown in a message: the start of a long one is enough.
std::string shown(const std::string& input) { return PeerText::excerpt(input, 80); }

}  // namespace

uint64_t EthereumLookup::quantity(const char* method) {
    const json answer = node_.call(method, json::array());
    std::optional<uint64_t> value;
    if (answer.is_string()) value = sealformat::parseHexQuantity(answer.get_ref<const std::string&>());
    if (!value) throw JsonRpcError(std::string(method) + ": the answer is not a quantity.");
    return *value;
}

uint64_t EthereumLookup::chainId() {
    if (!chainId_) chainId_ = quantity("eth_chainId");
    return *chainId_;
}

uint64_t EthereumLookup::head() {
    // Asked once, so all confirmations are counted against the same head, even if the chain grows
    // during the run.
    if (!head_) head_ = quantity("eth_blockNumber");
    return *head_;
}

std::optional<EthereumLookup::Transaction> EthereumLookup::transaction(const std::string& id) {
    // Ids that differ only in letter case share one cache entry and one request.
    const std::string key = lowered(id);
    if (auto cached = transactions_.find(key); cached != transactions_.end()) return cached->second;
    const json answer = node_.call("eth_getTransactionByHash", json::array({key}));
    std::optional<Transaction> found;
    // A null answer means that the node does not know the transaction. `found` then stays empty,
    // and that is cached as well.
    if (!answer.is_null()) {
        if (!answer.is_object())
            throw JsonRpcError("eth_getTransactionByHash: the answer is not a transaction.");
        auto input = answer.find("input");
        if (input == answer.end() || !input->is_string())
            throw JsonRpcError("eth_getTransactionByHash: the transaction has no \"input\".");
        Transaction transaction{lowered(input->get<std::string>()), std::nullopt};
        auto block = answer.find("blockNumber");
        // A missing or null block number marks a transaction still waiting to be mined; any other
        // value must be a valid quantity.
        if (block != answer.end() && !block->is_null())
            transaction.block =
                quantityMember(answer, "blockNumber", "eth_getTransactionByHash: the transaction");
        found = std::move(transaction);
    }
    // Stored only after the shape checks, so an answer that threw leaves no entry.
    transactions_[key] = found;
    return found;
}

uint64_t EthereumLookup::blockTime(uint64_t block) {
    if (auto cached = blockTimes_.find(block); cached != blockTimes_.end()) return cached->second;
    // The `false` asks for transaction hashes instead of whole transactions, as only the block's
    // timestamp is used.
    const json answer =
        node_.call("eth_getBlockByNumber", json::array({sealformat::hexQuantity(block), false}));
    if (!answer.is_object())
        throw JsonRpcError("eth_getBlockByNumber: block " + std::to_string(block) + " is not known.");
    const uint64_t seconds = quantityMember(answer, "timestamp", "eth_getBlockByNumber: the block");
    blockTimes_[block] = seconds;
    return seconds;
}

// Requires proof.anchor and proof.declaredAnchor to be set, since both are dereferenced without a
// test.
void EthereumLookup::check(const sealformat::ParsedProof& proof, ProofResult& result) {
    const sealformat::Anchor& anchor = *proof.anchor;
    // One failed call or misshapen answer settles all later proofs with the same reason, so a tree
    // of files does not wait on a dead node again and again.
    if (!unreachable_.empty()) {
        result.verdict = Verdict::NotChecked;
        result.reason = unreachable_;
        return;
    }
    // Checked before anything is sent: only a well-formed id goes to the node.
    if (!isTransactionId(anchor.blockChainId)) {
        result.verdict = Verdict::Failed;
        result.reason = "the seal names no Ethereum transaction id (0x and 64 hex digits)";
        return;
    }
    try {
        const uint64_t chain = chainId();
        // Compared as text, so the seal must write the chain id in plain decimal: "1" matches
        // chain 1, "01" does not.
        if (anchor.instanceName != std::to_string(chain)) {
            result.verdict = Verdict::Failed;
            result.reason = "the seal names Ethereum chain " + anchor.instanceName + ", but the node at " +
                            node_.endpoint() + " serves chain " + std::to_string(chain);
            return;
        }
        const std::optional<Transaction> found = transaction(anchor.blockChainId);
        if (!found) {
            result.verdict = Verdict::Failed;
            result.reason =
                "transaction " + anchor.blockChainId + " is not known on chain " + std::to_string(chain);
            return;
        }
        // The 35 bytes are the 3-byte tag and the 32-byte value, which makes 72 characters with
        // "0x". The whole input must be equal, so extra data after the value fails too.
        const std::array<uint8_t, 35> payload = sealformat::anchorPayload(*proof.declaredAnchor);
        const std::string expected = "0x" + Util::toHex(payload.data(), payload.size());
        if (found->input != expected) {
            result.verdict = Verdict::Failed;
            result.reason = "the transaction's input is " + shown(found->input) +
                            ", not the anchor tag 565301 " + "followed by the anchored value " +
                            sealformat::toHex(*proof.declaredAnchor);
            return;
        }
        if (!found->block) {
            result.verdict = Verdict::Pending;
            result.reason = "the transaction is not mined yet";
            return;
        }
        result.block = *found->block;
        // Block timestamps are in seconds, the result is in milliseconds.
        result.attestedTimeMs = blockTime(*found->block) * 1000;
        const uint64_t top = head();
        // The block itself counts: head 105 and block 100 give 6. A block above the cached head
        // gives 0, where the unsigned subtraction would wrap around.
        result.confirmations = top >= *found->block ? top - *found->block + 1 : 0;
        result.verdict = Verdict::Verified;
    } catch (const JsonRpcError& error) {
        // Not a verdict on the seal: the node could not tell.
        unreachable_ = std::string("the Ethereum node could not be asked: ") + error.what();
        result.verdict = Verdict::NotChecked;
        result.reason = unreachable_;
    }
}

}  // namespace sealcheck
