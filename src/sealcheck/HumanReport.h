#pragma once

#include <ostream>

#include "sealcheck/ReportWriter.h"

namespace sealcheck {

/// The explanation for a person:
///   report.pdf: verified
///     proof 1: Local devledger, record 17, 2026-12-15 10:00:00 UTC: verified
///     proof 2: Ethereum 4, transaction 0x.., block 123, 2026-12-15 10:00:00 UTC, 42 confirmations: verified
///     signature report.pdf.ssig: verified
///     previous seal 1, report.pdf.previous.1.seal: anchored 2026-11-02 08:00:00 UTC (Local devledger)
/// Whatever is not verified carries its reason after the verdict. A tree
/// gives "path: state" per file and a line of totals.
class HumanReport : public ReportWriter {
public:
    explicit HumanReport(std::ostream& out) : out_(out) {}

    void file(const FileResult& result) override;
    void treeEntry(const TreeEntry& entry) override;
    void treeTotals(const std::string& root, const TreeTotals& totals) override;

private:
    std::ostream& out_;
};

}  // namespace sealcheck
