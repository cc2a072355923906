// quorvantis verify FILE...: files against their seals, through the service.
#include <unistd.h>

#include <map>

#include "command/ProgressUI.h"
#include "command/ServiceSession.h"
#include "command/commands/Commands.h"
#include "command/commands/KeySource.h"
#include "console/FileVerdict.h"
#include "engine/FilesystemScanner.h"
#include "signing/Signer.h"

namespace {

class VerifyCommand : public Subcommand {
public:
    std::string name() const override { return "verify"; }
    std::string synopsis() const override { return "FILE..."; }
    std::string summary() const override {
        return "verify files against their seals through the sealing service";
    }
    std::string description() const override {
        return "Asks the sealing service whether each FILE (or the file a FILE.seal or\n"
               "FILE.ssig stands for) is the content its seal was made for, one line per\n"
               "file with its verdict and, for a failure, the reason: missing, unsealed,\n"
               "pending, changed, unknown record (the service does not know the seal's\n"
               "record), signature, unreadable. Use \"quorvantis check\" to verify without the\n"
               "service.\n"
               "\n"
               "Exit status: 0 every file verified, 1 a file did not verify or an error, 3 the\n"
               "command line cannot be used.\n";
    }
    // Hands out the same session that addOptions() fills from the command line and run() connects
    // with.
    ServiceSession* service() override { return &service_; }

    void addOptions(OptionTable& table) override {
        service_.addOptions(table);
        // The handler captures this, so the command must still exist when the table reads the
        // command line. The flag only records the wish; run() loads the key.
        table.flag("--signed", "also require each file's signature (FILE.ssig) to verify with your key",
                   [this] { signed_ = true; });
    }

    void checkArguments() const override {
        // Without this check an empty list would leave the loop in run() with nothing to report.
        if (arguments_.empty()) throw OptionError("Name at least one file to verify.");
    }

    // Collects the failures first, then walks the arguments again to report each in command-line
    // order. The failure list decides both the verdict lines and the exit status.
    int run(CommandContext& context) override {
        Output& output = context.output;
        std::unique_ptr<Signer> signer;
        // The signer stays null without --signed, so no key is asked for and the scanner gets a
        // null pointer.
        if (signed_) signer = KeySource::signerForVerifying(output);
        ProgressUI ui(output, ::isatty(STDERR_FILENO) == 1);
        std::unique_ptr<APICaller> caller = service_.connect(ui, output.mode().verbose);
        // The scanner is given the caller, the ui and a bare pointer to the signer, all owned by
        // this function. They are declared before it and so are destroyed after it; keep that
        // order.
        FilesystemScanner scanner(*caller, output.mode().verbose, ui, signer.get(), true);
        // One request when every file verifies; the failures are found by
        // halving, each with its reason.
        const std::vector<FileVerdict> failures = failingFiles(scanner, arguments_, signed_, false);
        // An index from file name to verdict. Its pointers lead into failures, which must stay
        // alive and unchanged while the map is used. Should a name occur twice in failures,
        // emplace keeps the first verdict.
        std::map<std::string, const FileVerdict*> failed;
        for (const FileVerdict& verdict : failures) failed.emplace(verdict.file, &verdict);
        // Looping over the arguments rather than the failures gives a file named twice two
        // results, and verified files a line as well.
        for (const std::string& file : arguments_) {
            const auto found = failed.find(file);
            // A file absent from the map is reported as verified, so the names in failures must be
            // spelt exactly as the arguments were.
            const FileVerdict verdict =
                found != failed.end()
                    ? *found->second
                    : FileVerdict{file, FileVerdict::Reason::Verified, "it is sealed and has not changed"};
            const nlohmann::json record = {{"file", file},
                                           {"verified", verdict.verified()},
                                           {"verdict", reasonName(verdict.reason)},
                                           {"reason", verdict.explanation}};
            // The same verdict goes out in two forms, a JSON record and a text line. For a file
            // a.pdf the text is "a.pdf: verified", or "a.pdf: NOT verified, " followed by the
            // reason's name and its explanation.
            output.result(
                record, file + ": " +
                            (verdict.verified() ? std::string("verified")
                                                : std::string("NOT verified, ") + reasonName(verdict.reason) +
                                                      ": " + verdict.explanation));
        }
        const bool allVerified = failures.empty();
        return allVerified ? 0 : 1;
    }

private:
    ServiceSession service_;
    bool signed_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> makeVerifyCommand() { return std::make_unique<VerifyCommand>(); }
