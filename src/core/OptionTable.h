#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/ProcessingException.h"

/// A command line that cannot be read. Its message is one of the table's
/// wordings (see OptionTable::read); front ends print it with
/// usageErrorText.
class OptionError : public ProcessingException {
public:
    using ProcessingException::ProcessingException;
};

/// Thrown by an option's handler for a value it cannot use. The message, a
/// full sentence, says what a usable value looks like; the table rethrows it
/// as an OptionError naming the option. Any other exception of a handler
/// passes through the table unchanged.
class MalformedValue : public ProcessingException {
public:
    using ProcessingException::ProcessingException;
};

/// The exit status of a program (other than the console tool, whose
/// statuses are its own) whose command line cannot be read.
inline constexpr int kUsageErrorStatus = 3;

/// What such a program writes to standard error, two lines:
/// "PROGRAM: ERROR\nRun PROGRAM --help for the options.\n".
std::string usageErrorText(const std::string& program, const std::string& error);

/// The options of one program: each has a name, whether it takes a value,
/// a one-line help and a handler. read() walks a command line and calls the
/// handlers in command-line order; options() and helpText() list the table
/// for --help texts and shell completion.
///
/// The table is built once per reading: handlers usually capture the record
/// they fill by reference, so the table must not outlive it.
class OptionTable {
public:
    /// How arguments are recognised.
    enum class Syntax {
        /// "--name value" and "--name=value"; "--" ends the options, so that
        /// a positional argument may begin with "-". Any other argument that
        /// begins with "-" (except "-" alone) must name an option.
        Standard,
        /// Every argument is compared as a whole word: no "=" values and no
        /// "--" end mark. An argument that names no option, and an option
        /// that needs a value but stands last, go to the positional handler.
        /// For command lines whose reading is fixed by their users' scripts.
        WholeWords,
    };

    /// Whether an option takes a value, and whether an empty one will do.
    enum class Value {
        None,
        Required,    // an empty value counts as missing
        MayBeEmpty,  // "" is a value like any other
    };

    /// Called with the option's value ("" for a flag). Reports a value it
    /// cannot use by throwing MalformedValue. Returns how many of the
    /// arguments after the value it has taken as well: they are skipped
    /// unread (0 for nearly every option).
    using Handler = std::function<std::size_t(const std::string& value)>;

    struct Option {
        std::string name;                  // "--port"; must begin with "-"
        std::vector<std::string> aliases;  // other names, e.g. "-h" beside "--help"
        Value value = Value::None;
        std::string valueName;  // the value's placeholder in help texts, e.g. "PORT"
        std::string help;       // one line, without a line end
        Handler handler;

        bool takesValue() const { return value != Value::None; }
    };

    explicit OptionTable(Syntax syntax = Syntax::Standard) : syntax_(syntax) {}

    /// Adds one option. Throws std::logic_error for a name (or alias) that
    /// does not begin with "-", is "--", contains "=", or is already in the
    /// table.
    OptionTable& add(Option option);
    /// A flag: no value.
    OptionTable& flag(const std::string& name, const std::string& help, std::function<void()> handler);
    /// An option with a required, non-empty value.
    OptionTable& value(const std::string& name, const std::string& valueName, const std::string& help,
                       std::function<void(const std::string&)> handler);
    /// Gives the option `of` (already in the table) the further name `alias`.
    OptionTable& alias(const std::string& alias, const std::string& of);

    /// Reads `arguments` (without the program name) from left to right;
    /// options and positional arguments may mix, and an option given twice
    /// calls its handler twice. A value is the rest of "--name=value" or else
    /// the next argument, whatever it looks like. `positional` receives every
    /// argument that is not an option or a value; without it such an argument
    /// is an error. Stops at the first failure, throwing OptionError with:
    ///   "Unknown option NAME."
    ///   "The option NAME needs a value."              (last, or empty)
    ///   "The option NAME takes no value."             ("--flag=x")
    ///   "The value of the option NAME is not valid. " + the handler's sentence
    ///   "Unexpected argument ARG."                    (no positional handler)
    /// where NAME is the option as written, without "=value". Exceptions of
    /// the handlers other than MalformedValue pass through.
    void read(const std::vector<std::string>& arguments,
              const std::function<void(const std::string&)>& positional = {}) const;

    /// The options in the order they were added.
    const std::vector<Option>& options() const { return options_; }

    /// One line per option: "  NAMES VALUE" padded to a common column, then
    /// its help, e.g. "  --port PORT   the port to listen on\n".
    std::string helpText() const;

private:
    const Option* find(const std::string& name) const;
    void requireNewName(const std::string& name) const;
    // Runs the handler and returns how many further arguments it took.
    std::size_t call(const Option& option, const std::string& name, const std::string& value) const;
    void readStandard(const std::vector<std::string>& arguments,
                      const std::function<void(const std::string&)>& positional) const;
    void readWholeWords(const std::vector<std::string>& arguments,
                        const std::function<void(const std::string&)>& positional) const;

    Syntax syntax_;
    std::vector<Option> options_;
};
