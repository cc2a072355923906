// quorvantis completion bash|zsh: the shell completion scripts.
#include "command/Completion.h"
#include "command/commands/Commands.h"

namespace {

// Chooses between two ready-made scripts; the text itself comes from Completion. It needs neither
// the service nor options of its own.
class CompletionCommand : public Subcommand {
public:
    std::string name() const override { return "completion"; }
    std::string synopsis() const override { return "bash|zsh"; }
    std::string summary() const override { return "print the completion script for bash or zsh"; }
    std::string description() const override {
        return "Prints the shell completion script of quorvantis (the package installs both):\n"
               "  source <(quorvantis completion bash)\n"
               "\n"
               "Exit status: 0 printed, 3 the command line cannot be used.\n";
    }
    Arguments argumentKind() const override { return Arguments::Words; }
    std::vector<std::string> argumentWords() const override { return {"bash", "zsh"}; }
    void addOptions(OptionTable&) override {}

    // run() relies on this check: it reads the first argument without testing that there is one.
    void checkArguments() const override {
        // The count is tested first, so the comparisons are not reached with an empty list. "bash
        // zsh" is refused because of its two words.
        if (arguments_.size() != 1 || (arguments_[0] != "bash" && arguments_[0] != "zsh"))
            throw OptionError("Name the shell: bash or zsh.");
    }

    int run(CommandContext& context) override {
        // Whatever is not "bash" gets the zsh script, which is right only because checkArguments()
        // has let no other word through.
        context.output.out() << (arguments_[0] == "bash" ? Completion::bashScript() : Completion::zshScript())
                             << std::flush;
        return 0;
    }
};

}  // namespace

std::unique_ptr<Subcommand> makeCompletionCommand() { return std::make_unique<CompletionCommand>(); }
