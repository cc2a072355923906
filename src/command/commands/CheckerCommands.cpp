// quorvantis check FILE... and quorvantis status DIR...: the offline
// checker, with its own options handed on to it.
#include <filesystem>
#include <sstream>

#include "command/commands/Commands.h"
#include "sealcheck/CheckOptions.h"
#include "sealcheck/SealCheckProgram.h"

namespace {

// Options the program itself has rows for: --json is the common one, and
// help and version are the command's own.
bool handledByTheCommand(const std::string& name) {
    return name == "--help" || name == "--json" || name == "--version";
}

/// A subcommand run by the checker: its option rows are the checker's own
/// (those of `rowsWanted`), handed on as written.
class CheckerCommand : public Subcommand {
public:
    void addOptions(OptionTable& table) override {
        // checkOptions() needs an options object, but the handler of each row taken over is
        // replaced below, so parsing writes nothing into this one.
        sealcheck::CheckOptions unused;
        const OptionTable checker = sealcheck::checkOptions(unused);
        for (const OptionTable::Option& option : checker.options()) {
            // The command line has its own rows for these names, so the checker's are dropped
            // before the subclass is asked about the rest.
            if (handledByTheCommand(option.name) || !rowWanted(option.name)) continue;
            OptionTable::Option row = option;
            // The handler owns copies of the name and of the value flag, because the table that
            // option refers to ends with this method. A plain flag leaves one entry in handedOn_,
            // an option with a value V leaves two, the name and then V.
            row.handler = [this, name = option.name,
                           takesValue = option.takesValue()](const std::string& value) {
                handedOn_.push_back(name);
                if (takesValue) handedOn_.push_back(value);
                return std::size_t{0};
            };
            table.add(std::move(row));
        }
    }

    // Rebuilds a command line for the checker and runs it in this process: first the recorded
    // options, then --json if it was given, then "--" and the arguments.
    int run(CommandContext& context) override {
        std::vector<std::string> args = handedOn_;
        if (context.output.mode().json) args.push_back("--json");
        // Ends the options, so that a path beginning with a dash is read as a path.
        args.push_back("--");
        args.insert(args.end(), arguments_.begin(), arguments_.end());
        // With --quiet the report is dropped; the exit status still tells.
        std::ostringstream dropped;
        // JSON wins over quiet: with both set the records are still written, and only the human
        // report goes to the discarded stream.
        std::ostream& out =
            context.output.mode().quiet && !context.output.mode().json ? dropped : context.output.out();
        // The checker's status is returned unchanged, so the exit statuses in the help texts below
        // have to agree with the checker's own.
        const int status = sealcheck::runSealCheck(args, out, context.output.err());
        out.flush();
        return status;
    }

protected:
    // Asked once per checker row while the options are added; a row refused here is not recognised
    // as an option of that subcommand.
    virtual bool rowWanted(const std::string& name) const = 0;

    // Options and their values in the order they were read, ready to be placed at the front of the
    // checker's arguments.
    std::vector<std::string> handedOn_;
};

// Offers the checker's whole option table apart from the rows the command line handles itself.
class CheckCommand : public CheckerCommand {
public:
    std::string name() const override { return "check"; }
    std::string synopsis() const override { return "FILE|DIR..."; }
    std::string summary() const override {
        return "check seals without the sealing service (as quorvantis-sealcheck)";
    }
    std::string description() const override {
        return "Checks each FILE against its seal without the sealing service: hashes it,\n"
               "replays every proof of FILE.seal and looks the anchor up in its source of\n"
               "truth (--ledger, --ethereum-rpc); a DIR gets the tree report of \"quorvantis\n"
               "status\". The checker's settings file applies ($XDG_CONFIG_HOME/quorvantis/\n"
               "sealcheck.json).\n"
               "\n"
               "Exit status: 0 every file verified, 1 a file failed or has changed, 2 nothing\n"
               "failed but something is pending, unsealed or could not be checked, 3 the\n"
               "command line, a setting or the key file cannot be used.\n";
    }
    void checkArguments() const override {
        if (arguments_.empty()) throw OptionError("Name at least one file to check.");
    }

private:
    bool rowWanted(const std::string&) const override { return true; }
};

// Runs the same checker as "check", but takes directories only and offers a single option of the
// checker's.
class StatusCommand : public CheckerCommand {
public:
    std::string name() const override { return "status"; }
    std::string synopsis() const override { return "DIR..."; }
    std::string summary() const override {
        return "report the state of every file below DIR (sealed, pending, ...)";
    }
    std::string description() const override {
        return "Reports, without changing anything and without the service, the state of every\n"
               "file to be sealed below each DIR: sealed, pending, unsealed, changed or seal\n"
               "malformed, then the totals.\n"
               "\n"
               "Exit status: 0 every file sealed, 1 a file has changed or a malformed seal, 2\n"
               "files are pending or unsealed, 3 the command line cannot be used.\n";
    }
    void checkArguments() const override {
        if (arguments_.empty()) throw OptionError("Name at least one directory.");
        // The first argument that is no directory ends the check, before the checker has started
        // and printed anything.
        for (const std::string& directory : arguments_) {
            // With an error code, a missing or unreachable path makes is_directory() return false
            // instead of throwing, so it gets the message below as a plain file does.
            std::error_code error;
            if (!std::filesystem::is_directory(directory, error))
                throw OptionError(directory + " is no directory; \"quorvantis check\" checks files.");
        }
    }

private:
    // Any other checker option is thus left out of the status command's table.
    bool rowWanted(const std::string& name) const override { return name == "--hash"; }
    Arguments argumentKind() const override { return Arguments::Directories; }
};

}  // namespace

std::unique_ptr<Subcommand> makeCheckCommand() { return std::make_unique<CheckCommand>(); }
std::unique_ptr<Subcommand> makeStatusCommand() { return std::make_unique<StatusCommand>(); }
