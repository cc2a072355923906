#include "sealserver/EthereumSource.h"

#include <algorithm>
#include <array>
#include <thread>

#include "client/PeerText.h"
#include "core/Util.h"
#include "sealformat/HexQuantity.h"

namespace sealserver {
namespace {

std::string hexData(const std::array<uint8_t, 35>& bytes) {
    return "0x" + Util::toHex(bytes.data(), bytes.size());
}

// The hash goes into seals and the log: nothing else than 0x and 64 hex digits.
bool isTransactionHash(const nlohmann::json& hash) {
    if (!hash.is_string()) return false;
    const std::string& text = hash.get_ref<const std::string&>();
    return text.size() == 66 && Util::startsWith(text, "0x") &&
           std::all_of(text.begin() + 2, text.end(), [](char c) { return Util::hexDigitValue(c) >= 0; });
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
                               const TransferLimits& limits, std::chrono::milliseconds receiptTimeout)
    : rpc_(rpcUrl, limits), fromAccount_(std::move(fromAccount)), receiptTimeout_(receiptTimeout) {}

std::string EthereumSource::name() const { return "ethereum"; }

sealformat::Anchor EthereumSource::anchor(const sealformat::Digest& value, AnchorJournal& journal) {
    try {
        const uint64_t chainId = parseQuantity(rpc_.call("eth_chainId", nlohmann::json::array()));
        std::string from = fromAccount_;
        if (from.empty()) {
            const auto accounts = rpc_.call("eth_accounts", nlohmann::json::array());
            if (!accounts.is_array() || accounts.empty() || !accounts[0].is_string())
                throw AnchorError("The Ethereum node offers no account to send from.");
            from = accounts[0].get<std::string>();
        }
        const nlohmann::json transaction = {
            {"from", from}, {"to", from}, {"data", hexData(sealformat::anchorPayload(value))}};
        // One an earlier attempt sent (before a crash or a change of leader) is awaited, not sent again.
        const auto sent = journal.sentTransaction();
        const bool known =
            sent && rpc_.call("eth_getTransactionByHash", nlohmann::json::array({*sent})).is_object();
        const auto txHash = known ? nlohmann::json(*sent)
                                  : rpc_.call("eth_sendTransaction", nlohmann::json::array({transaction}));
        if (!isTransactionHash(txHash)) throw AnchorError("eth_sendTransaction gave no transaction hash.");
        if (!known) journal.noteSentTransaction(txHash.get<std::string>());

        nlohmann::json receipt;
        const auto deadline = std::chrono::steady_clock::now() + receiptTimeout_;
        for (;;) {
            receipt = rpc_.call("eth_getTransactionReceipt", nlohmann::json::array({txHash}));
            if (receipt.is_object()) break;
            journal.keepTurn();
            if (std::chrono::steady_clock::now() > deadline)
                throw AnchorError("No receipt for transaction " + txHash.get<std::string>() + " in time.");
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        if (receipt.contains("status") && parseQuantity(receipt["status"]) != 1)
            throw AnchorError("Transaction " + txHash.get<std::string>() + " failed.");
        const auto block =
            rpc_.call("eth_getBlockByNumber",
                      nlohmann::json::array({receipt.value("blockNumber", nlohmann::json()), false}));
        if (!block.is_object() || !block.contains("timestamp"))
            throw AnchorError("The Ethereum node did not return the transaction's block.");
        const uint64_t seconds = parseQuantity(block["timestamp"]);
        return {"Ethereum", std::to_string(chainId), txHash.get<std::string>(), seconds * 1000};
    } catch (const JsonRpcError& error) {
        throw AnchorError(std::string("Ethereum: ") + error.what());
    }
}

}  // namespace sealserver
