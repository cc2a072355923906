#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client/JsonRpc.h"
#include "sealcheck/AnchorLookup.h"

namespace sealcheck {

/// The sources of truth this run can ask, chosen by the chain a proof names:
/// "Ethereum" (any chain id) through a node, "Local"/"devledger" through a
/// ledger file, "RFC3161" by its token against the authorities' CA file. A
/// proof on another chain, or on one whose node or file was not given, is not
/// checked, with the reason.
class SourceLookups : public AnchorLookup {
public:
    /// `ethereum` may be null (no node given); `ledgerFile` and `tsaCaFile` may be empty.
    SourceLookups(std::unique_ptr<JsonRpc> ethereum, std::filesystem::path ledgerFile,
                  std::filesystem::path tsaCaFile = {});
    ~SourceLookups() override;

    void check(const sealformat::ParsedProof& proof, ProofResult& result) override;

private:
    std::unique_ptr<JsonRpc> node_;
    std::unique_ptr<AnchorLookup> ethereum_;
    std::unique_ptr<AnchorLookup> ledger_;
    std::unique_ptr<AnchorLookup> timeStamps_;
};

}  // namespace sealcheck
