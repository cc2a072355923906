// quorvantis get ID...: seals by retrieval id.
#include "command/ProgressUI.h"
#include "command/ServiceSession.h"
#include "command/commands/Commands.h"
#include "core/Util.h"

namespace {

// Asks for all ids in one request and then pairs the answers with the ids by position, printing
// one result for each id.
class GetCommand : public Subcommand {
public:
    std::string name() const override { return "get"; }
    std::string synopsis() const override { return "ID..."; }
    std::string summary() const override {
        return "fetch the seals of retrieval ids from the sealing service";
    }
    std::string description() const override {
        return "Fetches the seal of each retrieval ID (as \"quorvantis register\" printed it;\n"
               "several may be joined with \",\") and prints it as JSON after its id once it\n"
               "is complete, or says that sealing has not finished yet (--json shows the seal\n"
               "so far, \"complete\": false).\n"
               "\n"
               "Exit status: 0 every seal was returned, 2 some are not finished yet, 1 an\n"
               "error, 3 the command line cannot be used.\n";
    }
    ServiceSession* service() override { return &service_; }
    Arguments argumentKind() const override { return Arguments::Nothing; }

    void addOptions(OptionTable& table) override { service_.addOptions(table); }

    // Splits joined ids as they are read, so the rest of the class sees one id per entry: "a,b"
    // followed by "c" gives a, b, c.
    void argument(const std::string& value) override {
        for (const std::string& id : Util::split(value, ',')) arguments_.push_back(id);
    }

    // Counts the ids after splitting, not the words on the command line.
    void checkArguments() const override {
        if (arguments_.empty()) throw OptionError("Name at least one retrieval id.");
    }

    int run(CommandContext& context) override {
        Output& output = context.output;
        ProgressUI ui(output, false);
        std::unique_ptr<APICaller> caller = service_.connect(ui, output.mode().verbose);
        const APICaller::SealAnswer answer = caller->getSeals({arguments_.begin(), arguments_.end()});
        bool all = true;
        // Advances in step with arguments_, so the ids must be sent in this same order.
        auto seal = answer.first.begin();
        for (const std::string& id : arguments_) {
            // An exhausted answer list and an empty entry are treated alike: there is no seal yet.
            // The object test below comes before value(), which throws on JSON that is not an
            // object.
            const bool found = seal != answer.first.end() && seal->has_value();
            // A seal whose proofs are not all anchored yet is returned too.
            const bool complete = found && (*seal)->is_object() && (*seal)->value("isComplete", false);
            // One incomplete seal settles the exit status, but the loop goes on so that the other
            // ids are still reported. A complete, a partial and an absent seal give true, false,
            // false and so status 2.
            all = all && complete;
            // A partial seal appears only in this record, with "complete" false; where there is
            // none, "seal" is null.
            const nlohmann::json record = {
                {"retrievalId", id}, {"complete", complete}, {"seal", found ? **seal : nlohmann::json()}};
            // The seal is dumped on a single line, and invalid UTF-8 in it is replaced, since the
            // default handler would throw in the middle of the results.
            output.result(record, id + ": " +
                                      (complete ? (*seal)->dump(-1, ' ', false,
                                                                nlohmann::json::error_handler_t::replace)
                                                : std::string("sealing has not finished yet")));
            // Stops at the end, so that ids beyond the last answer are reported as unfinished.
            if (seal != answer.first.end()) ++seal;
        }
        return all ? 0 : 2;
    }

private:
    ServiceSession service_;
};

}  // namespace

std::unique_ptr<Subcommand> makeGetCommand() { return std::make_unique<GetCommand>(); }
