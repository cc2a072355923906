/*
 * Runs one command line and turns its outcome into an exit status. The words are read in two
 * steps: common options before the command's name, then the rest through the command's own table,
 * with both steps setting the same flags. Only after that is the Output made and the command run.
 * An unusable command line ends in kUsage at either stage, while other exceptions from the run end
 * in kFailure, with a hint where one is known.
 */
#include "command/QuorvantisProgram.h"

#include <memory>

#include "client/CurlVersion.h"
#include "client/HttpTransfer.h"
#include "client/ServiceStatusError.h"
#include "command/ServiceSession.h"
#include "command/Subcommand.h"
#include "console/ServiceHints.h"
#include "core/OptionTable.h"
#include "core/VersionText.h"

// Stops the build if the two values ever differ, since kUsage is returned beside the shared usage
// text.
static_assert(kUsage == kUsageErrorStatus, "quorvantis shares the programs' usage-error status");

namespace {

struct CommonFlags {
    OutputMode mode;
    bool help = false;
    bool version = false;
};

// The options every subcommand takes, before or after its name.
void addCommonOptions(OptionTable& table, CommonFlags& flags) {
    // The handlers hold a reference to flags, so flags must live for as long as the table may be
    // read.
    table.flag("--json", "results as JSON Lines, nothing else on standard output",
               [&flags] { flags.mode.json = true; });
    table
        .flag("--quiet", "no progress and no result lines; errors still show",
              [&flags] { flags.mode.quiet = true; })
        .alias("-q", "--quiet");
    table
        .flag("--verbose", "traces of the engine and the service on standard error",
              [&flags] { flags.mode.verbose = true; })
        .alias("-v", "--verbose");
    table.flag("--help", "this text", [&flags] { flags.help = true; }).alias("-h", "--help");
    table.flag("--version", "the version of the program and of its libraries",
               [&flags] { flags.version = true; });
}

const char* const kEnvironment =
    "Environment:\n"
    "  QUORVANTIS_SERVER, QUORVANTIS_API_KEY, QUORVANTIS_API_CREDENTIAL\n"
    "                     the sealing service, unless --server, --api-key and\n"
    "                     --api-credential name it\n"
    "  XDG_CONFIG_HOME    quorvantis/presets.json there replaces the built-in presets\n"
    "                     (default ~/.config); the first preset is the default service\n"
    "  XDG_DATA_HOME      where the signing key is kept when no Secret Service is\n"
    "                     available (default ~/.local/share)\n"
    "  QUORVANTIS_KEY_STORE  \"file\" or \"secret-service\": where the signing key is kept\n"
    "  QUORVANTIS_SERVICE_DEADLINE, QUORVANTIS_SERVICE_MAX_ANSWER_MIB\n"
    "                     the time (seconds) and answer size (MiB) one service call may take\n";

std::string subcommandHelp(Subcommand& command) {
    // This table is built just to print its help and is not used to read anything, so the flags it
    // refers to keep their defaults.
    OptionTable table;
    CommonFlags unused;
    command.addOptions(table);
    addCommonOptions(table, unused);
    std::string text = "Usage: " + std::string(kCommandName) + " " + command.name() + " [OPTION...] " +
                       command.synopsis() + "\n" + command.summary() + ".\n\n" + command.description() +
                       "\nOptions:\n" + table.helpText() +
                       "  --   ends the options: what follows are arguments\n";
    // A command without a service session has no use for the environment section and goes without
    // it.
    if (command.service() != nullptr) text += "\n" + std::string(kEnvironment);
    return text;
}

Subcommand* findSubcommand(const std::vector<std::unique_ptr<Subcommand>>& commands,
                           const std::string& name) {
    // The pointer still belongs to the list and is valid as long as the list is; an unknown name
    // gives null.
    for (const auto& command : commands)
        if (command->name() == name) return command.get();
    return nullptr;
}

int reportFailure(Output& output, const std::string& what, const std::string& hint = "") {
    output.error(std::string(kCommandName) + ": " + what);
    if (!hint.empty()) output.error(hint);
    // Returned so that a handler can report and leave in one statement.
    return kFailure;
}

}  // namespace

