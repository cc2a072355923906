#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command/Output.h"
#include "command/ServiceSession.h"
#include "core/OptionTable.h"

/// What every subcommand shares while it runs: where its results go, how
/// loud it is, and where the program lies (to find its sibling programs).
struct CommandContext {
    Output& output;
    std::string programDirectory;  // empty when the system does not say
};

/// One subcommand of `quorvantis`: its name and help, its own option rows
/// and arguments, and the run itself, a thin layer over the engine, the
/// checker or the service. An object serves one command line.
class Subcommand {
public:
    virtual ~Subcommand() = default;

    /// "seal"
    virtual std::string name() const = 0;
    /// The arguments after the options in the usage line, e.g. "DIR".
    virtual std::string synopsis() const = 0;
    /// One line for the command list.
    virtual std::string summary() const = 0;
    /// The paragraph of its --help below the usage line: what it does, its
    /// exit statuses.
    virtual std::string description() const = 0;

    /// Adds the rows of its own options (the common ones are added by the
    /// program). Handlers fill the object's members.
    virtual void addOptions(OptionTable& table) = 0;
    /// Every argument that is not an option, in order.
    virtual void argument(const std::string& value) { arguments_.push_back(value); }
    /// Called once the command line has been read: throws OptionError when
    /// its arguments do not fit together ("Name a directory to seal.").
    virtual void checkArguments() const {}

    /// What its arguments are, for shell completion.
    enum class Arguments { Files, Directories, Words, Nothing };
    virtual Arguments argumentKind() const { return Arguments::Files; }
    /// The words its first argument is one of (Arguments::Words).
    virtual std::vector<std::string> argumentWords() const { return {}; }

    /// Whether the rest of the command line goes to the subcommand unread
    /// (`serve` hands it to the service's own program).
    virtual bool takesRawArguments() const { return false; }
    /// The sealing service it talks to (its --server, --api-key and
    /// --api-credential rows); null for a command that needs none.
    virtual ServiceSession* service() { return nullptr; }

    /// Runs the command and returns the exit status. Errors it cannot turn
    /// into a result are thrown (ProcessingException and the client's
    /// errors); the program reports them.
    virtual int run(CommandContext& context) = 0;

protected:
    std::vector<std::string> arguments_;
};

/// The subcommands, in the order of the help text.
std::vector<std::unique_ptr<Subcommand>> allSubcommands();
