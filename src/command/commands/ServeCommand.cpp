// quorvantis serve: the local sealing service, as quorvantis-sealserver.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "command/commands/Commands.h"
#include "core/ProcessingException.h"

namespace {

constexpr const char* kServiceProgram = "quorvantis-sealserver";

// The command has no options of its own: run() replaces the process with the service program, so
// on success nothing after execvp runs and the service keeps this process id.
class ServeCommand : public Subcommand {
public:
    std::string name() const override { return "serve"; }
    std::string synopsis() const override { return "[SERVICE OPTION...]"; }
    std::string summary() const override {
        return "run the local sealing service (as quorvantis-sealserver)";
    }
    std::string description() const override {
        return "Runs the local sealing service in the foreground until SIGINT or SIGTERM; every\n"
               "argument goes to quorvantis-sealserver (see \"quorvantis serve --help\"). As a\n"
               "service of the session: systemctl --user enable --now quorvantis-sealserver\n";
    }
    bool takesRawArguments() const override { return true; }
    Arguments argumentKind() const override { return Arguments::Nothing; }
    void addOptions(OptionTable&) override {}

    int run(CommandContext& context) override {
        // The service program beside this one (the same installation), else
        // the one on the PATH.
        std::string program = kServiceProgram;
        // With no known program directory the bare name stays in place, and execvp searches the
        // PATH only for a name without a slash. A path found here contains one, so it is started
        // directly.
        if (!context.programDirectory.empty()) {
            const std::filesystem::path beside =
                std::filesystem::path(context.programDirectory) / kServiceProgram;
            if (::access(beside.c_str(), X_OK) == 0) program = beside.string();
        }
        std::vector<char*> argv;
        std::string name = kServiceProgram;
        // By convention the first entry is the program's own name; it stays the bare name even
        // when a full path is started.
        argv.push_back(name.data());
        for (std::string& argument : arguments_) argv.push_back(argument.data());
        // execvp finds the end of the list by this null pointer. The other entries point into name
        // and arguments_, so neither may change before the call.
        argv.push_back(nullptr);
        // Text still in these buffers would be lost when the process image is replaced.
        context.output.out().flush();
        context.output.err().flush();
        ::execvp(program.c_str(), argv.data());
        // Reached only when execvp fails, since it does not return otherwise; errno then holds the
        // cause.
        throw ProcessingException("Cannot start " + program + ": " + std::strerror(errno) + ".");
    }
};

}  // namespace

std::unique_ptr<Subcommand> makeServeCommand() { return std::make_unique<ServeCommand>(); }
