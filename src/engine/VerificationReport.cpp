// FilesystemScanner::verifyToText: the verification outcome as a short report
// for a person.

#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>

#include "engine/FilesystemScanner.h"

namespace {

// Local date and time of an anchoring time in milliseconds, e.g.
// "Monday 2021-05-03 14:22:05:123 CET".
std::string formatAnchorTime(uint64_t milliseconds) {
    const time_t seconds = static_cast<time_t>(milliseconds / 1000);
    struct tm local {};
    tzset();  // localtime_r need not pick up a changed TZ by itself
    if (localtime_r(&seconds, &local) == nullptr)
        return std::to_string(milliseconds) + " ms after 1970-01-01 00:00:00 UTC";
    char dateTime[128];
    char zone[64];
    char millis[8];
    // strftime leaves the buffer's contents undefined when it returns 0, so the text is emptied
    // before it is used as a string.
    if (std::strftime(dateTime, sizeof dateTime, "%A %Y-%m-%d %H:%M:%S", &local) == 0) dateTime[0] = '\0';
    // The remainder is at most 999, so colon, three digits and terminator fit; 1620051725007 ends
    // in ":007".
    std::snprintf(millis, sizeof millis, ":%03u", static_cast<unsigned>(milliseconds % 1000));
    if (std::strftime(zone, sizeof zone, " %Z", &local) == 0) zone[0] = '\0';
    return std::string(dateTime) + millis + zone;
}

// Words the outcome from the counts. An error counts as failure whatever the report says. When
// verify threw, the counts are still zero, so neither "Only" line appears and the error text
// stands alone.
std::string verdict(const VerificationReport& report, size_t names, const std::optional<std::string>& error) {
    if (report.ok && !error) {
        std::string subject;
        if (report.verifiedSeals >= 2)
            subject = "seals";
        else if (report.verifiedSeals == 1)
            subject = "seal";
        if (report.verifiedSignatures != 0) {
            if (!subject.empty()) subject += " and ";
            subject += report.verifiedSignatures == 1 ? "signature" : "signatures";
        }
        if (names == 1) {
            // The verb follows the sum of both kinds: one seal gives "seal has", one seal and one
            // signature give "seal and signature have".
            const bool plural = report.verifiedSeals + report.verifiedSignatures > 1;
            return "This file's " + subject + (plural ? " have" : " has") + " been successfully verified.\n";
        }
        return "All " + std::to_string(names) + " files' " + subject + " have been successfully verified.\n";
    }
    std::string text =
        names == 1 ? "This file could not be verified." : "Some or all files could not be verified.";
    if (error) text += "\n" + *error;
    // Seals and signatures are compared with the file count separately: 3 files with 2 seals and 3
    // signatures get the line about seals only.
    if (report.verifiedSeals < report.fileCount)
        text += "\nOnly " + std::to_string(report.verifiedSeals) + " seals could be verified for " +
                std::to_string(report.fileCount) + " files.";
    if (report.verifiedSignatures < report.fileCount)
        text += "\nOnly " + std::to_string(report.verifiedSignatures) + " signatures could be verified for " +
                std::to_string(report.fileCount) + " files.";
    return text;
}

std::string anchoringTimes(const VerificationReport& report) {
    if (report.anchorTimes.empty()) return "";
    std::string text = "\nTimestamp";
    if (report.anchorTimes.size() != 1) text += "s";
    text += " verifiable with the source";
    // This plural follows the number of links, not of times: two times with one link read
    // "Timestamps verifiable with the source of truth:".
    if (report.explorerLinks.size() != 1) text += "s";
    text += " of truth:";
    for (uint64_t time : report.anchorTimes) text += " " + formatAnchorTime(time);
    return text + ".\n";
}

std::string transactions(const VerificationReport& report) {
    if (report.explorerLinks.empty()) return "";
    std::string text = "The seals are anchored in the following transactions:";
    for (const std::string& link : report.explorerLinks) text += "\n" + link;
    return text;
}

}  // namespace

VerificationReport FilesystemScanner::verifyToText(const std::list<std::string>& names) {
    VerificationReport report;
    if (names.empty()) {
        report.ok = false;
        report.text = "No files provided for verification. No action performed.";
        return report;
    }

    std::optional<std::string> error;
    try {
        // Only the base part is assigned, and only if verify returns. When it throws, the report
        // keeps its defaults: not ok, zero counts, no times or links.
        static_cast<VerificationResult&>(report) = verify(names);
    } catch (const std::exception& e) {
        error = e.what();
    }

    std::string text = verdict(report, names.size(), error);
    text += anchoringTimes(report);
    // Instructions appear only on full success, whereas anchoring times and transactions are added
    // after a failed verdict too, as far as the result holds them.
    if (report.ok && !error && !report.instructions.empty())
        text += "\nVerfication instructions:\n" + report.instructions;
    text += transactions(report);
    report.text = text;
    return report;
}
