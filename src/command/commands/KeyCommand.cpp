// quorvantis key create|show|export|import: the signing key from a terminal.
#include "command/commands/Commands.h"
#include "core/ProcessingException.h"

namespace {

class KeyCommand : public Subcommand {
public:
    std::string name() const override { return "key"; }
    std::string synopsis() const override { return "create|show|export DIR|import FILE"; }
    std::string summary() const override { return "create, show, export or import your signing key"; }
    std::string description() const override { return ""; }
    Arguments argumentKind() const override { return Arguments::Words; }
    std::vector<std::string> argumentWords() const override { return {"create", "show", "export", "import"}; }
    void addOptions(OptionTable&) override {}
    int run(CommandContext&) override { throw ProcessingException("Not available yet."); }
};

}  // namespace

std::unique_ptr<Subcommand> makeKeyCommand() { return std::make_unique<KeyCommand>(); }
