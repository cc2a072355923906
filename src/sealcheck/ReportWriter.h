#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "sealcheck/CheckResult.h"

namespace sealcheck {

/// Writes check results as they come, in one of two formats.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    virtual void file(const FileResult& result) = 0;
    virtual void treeEntry(const TreeEntry& entry) = 0;
    /// After the last entry of a tree.
    virtual void treeTotals(const std::string& root, const TreeTotals& totals) = 0;
};

enum class OutputFormat {
    Human,      // one line per file, indented lines per proof, signature and previous seal
    JsonLines,  // one compact JSON object per line: per file, and the totals of each tree
};

/// A writer to `out` (not owned).
std::unique_ptr<ReportWriter> makeReportWriter(OutputFormat format, std::ostream& out);

/// "2026-12-15 10:00:00 UTC" for milliseconds since the epoch (seconds kept).
std::string utcText(uint64_t milliseconds);
/// "2026-12-15T10:00:00Z", or with ".123" before the Z when the milliseconds are not zero.
std::string isoUtcText(uint64_t milliseconds);

}  // namespace sealcheck
