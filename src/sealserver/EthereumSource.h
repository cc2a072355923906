#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sealserver/JsonRpcClient.h"
#include "sealserver/SourceOfTruth.h"

namespace sealserver {

/// Anchors in an Ethereum node over JSON-RPC: one transaction from the
/// account to itself carrying the tagged value as its data. The node signs
/// (eth_sendTransaction), so the account must be unlocked there; no key is
/// held here.
class EthereumSource : public SourceOfTruth {
public:
    /// `fromAccount` empty: the node's first account (eth_accounts).
    EthereumSource(const std::string& rpcUrl, std::string fromAccount,
                   std::chrono::milliseconds receiptTimeout = std::chrono::seconds(120));

    std::string name() const override;
    /// "Ethereum", the decimal chain id, the transaction hash and the block
    /// time. The transaction is noted in `journal` before its receipt is
    /// awaited; one noted there before and known to the node is awaited
    /// instead of sending another. Throws AnchorError when any step fails or
    /// the transaction reverts.
    sealformat::Anchor anchor(const sealformat::Digest& value, AnchorJournal& journal) override;
    using SourceOfTruth::anchor;

private:
    JsonRpcClient rpc_;
    std::string fromAccount_;
    std::chrono::milliseconds receiptTimeout_;
};

/// "0x1f" as a number; throws AnchorError for anything else.
uint64_t parseQuantity(const nlohmann::json& quantity);

}  // namespace sealserver
