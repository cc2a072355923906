#pragma once

#include <ostream>

#include "sealcheck/ReportWriter.h"

namespace sealcheck {

/// JSON Lines, one compact object per line, members in ascending name order:
///   {"file","proofs":[{"block","blockHash","confirmations","instance",
///    "lastRecord","lastRecordHash","note","offline","proof","reason",
///    "record","sealTime","source","status","time","transaction"}],
///    "previousSeals":[{"anchors":[...],"file","number","problem"}],
///    "reason","seal","sha256","signature":{"file","reason","status"},"status"}
/// for a file; {"file","reason","state"} per file of a tree, then
/// {"totals":{"changed","directory","files","malformed","pending","sealed","unsealed"}}.
/// Times are ISO 8601 in UTC ("2026-12-15T10:00:00Z"); members without a
/// value are left out. Names that are not UTF-8 have the bad bytes replaced.
class JsonReport : public ReportWriter {
public:
    explicit JsonReport(std::ostream& out) : out_(out) {}

    void file(const FileResult& result) override;
    void treeEntry(const TreeEntry& entry) override;
    void treeTotals(const std::string& root, const TreeTotals& totals) override;

private:
    std::ostream& out_;
};

}  // namespace sealcheck
