// The command table: every subcommand of quorvantis, in the order of its help.
#include "command/Subcommand.h"
#include "command/commands/Commands.h"

std::vector<std::unique_ptr<Subcommand>> allSubcommands() {
    std::vector<std::unique_ptr<Subcommand>> commands;
    commands.push_back(makeSealCommand());
    commands.push_back(makeStatusCommand());
    commands.push_back(makeVerifyCommand());
    commands.push_back(makeCheckCommand());
    commands.push_back(makeRegisterCommand());
    commands.push_back(makeGetCommand());
    commands.push_back(makeKeyCommand());
    commands.push_back(makeServeCommand());
    commands.push_back(makeCompletionCommand());
    return commands;
}
