/*
 * Builds a table of command-line options and reads an argument list against it. flag() and value()
 * wrap their handlers into the common form and pass them to add(), which refuses bad or repeated
 * names with std::logic_error; mistakes on the command line raise OptionError instead. read()
 * picks one of two walkers, which both look names up with find(), run handlers through call() and
 * use its count to step past arguments a handler took itself. Handlers run during the walk, so
 * those called before an error have already had their effect.
 */
#include "core/OptionTable.h"

#include <algorithm>
#include <stdexcept>

namespace {

// A lone "-" and an empty argument do not count as options, so readStandard() passes them on as
// positional.
bool looksLikeOption(const std::string& argument) { return argument.size() > 1 && argument.front() == '-'; }

// Moves `index` (at an option or its value) past the arguments its handler
// has taken as well, stopping at the last argument.
void skipTaken(std::size_t& index, std::size_t taken, std::size_t count) {
    // Needs index < count, or the subtraction wraps. With count 4, index 2 and taken 5 the step is
    // min(5, 1) = 1, so the index ends at 3 and the caller's loop increment finishes the walk.
    index += std::min(taken, count - 1 - index);
}

std::string namesOf(const OptionTable::Option& option) {
    std::string names = option.name;
    for (const std::string& alias : option.aliases) names += ", " + alias;
    if (option.takesValue()) names += " " + (option.valueName.empty() ? "VALUE" : option.valueName);
    return names;
}

}  // namespace

std::string usageErrorText(const std::string& program, const std::string& error) {
    return program + ": " + error + "\nRun " + program + " --help for the options.\n";
}

void OptionTable::requireNewName(const std::string& name) const {
    if (!looksLikeOption(name) || name == "--" || name.find('=') != std::string::npos)
        throw std::logic_error("An option name begins with '-' and holds no '=': " + name);
    if (find(name)) throw std::logic_error("The option " + name + " is in the table twice.");
}

OptionTable& OptionTable::add(Option option) {
    std::vector<std::string> names = {option.name};
    names.insert(names.end(), option.aliases.begin(), option.aliases.end());
    // The option is not in the table yet, so requireNewName() cannot see a name repeated within
    // it; the search over the earlier names does. All checks come before push_back, so a throw
    // leaves the table as it was.
    for (auto name = names.begin(); name != names.end(); ++name) {
        requireNewName(*name);
        if (std::find(names.begin(), name, *name) != name)
            throw std::logic_error("The option " + *name + " is in the table twice.");
    }
    options_.push_back(std::move(option));
    return *this;
}

OptionTable& OptionTable::flag(const std::string& name, const std::string& help,
                               std::function<void()> handler) {
    return add({name, {}, Value::None, "", help, [handler = std::move(handler)](const std::string&) {
                    handler();
                    return std::size_t{0};
                }});
}

OptionTable& OptionTable::value(const std::string& name, const std::string& valueName,
                                const std::string& help, std::function<void(const std::string&)> handler) {
    return add({name,
                {},
                Value::Required,
                valueName,
                help,
                [handler = std::move(handler)](const std::string& value) {
                    handler(value);
                    return std::size_t{0};
                }});
}

OptionTable& OptionTable::alias(const std::string& alias, const std::string& of) {
    // Compares primary names only, so an alias cannot be extended through another alias.
    const auto option = std::find_if(options_.begin(), options_.end(),
                                     [&](const Option& candidate) { return candidate.name == of; });
    if (option == options_.end())
        throw std::logic_error("No option " + of + " to give the alias " + alias + ".");
    requireNewName(alias);
    option->aliases.push_back(alias);
    return *this;
}

// The pointer refers into options_, so a later add() may invalidate it.
const OptionTable::Option* OptionTable::find(const std::string& name) const {
    for (const Option& option : options_) {
        if (option.name == name) return &option;
        if (std::find(option.aliases.begin(), option.aliases.end(), name) != option.aliases.end())
            return &option;
    }
    return nullptr;
}

// The name passed in is the spelling from the command line, so an error shows the alias the user
// typed rather than the primary name.
std::size_t OptionTable::call(const Option& option, const std::string& name, const std::string& value) const {
    if (!option.handler) return 0;
    if (option.value == Value::Required && value.empty())
        throw OptionError("The option " + name + " needs a value.");
    try {
        return option.handler(value);
    } catch (const MalformedValue& error) {
        throw OptionError("The value of the option " + name + " is not valid. " + error.what());
    }
}

void OptionTable::read(const std::vector<std::string>& arguments,
                       const std::function<void(const std::string&)>& positional) const {
    if (syntax_ == Syntax::Standard)
        readStandard(arguments, positional);
    else
        readWholeWords(arguments, positional);
}

void OptionTable::readStandard(const std::vector<std::string>& arguments,
                               const std::function<void(const std::string&)>& positional) const {
    auto takePositional = [&](const std::string& argument) {
        if (!positional) throw OptionError("Unexpected argument " + argument + ".");
        positional(argument);
    };
    const std::size_t count = arguments.size();
    auto skip = [count](std::size_t& i, std::size_t taken) { skipTaken(i, taken, count); };
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            // After "--" even "-x" is handed on as positional, and no option is looked up again.
            for (++i; i < count; ++i) takePositional(arguments[i]);
            return;
        }
        if (!looksLikeOption(argument)) {
            takePositional(argument);
            continue;
        }
        // Only arguments beginning with "--" are split, at the first "=": "--set=a=b" gives
        // "--set" and "a=b", while "-p=5" is looked up whole and, as no name in the table may hold
        // "=", is unknown. Without a split equals is npos, and substr() keeps the whole argument.
        const std::size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
        const std::string name = argument.substr(0, equals);
        const Option* option = find(name);
        if (!option) throw OptionError("Unknown option " + name + ".");
        if (!option->takesValue()) {
            if (equals != std::string::npos) throw OptionError("The option " + name + " takes no value.");
            skip(i, call(*option, name, ""));
        } else if (equals != std::string::npos) {
            skip(i, call(*option, name, argument.substr(equals + 1)));
        } else if (i + 1 < count) {
            // The index moves onto the value first, so that the count from call() is taken from
            // there.
            ++i;
            skip(i, call(*option, name, arguments[i]));
        } else {
            throw OptionError("The option " + name + " needs a value.");
        }
    }
}

void OptionTable::readWholeWords(const std::vector<std::string>& arguments,
                                 const std::function<void(const std::string&)>& positional) const {
    const std::size_t count = arguments.size();
    auto skip = [count](std::size_t& i, std::size_t taken) { skipTaken(i, taken, count); };
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& argument = arguments[i];
        const Option* option = find(argument);
        if (option && !option->takesValue()) {
            skip(i, call(*option, argument, ""));
        } else if (option && i + 1 < count) {
            ++i;
            skip(i, call(*option, argument, arguments[i]));
        } else if (positional) {
            positional(argument);
        } else {
            throw OptionError("Unknown option " + argument + ".");
        }
    }
}

std::string OptionTable::helpText() const {
    std::size_t width = 0;
    // The widest names entry sets the column. With a width of 11, the 10 characters of "--help,
    // -h" are followed by 4 spaces and the widest entry by 3, so the help texts line up.
    for (const Option& option : options_) width = std::max(width, namesOf(option).size());
    std::string text;
    for (const Option& option : options_) {
        const std::string names = namesOf(option);
        text += "  " + names + std::string(width - names.size() + 3, ' ') + option.help + "\n";
    }
    return text;
}
