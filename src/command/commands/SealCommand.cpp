// quorvantis seal DIR [--wait]: sealing scans of a directory tree.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "command/ProgressUI.h"
#include "command/ServiceSession.h"
#include "command/commands/Commands.h"
#include "command/commands/KeySource.h"
#include "engine/FilesystemScanner.h"
#include "engine/PassedOverFiles.h"
#include "signing/Signer.h"

namespace {

// The same values as kDone and kOutstanding in QuorvantisProgram.h; errors leave run() as
// exceptions instead.
constexpr int kComplete = 0;
constexpr int kOutstanding = 2;

// Accepts a number only if it takes up the whole text and lies above 0 and up to 86400; used for
// both --interval and --timeout.
double parseSeconds(const std::string& text) {
    std::size_t end = 0;
    // Stays at -1 when stod() throws, so text that is no number, or is out of range for a double,
    // fails the range test below instead of needing its own error.
    double seconds = -1;
    try {
        seconds = std::stod(text, &end);
    } catch (const std::exception&) {
    }
    // "2s" stops at position 1 of 2 and is refused. The range is written as a negated condition so
    // that "nan", for which every comparison is false, is refused too.
    if (end != text.size() || !(seconds > 0 && seconds <= 86400))
        throw MalformedValue("It is a number of seconds above 0 and at most 86400.");
    return seconds;
}

// Decides both when the loop ends and which status is returned. Missing counters count as 0: with
// 3 files, 2 completed and 1 pending it is false, and for a directory without files it is true, as
// 0 >= 0.
bool complete(const FileScanInfo& info) {
    return info.requestedSeals.value_or(0) == 0 && info.pendingSeals.value_or(0) == 0 &&
           info.completedSeals.value_or(0) >= info.filesScanned;
}

// Repeats whole scans of the directory until its counters show that nothing is outstanding. Each
// scan both registers new files and fetches finished seals, so waiting is simply scanning again.
class SealCommand : public Subcommand {
public:
    std::string name() const override { return "seal"; }
    std::string synopsis() const override { return "DIR"; }
    std::string summary() const override {
        return "seal every file below DIR (with --wait: until all seals are complete)";
    }
    std::string description() const override {
        return "Runs one sealing scan of DIR: new and changed files are hashed and registered\n"
               "with the sealing service, finished seals are fetched and written beside their\n"
               "files (F.seal). With --wait the scan is repeated until every seal is complete.\n"
               "On a terminal a progress bar shows the files hashed, to register, pending and\n"
               "complete; otherwise each scan ends with one line on standard error.\n"
               "\n"
               "Exit status: 0 every file has its complete seal, 2 seals are still outstanding\n"
               "(run again, or use --wait), 1 an error (a file passed over, the service), 3 the\n"
               "command line cannot be used.\n";
    }
    ServiceSession* service() override { return &service_; }
    Arguments argumentKind() const override { return Arguments::Directories; }

    void addOptions(OptionTable& table) override {
        service_.addOptions(table);
        table.flag("--wait", "scan again until every seal is complete", [this] { wait_ = true; });
        table.value("--interval", "SECONDS", "with --wait: the pause between scans (default 2)",
                    [this](const std::string& value) { interval_ = parseSeconds(value); });
        table.value("--timeout", "SECONDS", "with --wait: give up (status 2) after this long",
                    [this](const std::string& value) { timeout_ = parseSeconds(value); });
        table.flag("--sign", "also sign each new or changed file with your key (quorvantis key create)",
                   [this] { sign_ = true; });
    }

    void checkArguments() const override {
        if (arguments_.size() != 1) throw OptionError("Name the one directory to seal.");
    }

    int run(CommandContext& context) override {
        Output& output = context.output;
        const std::string& directory = arguments_.front();
        // Checked before the key is loaded and the service is set up, so a wrong path fails
        // without touching either.
        if (!FilesystemScanner::isValidDirectory(directory))
            throw ProcessingException(
                "The directory " + directory +
                " cannot be sealed: it does not exist, or is not readable and writable.");
        // Owned here and lent to the scanner as a plain pointer, null without --sign. It is
        // declared before the scanner so that it is destroyed after it.
        std::unique_ptr<Signer> signer;
        if (sign_) signer = KeySource::signerForSigning(output);
        // Standard error is what is tested, since progress goes there: redirecting the results to
        // a file leaves the bar on the terminal. The object must outlive the client and is
        // therefore declared before it.
        ProgressUI ui(output, ::isatty(STDERR_FILENO) == 1);
        std::unique_ptr<APICaller> caller = service_.connect(ui, output.mode().verbose);
        // Outdated seals are kept as previous seals, as the console keeps them.
        FilesystemScanner scanner(*caller, output.mode().verbose, ui, signer.get(), true);

        // A steady clock, so that setting the system time does not shorten or lengthen the
        // timeout. It starts before the first scan, so scanning time counts as well.
        const auto start = std::chrono::steady_clock::now();
        // Has no value for the first pass; later passes get the file count of the scan before, as
        // an estimate of the work ahead.
        std::optional<uint64_t> expected;
        FileScanInfo info;
        unsigned scans = 0;
        for (;;) {
            ui.beginPass(++scans, expected);
            info = scanner.scan(directory, false);
            expected = info.filesScanned;
            // Tested after the scan, so there is at least one scan, and without --wait exactly
            // one.
            if (complete(info) || !wait_) break;
            const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
            // Gives up before a pause that would run past the timeout. With interval 2, timeout 5
            // and very short scans, scans run at about 0, 2 and 4 seconds; then 4 + 2 > 5 ends the
            // loop. A scan already running is not interrupted.
            if (timeout_ && waited.count() + interval_ > *timeout_) break;
            std::this_thread::sleep_for(std::chrono::duration<double>(interval_));
        }
        report(output, directory, info, scans);
        // Judged from the last scan's counters, the same ones report() has just printed, so text
        // and status agree.
        return complete(info) ? kComplete : kOutstanding;
    }

private:
    // Prints one result for the whole run, however many scans it took. The counts are those of the
    // last scan and not sums over all of them.
    static void report(Output& output, const std::string& directory, const FileScanInfo& info,
                       unsigned scans) {
        // Read with the same default of 0 as in complete(), so the printed numbers match the
        // verdict.
        const uint64_t toRegister = info.requestedSeals.value_or(0);
        const uint64_t pending = info.pendingSeals.value_or(0);
        const uint64_t sealed = info.completedSeals.value_or(0);
        const bool done = complete(info);
        nlohmann::json record = {{"directory", directory},
                                 {"status", done ? "complete" : "outstanding"},
                                 {"files", info.filesScanned},
                                 {"toRegister", toRegister},
                                 {"pending", pending},
                                 {"complete", sealed},
                                 {"scans", scans}};
        std::string human = directory + ": ";
        if (done)
            human += "all " + std::to_string(info.filesScanned) + " files sealed.";
        else
            human += std::to_string(sealed) + " of " + std::to_string(info.filesScanned) + " files sealed, " +
                     std::to_string(toRegister) + " to register, " + std::to_string(pending) +
                     " waiting for their seal; run again (or with --wait) to finish.";
        output.result(record, human);
    }

    ServiceSession service_;
    bool wait_ = false;
    bool sign_ = false;
    // Seconds between the end of one scan and the start of the next; read only with --wait.
    double interval_ = 2;
    // Without a value there is no limit, and --wait goes on until everything is complete or an
    // error is thrown.
    std::optional<double> timeout_;
};

}  // namespace

std::unique_ptr<Subcommand> makeSealCommand() { return std::make_unique<SealCommand>(); }
