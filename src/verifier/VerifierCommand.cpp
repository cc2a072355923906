/*
 * Turns an argument list into a verifier command in two steps. A loop first records the raw option
 * values and refuses a bad command line; only then are values beginning with "@" replaced by file
 * contents, so no argument file is opened for a command line that is refused. Refusals and
 * unreadable files both reach the caller as VerifierError.
 */
#include "verifier/VerifierCommand.h"

#include <fstream>
#include <optional>
#include <sstream>

namespace verifier {

namespace {

// The file's text comes back as it stands: if it begins with "@" itself, it is not resolved again.
// A lone "@" gives an empty path, which is refused as not being a regular file.
std::string resolve(const std::string& argument) {
    if (!argument.empty() && argument[0] == '@') return readArgumentFile(argument.substr(1));
    return argument;
}

}  // namespace

std::string readArgumentFile(const std::filesystem::path& file) {
    std::error_code error;
    // A directory opens fine as a stream on Linux; refuse anything but a file.
    if (!std::filesystem::is_regular_file(file, error))
        throw VerifierError("Cannot read argument file " + file.string() + ": not a readable regular file.");
    std::ifstream in(file, std::ios::in | std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();
    // An empty file passes: inserting nothing sets the fail bit of content, not of in, so the
    // result is an empty string.
    if (!in || in.bad()) throw VerifierError("Cannot read argument file " + file.string() + ".");
    return content.str();
}

VerifierCommand VerifierCommand::parse(const std::vector<std::string>& arguments) {
    std::optional<std::string> result;
    std::optional<std::pair<std::string, std::string>> sealArguments;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--result") {
            if (result) throw VerifierError("Option --result is given twice.");
            if (i + 1 >= arguments.size()) throw VerifierError("Option --result needs a file name.");
            result = arguments[++i];
            if (result->empty()) throw VerifierError("Option --result needs a file name.");
        } else if (option == "--getIndividualSeals") {
            if (sealArguments) throw VerifierError("Option --getIndividualSeals is given twice.");
            // With the option at index 3 the values are at 4 and 5, so six words are needed. Both
            // are taken whatever they look like, even if one reads "--result".
            if (i + 2 >= arguments.size())
                throw VerifierError("Option --getIndividualSeals needs the hashes and the bulk seal.");
            sealArguments.emplace(arguments[i + 1], arguments[i + 2]);
            i += 2;
        } else {
            throw VerifierError("Unknown argument " + option + ".");
        }
    }
    if (!sealArguments) throw VerifierError("Missing option --getIndividualSeals.");
    if (!result) throw VerifierError("Missing option --result.");

    VerifierCommand command;
    command.resultFile = *result;
    command.hashesText = resolve(sealArguments->first);
    command.bulkSealText = resolve(sealArguments->second);
    return command;
}

}  // namespace verifier
