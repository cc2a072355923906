/*
 * Writes, recognises and removes the desktop entry that starts the program at login. Writing
 * applies two layers of escaping: first each word is quoted for the command line, then the whole
 * command is escaped as a string value. Reading undoes the layers in the reverse order and
 * compares the program found with the executable's path. That comparison decides ownership, and
 * set consults it before it replaces or removes an existing file. The file's state is not cached,
 * so each check reads it afresh.
 */
#include "app/services/Autostart.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "app/AppIdentity.h"
#include "core/AtomicFile.h"
#include "core/ProcessingException.h"
#include "core/XdgDirectories.h"

namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside the quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// Percent signs are doubled before the test for quotes, so quoted and plain words are treated
// alike. An empty word becomes a pair of quotes, as it would otherwise vanish from the command
// line. Examples: 50% becomes 50%%, and a b$ becomes "a b\$".
std::string quoteArgument(const std::string& word) {
    std::string argument;
    for (char c : word) {
        if (c == '%') argument += '%';  // a field code otherwise
        argument += c;
    }
    if (!word.empty() && argument.find_first_of(kReserved) == std::string::npos) return argument;
    std::string quoted = "\"";
    for (char c : argument) {
        if (kEscapedInQuotes.find(c) != std::string_view::npos) quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A value of type string: backslash, and the control characters, escaped.
std::string escapeStringValue(const std::string& text) {
    std::string value;
    for (char c : text) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

// Takes each backslash together with the character after it in a single pass, so \\n gives a
// backslash and the letter n, not a newline. A lone backslash at the end is kept.
std::string unescapeStringValue(const std::string& value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                text += ' ';
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            default:
                // Serves the escaped backslash. With an unknown escape the backslash is dropped
                // and the character kept, so \q gives q.
                text += value[i];
        }
    }
    return text;
}

// Reverses quoteArgument for the first word and ignores the rest: "a b\$" --x gives a b$. A blank
// command gives an empty string, and a missing closing quote lets the word run to the end.
std::string firstArgument(const std::string& command) {
    size_t i = command.find_first_not_of(" \t");
    if (i == std::string::npos) return {};
    std::string word;
    if (command[i] == '"') {
        for (++i; i < command.size() && command[i] != '"'; ++i) {
            if (command[i] == '\\' && i + 1 < command.size()) ++i;
            word += command[i];
        }
    } else {
        for (; i < command.size() && command[i] != ' ' && command[i] != '\t'; ++i) word += command[i];
    }
    std::string unfielded;
    for (size_t j = 0; j < word.size(); ++j) {
        unfielded += word[j];
        // Skips the second sign of a pair so that it does not start another: %%%% gives %%, while
        // a single % stays as it is.
        if (word[j] == '%' && j + 1 < word.size() && word[j + 1] == '%') ++j;
    }
    return unfielded;
}

std::optional<std::string> readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

Autostart::Autostart(std::filesystem::path entryFile, std::filesystem::path executable,
                     std::vector<std::string> arguments, std::string displayName)
    : entryFile_(std::move(entryFile)),
      executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      displayName_(std::move(displayName)) {}

std::optional<std::filesystem::path> Autostart::entryFileFor(const std::string& applicationId) {
    std::optional<std::filesystem::path> configHome = XdgDirectories::configHome();
    if (!configHome) return std::nullopt;
    return *configHome / "autostart" / (applicationId + ".desktop");
}

std::string Autostart::execValue(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words) {
        if (!command.empty()) command += ' ';
        command += quoteArgument(word);
    }
    // The second layer doubles the backslashes of the first: the word a$b is quoted as "a\$b" and
    // stored as "a\\$b".
    return escapeStringValue(command);
}

std::optional<std::string> Autostart::programOf(const std::string& entryText) {
    std::istringstream lines(entryText);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(lines, line)) {
        // Without this, a file with CRLF line ends would not match the group header below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Any other group header clears the flag, so the Exec key of a further group, such as
            // a desktop action, is not mistaken for the main one.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (key != "Exec") continue;
        std::string value = line.substr(equals + 1);
        // For a blank value the search gives npos and erase empties the string. The result is then
        // an empty program name, not nullopt.
        value.erase(0, value.find_first_not_of(" \t"));
        return firstArgument(unescapeStringValue(value));
    }
    return std::nullopt;
}

std::string Autostart::entryText() const {
    std::vector<std::string> words{executable_.string()};
    words.insert(words.end(), arguments_.begin(), arguments_.end());
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           escapeStringValue(displayName_) +
           "\n"
           "Exec=" +
           execValue(words) +
           "\n"
           "Icon=" +
           std::string(AppIdentity::kApplicationId) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool Autostart::isOurs() const {
    std::optional<std::string> text = readText(entryFile_);
    // A file that cannot be read or has no Exec key is not ours, since an empty optional never
    // equals a string. The paths are compared as text, so another spelling of the same path counts
    // as foreign.
    return text && programOf(*text) == executable_.string();
}

void Autostart::set(bool on) {
    std::error_code error;
    const bool exists = std::filesystem::exists(entryFile_, error);
    if (on) {
        // An entry of ours with different text, for example after the display name changed, falls
        // through and is rewritten. An identical one is left untouched.
        if (exists && (!isOurs() || readText(entryFile_) == entryText())) return;
        std::filesystem::create_directories(entryFile_.parent_path(), error);
        writeFileAtomically(entryFile_, entryText(), Durability::Synced);
        return;
    }
    if (!exists || !isOurs()) return;
    // remove returns false without an error when the file has vanished since the check. That is
    // the wanted state, so only a real error throws.
    if (!std::filesystem::remove(entryFile_, error) && error) {
        throw ProcessingException("Cannot remove the autostart entry " + entryFile_.string() + ": " +
                                  error.message() + ".");
    }
}
