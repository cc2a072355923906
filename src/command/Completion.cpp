/*
 * Writes the bash and zsh completion scripts as plain text. Both generators start from
 * commandRows(), which asks each subcommand for its options and argument kind, and turn each row
 * into one branch of a shell case statement between a fixed head and tail. Commands that take raw
 * arguments are the exception: their branch holds a shell command that asks the service program
 * for its options when the user completes.
 */
#include "command/Completion.h"

#include "command/QuorvantisProgram.h"
#include "command/Subcommand.h"

namespace {

struct CommandRows {
    std::string name;
    std::string summary;
    std::vector<OptionTable::Option> options;  // its own and the common ones
    Subcommand::Arguments arguments;
    std::vector<std::string> words;
    bool raw;
};

// Every subcommand with its full option table (the handlers are not run).
std::vector<CommandRows> commandRows() {
    std::vector<CommandRows> rows;
    // The subcommands live until this loop ends, while the rows go on to the generators. Nothing
    // kept in a row, option handlers included, may therefore reach back into its command.
    for (const auto& command : allSubcommands()) {
        OptionTable table;
        command->addOptions(table);
        // These repeat the common options that QuorvantisProgram.cpp adds to each command. An
        // option added there must be added here too, and in the fixed texts of both scripts that
        // complete the words before the command's name.
        table.flag("--json", "results as JSON Lines", [] {});
        table.flag("--quiet", "no progress and no result lines", [] {}).alias("-q", "--quiet");
        table.flag("--verbose", "traces on standard error", [] {}).alias("-v", "--verbose");
        table.flag("--help", "the command's help", [] {}).alias("-h", "--help");
        table.flag("--version", "the version", [] {});
        rows.push_back({command->name(), command->summary(), table.options(), command->argumentKind(),
                        command->argumentWords(), command->takesRawArguments()});
    }
    return rows;
}

std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

std::vector<std::string> namesOf(const OptionTable::Option& option) {
    std::vector<std::string> names = {option.name};
    names.insert(names.end(), option.aliases.begin(), option.aliases.end());
    return names;
}

// For zsh's _arguments: [, ], : and ' would end the description early.
std::string zshText(const std::string& text) {
    // The result is meant for a single-quoted shell string. An apostrophe closes the string, adds
    // an escaped quote and opens it again, so "command's" becomes "command'\''s".
    std::string escaped;
    for (const char c : text) {
        if (c == '\'')
            escaped += "'\\''";
        else if (c == '[' || c == ']' || c == ':')
            escaped += std::string("\\") + c;
        else
            escaped += c;
    }
    return escaped;
}

// Shell text, not run here: both scripts place it inside double quotes, where the shell expands it
// at completion time. When the service program cannot be run, its error is discarded and the list
// is simply empty.
const char* const kServiceOptions =
    "$(quorvantis-sealserver --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u)";

}  // namespace

