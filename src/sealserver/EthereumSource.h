#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "client/JsonRpcClient.h"
#include "client/TransferLimits.h"
#include "sealserver/SourceOfTruth.h"

namespace sealserver {

/// Anchors in an Ethereum node over JSON-RPC: one transaction from the
/// account to itself carrying the tagged value as its data. The node signs
/// (eth_sendTransaction), so the account must be unlocked there; no key is
/// held here. Each call to the node is bounded by `limits` (a deadline and
/// an answer cap); what the node says is quoted in errors, and so in the
/// service's log, cut to a few hundred bytes.
class EthereumSource : public SourceOfTruth {
public:
    /// `fromAccount` empty: the node's first account (eth_accounts). The
    /// limits default to the node limits of the environment
    /// (JsonRpcClient::limitsFromEnvironment). Throws ProcessingException for
    /// a URL that is not http(s) or a malformed limit variable.
    EthereumSource(const std::string& rpcUrl, std::string fromAccount,
                   const TransferLimits& limits = JsonRpcClient::limitsFromEnvironment(),
                   std::chrono::milliseconds receiptTimeout = std::chrono::seconds(120));

    std::string name() const override;
    /// "Ethereum", the decimal chain id, the transaction hash and the block
    /// time. The transaction is noted in `journal` before its receipt is
    /// awaited; one noted there before and known to the node is awaited
    /// instead of sending another. Throws AnchorError, its message
    /// "Ethereum: " + the failed call's JsonRpcError when a call fails, when
    /// the node's answers make no sense, or when the transaction reverts.
    sealformat::Anchor anchor(const sealformat::Digest& value, AnchorJournal& journal) override;
    using SourceOfTruth::anchor;

private:
    JsonRpcClient rpc_;
    std::string fromAccount_;
    std::chrono::milliseconds receiptTimeout_;
};

/// "0x1f" as a number; throws AnchorError, quoting a cut excerpt, for anything else.
uint64_t parseQuantity(const nlohmann::json& quantity);

}  // namespace sealserver
