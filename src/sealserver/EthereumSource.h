#pragma once

#include <atomic>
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
/// an answer cap) and by the attempt's deadline; what the node says is
/// quoted in errors, and so in the service's log, cut to a few hundred bytes.
///
/// The node is not believed blindly: once the transaction is mined it is
/// read back, and only a transaction with that hash whose input is the
/// anchor tag and the value counts as the anchoring.
class EthereumSource : public SourceOfTruth {
public:
    /// `fromAccount` empty: the node's first account (eth_accounts). The
    /// limits default to the node limits of the environment
    /// (JsonRpcClient::limitsFromEnvironment). Throws ProcessingException for
    /// a URL that is not http(s) or a malformed limit variable.
    EthereumSource(const std::string& rpcUrl, std::string fromAccount,
                   const TransferLimits& limits = JsonRpcClient::limitsFromEnvironment());

    std::string name() const override;
    /// "Ethereum", the decimal chain id, the transaction hash and the block
    /// time. The transaction is noted in `journal` before its receipt is
    /// awaited (until `deadline`); one noted there before and known to the
    /// node is awaited instead of sending another. Throws AnchorError, its
    /// message starting "Ethereum: ", when a call fails (the JsonRpcError
    /// follows), when the node's answers make no sense, when no receipt comes
    /// by the deadline, when the transaction reverts, and when the mined
    /// transaction read back carries another hash or other input data.
    sealformat::Anchor anchor(const sealformat::Digest& value, AnchorJournal& journal,
                              AttemptDeadline deadline) override;
    using SourceOfTruth::anchor;
    void cancel() override;

private:
    /// The mined transaction as the node reports it must be the one sent,
    /// carrying `payload`; throws AnchorError otherwise.
    void checkTransaction(const std::string& txHash, const std::string& payload, AttemptDeadline deadline);

    JsonRpcClient rpc_;
    std::string fromAccount_;
    std::atomic<bool> cancelled_{false};
};

/// "0x1f" as a number; throws AnchorError, quoting a cut excerpt, for anything else.
uint64_t parseQuantity(const nlohmann::json& quantity);

}  // namespace sealserver
