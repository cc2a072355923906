#pragma once

#include <map>
#include <optional>
#include <string>

#include "client/JsonRpc.h"
#include "sealcheck/AnchorLookup.h"

namespace sealcheck {

/// Checks Ethereum proofs against a node: the transaction named by the seal
/// must carry the anchor tag followed by the anchored value as its input,
/// be mined, and be on the chain the seal names. The node learns nothing but
/// transaction ids and block numbers. Answers are cached for the run, so a
/// tree of files anchored by one transaction asks about it once.
class EthereumLookup : public AnchorLookup {
public:
    /// `node` is not owned and must outlive this object.
    explicit EthereumLookup(JsonRpc& node) : node_(node) {}

    void check(const sealformat::ParsedProof& proof, ProofResult& result) override;

private:
    struct Transaction {
        std::string input;              // lower-case hex, "0x..."
        std::optional<uint64_t> block;  // empty while not mined
    };

    // Each throws JsonRpcError for a failed call or an answer of the wrong shape.
    uint64_t quantity(const char* method);  // a parameterless call answered by a quantity
    uint64_t chainId();
    uint64_t head();
    std::optional<Transaction> transaction(const std::string& id);
    uint64_t blockTime(uint64_t block);

    JsonRpc& node_;
    std::optional<uint64_t> chainId_;
    std::optional<uint64_t> head_;
    std::map<std::string, std::optional<Transaction>> transactions_;
    std::map<uint64_t, uint64_t> blockTimes_;
    std::string unreachable_;  // set after a failed call: later proofs are not asked again
};

}  // namespace sealcheck