std::string quorvantisHelp() {
    std::string text = "Usage: " + std::string(kCommandName) +
                       " [OPTION...] COMMAND [OPTION...] [ARGUMENT...]\n"
                       "Seals files with proofs anchored by a sealing service, and verifies them.\n\n"
                       "Commands:\n";
    for (const auto& command : allSubcommands()) {
        std::string name = command->name();
        // Pads names to a column of 11: seal gets 7 spaces and completion gets 1. The size test
        // keeps the unsigned subtraction from wrapping for longer names, which still get one
        // space.
        text += "  " + name + std::string(name.size() < 11 ? 11 - name.size() : 1, ' ') + command->summary() +
                "\n";
    }
    OptionTable table;
    CommonFlags unused;
    addCommonOptions(table, unused);
    text += "\n\"" + std::string(kCommandName) +
            " COMMAND --help\" shows the options of one command.\n\n"
            "Options of every command:\n" +
            table.helpText() +
            "\n"
            "Exit status: 0 done (every seal complete, every file verified), 1 an error or a\n"
            "file that did not verify, 2 seals still outstanding (seal, get) or not yet\n"
            "checkable (check, status), 3 the command line cannot be used.\n\n" +
            kEnvironment;
    return text;
}

int runQuorvantis(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const std::string& programDirectory) {
    // Owns the subcommands for the whole call; command points into it and is used as late as the
    // last handlers.
    const std::vector<std::unique_ptr<Subcommand>> commands = allSubcommands();
    CommonFlags flags;
    Subcommand* command = nullptr;
    std::string usageProgram = kCommandName;
    try {
        // The common options may come before the command's name; the first
        // other word names it.
        std::size_t at = 0;
        {
            OptionTable leading;
            addCommonOptions(leading, flags);
            std::vector<std::string> before;
            // Every common option is a flag without a value, so each leading word with a dash can
            // be taken alone: "--json -q seal" leaves at on 2. A lone "-" is not an option and
            // ends the loop, as does "--".
            while (at < args.size() && args[at].size() > 1 && args[at].front() == '-' && args[at] != "--")
                before.push_back(args[at++]);
            // One "--" is stepped over, so the word after it is taken as the command's name even
            // if it starts with a dash.
            if (at < args.size() && args[at] == "--") ++at;
            leading.read(before);
        }
        if (at == args.size()) {
            // Without a command, --version wins when both flags are given; after a command's name,
            // --help is looked at first.
            if (flags.version) {
                out << versionText(kCommandName, {curlVersion()});
                return kDone;
            }
            if (flags.help) {
                out << quorvantisHelp();
                return kDone;
            }
            throw OptionError("Name a command: seal, status, verify, check, register, get, key, serve.");
        }
        command = findSubcommand(commands, args[at]);
        if (command == nullptr) throw OptionError("Unknown command " + args[at] + ".");
        usageProgram += " " + command->name();
        const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
        // Raw arguments go to the command unread, so words such as --help or --json after its name
        // are its own to interpret.
        if (command->takesRawArguments()) {
            for (const std::string& argument : rest) command->argument(argument);
        } else {
            OptionTable table;
            command->addOptions(table);
            addCommonOptions(table, flags);
            table.read(rest, [command](const std::string& argument) { command->argument(argument); });
            // Flags given before the name count here too, so "--help seal" prints the help of
            // seal. Both flags are looked at before checkArguments(), so that neither needs the
            // command's arguments to be complete.
            if (flags.help) {
                out << subcommandHelp(*command);
                return kDone;
            }
            if (flags.version) {
                out << versionText(kCommandName, {curlVersion()});
                return kDone;
            }
            command->checkArguments();
        }
    } catch (const OptionError& error) {
        // Written straight to err, because the Output is not made until the flags are known.
        err << usageErrorText(usageProgram, error.what());
        return kUsage;
    }

    // Output takes the mode by value, so it has to be made after parsing; later changes to flags
    // would not reach it.
    Output output(out, err, flags.mode);
    CommandContext context{output, programDirectory};
    try {
        // The first handler that matches wins, so those with a status or hint of their own stand
        // before the one for std::exception. A command may still find its options unusable while
        // running, and that also ends in kUsage.
        return command->run(context);
    } catch (const OptionError& error) {
        err << usageErrorText(usageProgram, error.what());
        return kUsage;
    } catch (const ConnectionFailedException& error) {
        // A command may have no service session; the hint then says "its address" in place of the
        // server's URL.
        const std::string url = command->service() ? command->service()->settings().serverURL : "its address";
        return reportFailure(output, error.what(), ServiceHints::unreachable(url, "--server"));
    } catch (const ServiceStatusError& error) {
        return reportFailure(output, error.what(), ServiceHints::refused(error));
    } catch (const std::exception& error) {
        return reportFailure(output, error.what());
    }
}
