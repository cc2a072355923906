/*
 * Anchors a digest by having an Ethereum node send a transaction whose data is the tagged value,
 * then reading back what was mined. The anchor call fixes the chain and account, reuses or sends a
 * transaction, polls for its receipt, checks the transaction itself and takes the time from its
 * block. The journal carries the transaction hash from one attempt to the next, so a retry can
 * resume the wait. Cancelling sets a flag that the polling loop reads and also cancels the RPC
 * client.
 */
#include "sealserver/EthereumSource.h"

#include <algorithm>
#include <array>
#include <thread>

#include "client/PeerText.h"
#include "core/Util.h"
#include "sealformat/HexQuantity.h"

namespace sealserver {
namespace {

// Pause between two looks for a receipt; also the time that must be left before the deadline for
// another look to be worthwhile.
constexpr std::chrono::milliseconds kReceiptPoll{250};

// The 35 bytes become 72 characters: "0x" and two hex digits per byte.
std::string hexData(const std::array<uint8_t, 35>& bytes) {
    return "0x" + Util::toHex(bytes.data(), bytes.size());
}

// The hash goes into seals and the log: nothing else than 0x and 64 hex digits.
bool isTransactionHash(const nlohmann::json& hash) {
    // The type check must come first: get_ref throws nlohmann's own exception on a value that is
    // not a string.
    if (!hash.is_string()) return false;
    const std::string& text = hash.get_ref<const std::string&>();
    return text.size() == 66 && Util::startsWith(text, "0x") &&
           std::all_of(text.begin() + 2, text.end(), [](char c) { return Util::hexDigitValue(c) >= 0; });
}

// Hex digits compare without regard to case; anything else must match exactly.
bool sameHex(const nlohmann::json& value, const std::string& expected) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    // The length test also protects std::equal, which reads as many characters of `expected` as
    // `text` has.
    return text.size() == expected.size() &&
           std::equal(text.begin(), text.end(), expected.begin(), [](char a, char b) {
               // tolower is undefined for negative values other than EOF, so a plain char has to
               // be widened as unsigned.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The replace handler keeps dump from throwing on invalid UTF-8, so quoting a bad answer cannot
// hide the error being reported.
std::string shown(const nlohmann::json& value) {
    return PeerText::excerpt(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

uint64_t parseQuantity(const nlohmann::json& quantity) {
    if (!quantity.is_string()) throw AnchorError("Expected a hex quantity from the Ethereum node.");
    const std::string& text = quantity.get_ref<const std::string&>();
    const std::optional<uint64_t> value = sealformat::parseHexQuantity(text);
    if (!value) throw AnchorError("Malformed quantity from the Ethereum node: " + PeerText::excerpt(text));
    return *value;
}

EthereumSource::EthereumSource(const std::string& rpcUrl, std::string fromAccount,
                               const TransferLimits& limits)
    : rpc_(rpcUrl, limits), fromAccount_(std::move(fromAccount)) {}

std::string EthereumSource::name() const { return "ethereum"; }

// The flag stays set for the life of the object: a later anchor call that finds no receipt at its
// first look gives up as well.
void EthereumSource::cancel() {
    cancelled_ = true;
    rpc_.cancel();
}

// Runs inside the try block of anchor, so a JsonRpcError from this call is turned into an
// AnchorError there.
void EthereumSource::checkTransaction(const std::string& txHash, const std::string& payload,
                                      AttemptDeadline deadline) {
    const auto tx = rpc_.call("eth_getTransactionByHash", nlohmann::json::array({txHash}), deadline);
    if (!tx.is_object())
        throw AnchorError("Ethereum: the node does not know the mined transaction " + txHash + ".");
    // A missing hash counts as a wrong one and is shown as null.
    const auto hash = tx.find("hash");
    if (hash == tx.end() || !sameHex(*hash, txHash))
        throw AnchorError("Ethereum: asked for transaction " + txHash + ", the node answered with another: " +
                          shown(hash == tx.end() ? nlohmann::json() : *hash) + ".");
    // Nodes name the data "input"; a few older ones "data".
    const auto input = tx.contains("input") ? tx["input"] : tx.value("data", nlohmann::json());
    // With neither field present the input is null, which sameHex refuses because it is not a
    // string.
    if (!sameHex(input, payload))
        throw AnchorError("Ethereum: transaction " + txHash +
                          " does not carry the anchor tag and the round's root; its input is " +
                          shown(input) + ".");
}

sealformat::Anchor EthereumSource::anchor(const sealformat::Digest& value, AnchorJournal& journal,
                                          AttemptDeadline deadline) {
    // Passes the same deadline to each call, so the steps share one time budget instead of getting
    // a fresh one each.
    const auto call = [&](const char* method, const nlohmann::json& params) {
        return rpc_.call(method, params, deadline);
    };
    try {
        const uint64_t chainId = parseQuantity(call("eth_chainId", nlohmann::json::array()));
        std::string from = fromAccount_;
        // Without a configured account the node's first one is used, asked for anew on each
        // attempt.
        if (from.empty()) {
            const auto accounts = call("eth_accounts", nlohmann::json::array());
            if (!accounts.is_array() || accounts.empty() || !accounts[0].is_string())
                throw AnchorError("Ethereum: the node offers no account to send from.");
            from = accounts[0].get<std::string>();
        }
        const std::string payload = hexData(sealformat::anchorPayload(value));
        const nlohmann::json transaction = {{"from", from}, {"to", from}, {"data", payload}};
        // One an earlier attempt sent (before a crash or a change of leader) is awaited, not sent again.
        const auto sent = journal.sentTransaction();
        // The node is asked only if the journal holds a hash. A node that no longer knows the
        // transaction does not answer with an object, and then a new one is sent.
        const bool known =
            sent && call("eth_getTransactionByHash", nlohmann::json::array({*sent})).is_object();
        const auto txHash =
            known ? nlohmann::json(*sent) : call("eth_sendTransaction", nlohmann::json::array({transaction}));
        // Must precede the journal entry and the error messages below, which take the hash as it
        // is.
        if (!isTransactionHash(txHash))
            throw AnchorError("Ethereum: eth_sendTransaction gave no transaction hash.");
        const std::string hash = txHash.get<std::string>();
        // Noted before the wait begins: if the wait times out or is cancelled, the next attempt
        // finds the hash and resumes instead of sending a second transaction.
        if (!known) journal.noteSentTransaction(hash);

        nlohmann::json receipt;
        // Until the transaction is mined the node answers null, so anything but an object means to
        // go on waiting. The order matters: a receipt that is there wins over a cancellation or a
        // passed deadline.
        for (;;) {
            receipt = call("eth_getTransactionReceipt", nlohmann::json::array({hash}));
            if (receipt.is_object()) break;
            journal.keepTurn();
            if (cancelled_)
                throw AnchorError("Ethereum: the wait for transaction " + hash + " was cancelled.");
            // Gives up early when the next look would fall on or after the deadline: with 200 ms
            // left and a pause of 250 ms it throws at once instead of sleeping.
            if (std::chrono::steady_clock::now() + kReceiptPoll >= deadline)
                throw AnchorError("Ethereum: no receipt for transaction " + hash + " in time.");
            std::this_thread::sleep_for(kReceiptPoll);
        }
        if (const auto of = receipt.find("transactionHash"); of != receipt.end() && !sameHex(*of, hash))
            throw AnchorError("Ethereum: the receipt for transaction " + hash +
                              " is that of another: " + shown(*of) + ".");
        // Status 1 means success. A receipt that has no status field is not refused here.
        if (receipt.contains("status") && parseQuantity(receipt["status"]) != 1)
            throw AnchorError("Ethereum: transaction " + hash + " failed.");
        // Covers a resumed transaction too: a hash from the journal whose data is not this payload
        // is refused here.
        checkTransaction(hash, payload, deadline);
        // The receipt has no time of its own, so its block is fetched; `false` asks for
        // transaction hashes instead of full transactions.
        const auto block =
            call("eth_getBlockByNumber",
                 nlohmann::json::array({receipt.value("blockNumber", nlohmann::json()), false}));
        if (!block.is_object() || !block.contains("timestamp"))
            throw AnchorError("Ethereum: the node did not return the transaction's block.");
        const uint64_t seconds = parseQuantity(block["timestamp"]);
        // Block times are in seconds and anchors in milliseconds: a timestamp of "0x64" is 100 s
        // and gives 100000.
        return {"Ethereum", std::to_string(chainId), hash, seconds * 1000};
    } catch (const JsonRpcError& error) {
        throw AnchorError(std::string("Ethereum: ") + error.what());
    }
}

}  // namespace sealserver
