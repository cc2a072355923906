// quorvantis register FILE... | --hash H...: registration of hashes.
#include "command/ProgressUI.h"
#include "command/ServiceSession.h"
#include "command/commands/Commands.h"
#include "core/CryptUtil.h"
#include "core/Util.h"

namespace {

// Collects files and ready-made hashes in one list, hashes the files when the command runs, and
// registers everything in one call. The results are matched to the entries by position.
class RegisterCommand : public Subcommand {
public:
    std::string name() const override { return "register"; }
    std::string synopsis() const override { return "FILE... | --hash HASH..."; }
    std::string summary() const override {
        return "register files or SHA-256 hashes and print their retrieval ids";
    }
    std::string description() const override {
        return "Registers the SHA-256 of each FILE (\"-\": standard input), and each HASH given\n"
               "with --hash (64 hex digits; several may be joined with \",\"), with the sealing\n"
               "service in one bulk registration, and prints one line per entry with its\n"
               "retrieval id and that of the bulk seal. \"quorvantis get ID\" fetches the seal\n"
               "once it is anchored.\n"
               "\n"
               "Exit status: 0 registered, 1 an error, 3 the command line cannot be used.\n";
    }
    ServiceSession* service() override { return &service_; }

    void addOptions(OptionTable& table) override {
        service_.addOptions(table);
        table.value("--hash", "HASH", "register this SHA-256 (hex) too; may be given again",
                    [this](const std::string& value) {
                        // "--hash A,B" adds two entries, the same as giving the option twice.
                        for (const std::string& piece : Util::split(value, ',')) {
                            std::vector<uint8_t> hash;
                            try {
                                // A bad digit is thrown on as MalformedValue, so it is reported as
                                // a fault of the option's value and not as a failure of the run.
                                hash = Util::fromHex(piece);
                            } catch (const ProcessingException& error) {
                                throw MalformedValue(error.what());
                            }
                            // Valid hex of another length is refused here: 40 digits decode to 20
                            // bytes, not 32.
                            if (hash.size() != 32) throw MalformedValue("A SHA-256 is 64 hex digits.");
                            // The text is kept as typed, so the output shows the hash in the
                            // user's own spelling, upper case included. The empty file name marks
                            // the entry as a given hash.
                            entries_.push_back({"", piece, std::move(hash)});
                        }
                    });
        table.value("--callback", "URL",
                    "the service calls URL (\"http:json:...\") once the hashes are anchored",
                    [this](const std::string& value) { callback_ = value; });
    }

    // Only the name is stored. The file is read in run(), so an unreadable one is an error of the
    // run and not of the command line.
    void argument(const std::string& file) override { entries_.push_back({file, "", {}}); }

    // Looks at entries_, because this class overrides argument() and leaves arguments_ empty.
    void checkArguments() const override {
        if (entries_.empty()) throw OptionError("Name at least one file, or give --hash HASH.");
    }

    int run(CommandContext& context) override {
        Output& output = context.output;
        std::list<std::vector<uint8_t>> hashes;
        // Fills in the missing hashes and builds the request in the order of entries_, which the
        // pairing below depends on. All files are hashed before the service is contacted, so an
        // exception for one of them means that nothing is registered.
        for (Entry& entry : entries_) {
            if (!entry.file.empty()) {
                entry.hash = CryptUtil::hashFile(entry.file);
                entry.hex = Util::toHex(entry.hash);
            }
            // Copied and not moved or deduplicated: a file given twice is sent twice and keeps its
            // own place in the list.
            hashes.push_back(entry.hash);
        }
        ProgressUI ui(output, false);
        std::unique_ptr<APICaller> caller = service_.connect(ui, output.mode().verbose);
        const std::list<APICaller::Registration> registrations =
            caller->registerHashes(hashes, std::nullopt, callback_, true);
        // Walks beside entries_: the first registration belongs to the first entry, and so on.
        auto registration = registrations.begin();
        for (const Entry& entry : entries_) {
            // Keeps the iterator from being read past the end if there are fewer registrations
            // than entries.
            if (registration == registrations.end()) break;
            const std::string& id = registration->first;
            // Without a bulk seal id the JSON record carries an empty string, and the human line
            // leaves out the bracketed part.
            const std::string bulk = registration->second.value_or("");
            nlohmann::json record = {{"hash", entry.hex}, {"retrievalId", id}, {"bulkSealId", bulk}};
            if (!entry.file.empty()) record["file"] = entry.file;
            output.result(record, (entry.file.empty() ? entry.hex : entry.file) + ": " + id +
                                      (bulk.empty() ? "" : " (bulk seal " + bulk + ")"));
            ++registration;
        }
        return 0;
    }

private:
    // One thing to register. For a file, hex and hash stay empty until run() fills them; for a
    // given hash they are set while the options are read.
    struct Entry {
        std::string file;  // empty for a hash given as such
        std::string hex;
        std::vector<uint8_t> hash;
    };

    ServiceSession service_;
    std::vector<Entry> entries_;
    // Stays without a value unless --callback was given, and is passed to the service call in that
    // state.
    std::optional<std::string> callback_;
};

}  // namespace

std::unique_ptr<Subcommand> makeRegisterCommand() { return std::make_unique<RegisterCommand>(); }
