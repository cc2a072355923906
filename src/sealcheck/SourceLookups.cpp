/*
 * Routes each proof to the lookup for the chain its anchor names. A chain without a configured
 * source, or one unknown here, gives NotChecked with a reason, not a failure.
 */
#include "sealcheck/SourceLookups.h"

#include "sealcheck/EthereumLookup.h"
#include "sealcheck/LedgerLookup.h"
#include "sealcheck/TimeStampLookup.h"
#include "sealformat/TimeStampToken.h"

namespace sealcheck {

SourceLookups::SourceLookups(std::unique_ptr<JsonRpc> ethereum, std::filesystem::path ledgerFile,
                             std::filesystem::path tsaCaFile)
    : node_(std::move(ethereum)), timeStamps_(std::make_unique<TimeStampLookup>(std::move(tsaCaFile))) {
    // The lookup is built on *node_, which is declared earlier and so destroyed later.
    if (node_) ethereum_ = std::make_unique<EthereumLookup>(*node_);
    if (!ledgerFile.empty()) ledger_ = std::make_unique<LedgerLookup>(std::move(ledgerFile));
}

SourceLookups::~SourceLookups() = default;

void SourceLookups::check(const sealformat::ParsedProof& proof, ProofResult& result) {
    // The anchor is dereferenced unchecked: callers must pass only anchored proofs.
    const sealformat::Anchor& anchor = *proof.anchor;
    if (anchor.blockchainGeneralName == "Ethereum") {
        if (ethereum_) return ethereum_->check(proof, result);
        result.verdict = Verdict::NotChecked;
        result.reason = "no Ethereum node was given (--ethereum-rpc URL)";
        return;
    }
    if (anchor.blockchainGeneralName == "Local" && anchor.instanceName == "devledger") {
        if (ledger_) return ledger_->check(proof, result);
        result.verdict = Verdict::NotChecked;
        result.reason = "no development ledger file was given (--ledger PATH)";
        return;
    }
    // Needs no null test: this lookup is created in every case and handles an empty CA path
    // itself.
    if (anchor.blockchainGeneralName == sealformat::kTimeStampGeneralName)
        return timeStamps_->check(proof, result);
    result.verdict = Verdict::NotChecked;
    result.reason = "records in " + anchor.blockchainGeneralName + " " + anchor.instanceName +
                    " cannot be looked up by this program";
}

}  // namespace sealcheck
