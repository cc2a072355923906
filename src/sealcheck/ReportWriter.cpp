/*
 * Turns times in milliseconds into UTC text and picks the report writer for the chosen output
 * format.
 */
#include "sealcheck/ReportWriter.h"

#include <ctime>

#include "sealcheck/HumanReport.h"
#include "sealcheck/JsonReport.h"

namespace sealcheck {

namespace {

// Drops the milliseconds, so a caller that wants them must take them from the original value.
// gmtime_r fills the local struct rather than a shared static one.
std::tm utcOf(uint64_t milliseconds) {
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

}  // namespace

std::string utcText(uint64_t milliseconds) {
    const std::tm parts = utcOf(milliseconds);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string isoUtcText(uint64_t milliseconds) {
    const std::tm parts = utcOf(milliseconds);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string result = text;
    // The fraction is padded to three digits: 1007 ms gives "1970-01-01T00:00:01.007Z", while 1000
    // ms gives no fraction.
    if (milliseconds % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(milliseconds % 1000));
        result += fraction;
    }
    return result + "Z";
}

std::unique_ptr<ReportWriter> makeReportWriter(OutputFormat format, std::ostream& out) {
    if (format == OutputFormat::JsonLines) return std::make_unique<JsonReport>(out);
    return std::make_unique<HumanReport>(out);
}

}  // namespace sealcheck