namespace Completion {

std::string bashScript() {
    const std::vector<CommandRows> rows = commandRows();
    std::vector<std::string> names;
    for (const CommandRows& row : rows) names.push_back(row.name);
    // The generated function first looks for the command: the first word before the cursor that
    // does not start with a dash. For "quorvantis --json seal x" it skips --json and settles on
    // seal. While there is none, it offers the command names and the common options.
    std::string script =
        "# bash completion for quorvantis, generated from its command table by\n"
        "# \"quorvantis completion bash\".\n"
        "_quorvantis() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local command= i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n"
        "            -*) ;;\n"
        "            *) command=${COMP_WORDS[i]}; break ;;\n"
        "        esac\n"
        "    done\n"
        "    local options= valued= arguments=files words=\n"
        "    case $command in\n"
        "        '') COMPREPLY=($(compgen -W \"" +
        join(names) + " --json --quiet -q --verbose -v --help -h --version\" -- \"$cur\")); return ;;\n";
    for (const CommandRows& row : rows) {
        // An option's aliases go into both lists along with its name, so that a value is expected
        // after either spelling.
        std::vector<std::string> all, valued;
        for (const OptionTable::Option& option : row.options)
            for (const std::string& name : namesOf(option)) {
                all.push_back(name);
                if (option.takesValue()) valued.push_back(name);
            }
        script += "        " + row.name + ")\n";
        if (row.raw)
            script += std::string("            options=\"") + kServiceOptions + "\"\n";
        else
            script += "            options=\"" + join(all) + "\"\n";
        // The head of the script declares valued as empty, so a command whose options take no
        // values needs no line here.
        if (!valued.empty()) script += "            valued=\"" + join(valued) + "\"\n";
        // Files adds nothing because the head already sets arguments=files; the other kinds
        // override that default.
        switch (row.arguments) {
            case Subcommand::Arguments::Files:
                break;
            case Subcommand::Arguments::Directories:
                script += "            arguments=directories\n";
                break;
            case Subcommand::Arguments::Words:
                script += "            arguments=words words=\"" + join(row.words) + "\"\n";
                break;
            case Subcommand::Arguments::Nothing:
                script += "            arguments=nothing\n";
                break;
        }
        script += "            ;;\n";
    }
    // The order of the tests matters: a word after an option that takes a value is completed as a
    // file even when it starts with a dash. The spaces around $valued and $prev make whole names
    // match, so --key would not be found inside --key-file. Fixed words are offered right after
    // the command's name, and files in later places.
    script +=
        "        *) return ;;\n"
        "    esac\n"
        "    # The value of an option: a file or a folder name will mostly do.\n"
        "    case \" $valued \" in *\" $prev \"*) COMPREPLY=($(compgen -f -- \"$cur\")); return ;; esac\n"
        "    if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$options\" -- \"$cur\")); return; fi\n"
        "    case $arguments in\n"
        "        directories) COMPREPLY=($(compgen -d -- \"$cur\")) ;;\n"
        "        words) [[ $prev == \"$command\" ]] && COMPREPLY=($(compgen -W \"$words\" -- \"$cur\")) ||\n"
        "                   COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
        "        nothing) ;;\n"
        "        *) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
        "    esac\n"
        "}\n"
        "complete -o filenames -F _quorvantis quorvantis\n";
    return script;
}

std::string zshScript() {
    const std::vector<CommandRows> rows = commandRows();
    // The outer _arguments call handles the common options and the command's name, and passes the
    // words after it to the argument state. There $line[1] is the command's name, which picks the
    // branch written below.
    std::string script =
        "#compdef quorvantis\n"
        "# zsh completion for quorvantis, generated from its command table by\n"
        "# \"quorvantis completion zsh\".\n"
        "_quorvantis() {\n"
        "    local -a commands\n"
        "    commands=(\n";
    for (const CommandRows& row : rows)
        script += "        '" + zshText(row.name) + ":" + zshText(row.summary) + "'\n";
    script +=
        "    )\n"
        "    local curcontext=$curcontext state line\n"
        "    _arguments -C '--json[results as JSON Lines]' '(-q --quiet)'{-q,--quiet}'[no progress]' \\\n"
        "        '(-v --verbose)'{-v,--verbose}'[traces on standard error]' '(-h --help)'{-h,--help}'[help]' "
        "\\\n"
        "        '--version[the version]' '1:command:->command' '*::argument:->argument' && return\n"
        "    case $state in\n"
        "        command) _describe -t commands 'quorvantis command' commands ;;\n"
        "        argument)\n"
        "            case $line[1] in\n";
    for (const CommandRows& row : rows) {
        script += "                " + row.name + ")\n";
        // This branch writes its own closing ";;" and skips the rest of the loop body, which would
        // otherwise add option specifications and a second ";;".
        if (row.raw) {
            script +=
                std::string("                    _arguments \"*:option:(") + kServiceOptions + ")\" ;;\n";
            continue;
        }
        script += "                    _arguments";
        for (const OptionTable::Option& option : row.options) {
            // A value adds a part such as ":FILE:_files" after the bracketed help, which tells zsh
            // that the next word belongs to the option. Without it the next word counts as an
            // argument.
            const std::string value = option.takesValue() ? ":" + zshText(option.valueName) + ":_files" : "";
            for (const std::string& name : namesOf(option))
                script +=
                    " \\\n                        '" + name + "[" + zshText(option.help) + "]" + value + "'";
        }
        // With Nothing no specification is added, so just the options are offered. Words takes the
        // first argument from the list and completes later ones as files.
        switch (row.arguments) {
            case Subcommand::Arguments::Files:
                script += " \\\n                        '*:file:_files'";
                break;
            case Subcommand::Arguments::Directories:
                script += " \\\n                        '*:directory:_files -/'";
                break;
            case Subcommand::Arguments::Words:
                script += " \\\n                        '1:what:(" + join(row.words) + ")' '*:file:_files'";
                break;
            case Subcommand::Arguments::Nothing:
                break;
        }
        script += " ;;\n";
    }
    script +=
        "            esac ;;\n"
        "    esac\n"
        "}\n"
        "_quorvantis \"$@\"\n";
    return script;
}

}  // namespace Completion
