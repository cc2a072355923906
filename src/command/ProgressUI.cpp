/*
 * Shows the engine's progress and messages on standard error. beginPass() gives the pass number
 * and expected count that each later line uses, so it belongs before the scan it describes;
 * startScan() sets the time from which the rate is measured. perFileScanned() then draws the bar
 * or, without a terminal, writes one closing line. Messages call clearBar() first, so that they do
 * not run into a half-drawn line; barShown_ records whether there is anything to erase.
 */
#include "command/ProgressUI.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kBarWidth = 24;

std::string clockText(double seconds) {
    // Rounding comes before the split into units, so 59.6 seconds gives "1:00" and not "0:60";
    // 3725 gives "1:02:05". The seconds must be finite and not negative.
    const auto whole = static_cast<uint64_t>(std::llround(seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole / 60 % 60),
                      static_cast<unsigned long long>(whole % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    return text;
}

}  // namespace

ProgressUI::ProgressUI(Output& output, bool terminal, Clock clock)
    : output_(output), terminal_(terminal), clock_(std::move(clock)), passStart_(clock_()), lastDraw_() {}

void ProgressUI::beginPass(unsigned number, std::optional<uint64_t> expectedFiles) {
    pass_ = number;
    expectedFiles_ = expectedFiles;
}

void ProgressUI::startScan() {
    passStart_ = clock_();
    lastDraw_ = {};
}

void ProgressUI::stopScan() { clearBar(); }

std::string ProgressUI::progressLine(unsigned pass, const FileScanInfo& info,
                                     std::optional<uint64_t> expectedFiles,
                                     std::chrono::duration<double> elapsed) {
    std::string line = "scan " + std::to_string(pass);
    const uint64_t scanned = info.filesScanned;
    // An expected count of zero is treated like an unknown one, which also keeps the division
    // below from dividing by zero.
    const bool whole = expectedFiles && *expectedFiles > 0;
    if (whole) {
        // More files than expected may turn up. Without the cap, filled could exceed the bar's
        // width and the unsigned subtraction below would wrap. For 1200 of 3000 files, 0.4 of 24
        // is 9.6, which gives 9 marks and 15 dashes.
        const double fraction =
            std::min(1.0, static_cast<double>(scanned) / static_cast<double>(*expectedFiles));
        const auto filled = static_cast<std::size_t>(fraction * kBarWidth);
        line += " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] " +
                std::to_string(scanned) + "/" + std::to_string(*expectedFiles) + " files";
    } else {
        line += ": " + std::to_string(scanned) + " files";
    }
    line += ", " + std::to_string(info.requestedSeals.value_or(0)) + " to register, " +
            std::to_string(info.pendingSeals.value_or(0)) + " pending, " +
            std::to_string(info.completedSeals.value_or(0)) + " complete";
    const double seconds = elapsed.count();
    // Too short a time gives a wild rate, and no files would give a rate of zero to divide by.
    // With 1200 of 3000 files after 3 seconds the rate is 400, and the 1800 left take 4.5 seconds,
    // shown as "0:05".
    if (seconds >= 0.5 && scanned > 0) {
        const double rate = static_cast<double>(scanned) / seconds;
        char rateText[32];
        // Slow rates (large files, a slow disk) keep a decimal.
        std::snprintf(rateText, sizeof rateText, rate < 10 ? "%.1f" : "%.0f", rate);
        line += std::string(", ") + rateText + " files/s";
        if (whole && scanned < *expectedFiles)
            line += ", " + clockText(static_cast<double>(*expectedFiles - scanned) / rate) + " left";
    }
    return line;
}

void ProgressUI::perFileScanned(const FileScanInfo& info, bool final) {
    if (output_.mode().quiet) return;
    const auto now = clock_();
    if (!terminal_) {
        // A log gets one line per scan, at its end.
        if (final) output_.note(progressLine(pass_, info, expectedFiles_, now - passStart_));
        return;
    }
    // The interval applies just while a bar is on the line, so the first update and the one after
    // a message are drawn at once. The final update skips the wait, or the last counts could be
    // missing.
    if (!final && barShown_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    output_.out().flush();
    // Redrawn in place: back to the line's start, the line, erase its rest.
    output_.err() << '\r' << progressLine(pass_, info, expectedFiles_, now - passStart_) << "\x1b[K"
                  << std::flush;
    barShown_ = true;
}

void ProgressUI::clearBar() {
    // Without a terminal barShown_ stays false, so a log gets no escape codes.
    if (!barShown_) return;
    output_.err() << "\r\x1b[K" << std::flush;
    barShown_ = false;
}

void ProgressUI::showError(const std::string& message, bool fatal, bool) {
    clearBar();
    output_.error(message);
    // Ends the whole process from here; the callers' local objects are not destroyed.
    if (fatal) std::exit(1);
}

void ProgressUI::showPopup(const std::string& title, const std::string& text) {
    clearBar();
    output_.note(title + ": " + text);
}

std::string ProgressUI::getClientVersion() const { return "com.quorvantis.vellumstamp.apps-c.quorvantis"; }

void ProgressUI::setValidityStatus(const std::filesystem::path&, ValidityStatus) {}

void ProgressUI::filePassedOver(const std::filesystem::path& entry, const std::string& reason) {
    clearBar();
    // Written as an error, so it shows even with --quiet, unlike the note about waiting below.
    output_.error("passed over " + entry.string() + ": " + reason);
}

void ProgressUI::waitingForDirectory(const std::filesystem::path& directory) {
    clearBar();
    output_.note("Another scan of " + directory.string() + " is running; waiting for it.");
}
