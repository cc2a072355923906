// The completion scripts come from the command table: every option of every
// subcommand is offered, and the scripts work in their shells.
#include <gtest/gtest.h>

#include "command/Completion.h"
#include "command/Subcommand.h"
#include "support/TestSupport.h"

namespace {

// The part of a bash script for one subcommand: from "        NAME)" to ";;".
std::string bashSection(const std::string& script, const std::string& name) {
    // The line break, the exact indentation and the closing parenthesis tie the match to a case
    // label on a line of its own. A command name inside a word list, or as the start of a longer
    // name, is not taken for the label.
    const std::size_t start = script.find("\n        " + name + ")\n");
    // An empty result means the label is absent; the test asserts on that before it searches the
    // section.
    if (start == std::string::npos) return "";
    // Words apart: quotes and line ends count as spaces.
    std::string section = script.substr(start, script.find(";;", start) - start);
    // With separators turned into spaces, the test can look for " --name " with a space on both
    // sides. That keeps "--api" from being found inside "--api-key", and still finds a word that
    // stood next to a quote or a line end.
    for (char& c : section)
        if (c == '"' || c == '\n') c = ' ';
    return section;
}

std::string zshSection(const std::string& script, const std::string& name) {
    // The zsh labels sit deeper than the bash ones. The punctuation is kept here, because the test
    // finds an option by the quote before it and the bracket after it.
    const std::size_t start = script.find("\n                " + name + ")\n");
    if (start == std::string::npos) return "";
    return script.substr(start, script.find(";;", start) - start);
}

// The loops follow the command table itself, so a new subcommand or option is checked without a
// change here.
TEST(CompletionTest, EveryOptionOfEverySubcommandIsOffered) {
    const std::string bash = Completion::bashScript();
    const std::string zsh = Completion::zshScript();
    for (const auto& command : allSubcommands()) {
        SCOPED_TRACE(command->name());
        const std::string bashPart = bashSection(bash, command->name());
        const std::string zshPart = zshSection(zsh, command->name());
        // A missing section ends the test at once, since searching an empty string would only add
        // one failure per option.
        ASSERT_FALSE(bashPart.empty());
        ASSERT_FALSE(zshPart.empty());
        EXPECT_NE(zsh.find("'" + command->name() + ":"), std::string::npos) << "not in the command list";
        OptionTable table;
        command->addOptions(table);
        for (const OptionTable::Option& option : table.options()) {
            // Aliases are offered as words of their own, so each is searched for along with the
            // main name.
            std::vector<std::string> names = option.aliases;
            names.push_back(option.name);
            for (const std::string& name : names) {
                EXPECT_NE(bashPart.find(" " + name + " "), std::string::npos) << name;
                EXPECT_NE(zshPart.find("'" + name + "["), std::string::npos) << name;
            }
        }
        for (const std::string& word : command->argumentWords())
            EXPECT_NE(bashPart.find(word), std::string::npos);
    }
}

// What bash completes for the words of a command line, the last one being
// completed, with the generated script sourced.
std::string bashCompletes(const std::string& words, const std::string& cwd) {
    testsupport::ScratchDir scratch;
    testsupport::writeFile(scratch / "quorvantis.bash", Completion::bashScript());
    // Sets the variables bash would fill when Tab is pressed, then calls the completion function
    // directly. The words are pasted unquoted, so bash splits them itself: "quorvantis seal --wa"
    // gives three words and index 2, and '' stands for an empty last word. Sorting makes the
    // result independent of the order in which candidates are produced.
    const std::string script = "source '" + (scratch / "quorvantis.bash").string() +
                               "'\n"
                               "COMP_WORDS=(" +
                               words +
                               ")\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_quorvantis\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    const auto run = testsupport::runProgram("/bin/bash", {"-c", script}, "", cwd);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return run.out;
}

TEST(CompletionTest, BashCompletesCommandsOptionsAndArguments) {
    // The tree holds a folder and a file, so that completing "seal ''" can show that the file is
    // left out.
    testsupport::ScratchDir tree;
    testsupport::writeFile(tree / "folder/file.txt", "x");
    testsupport::writeFile(tree / "file.txt", "x");
    struct Case {
        const char* words;
        const char* completions;
    };
    const std::vector<Case> cases = {
        {"quorvantis se", "seal\nserve\n"},       {"quorvantis --json ver", "verify\n"},
        {"quorvantis seal --wa", "--wait\n"},     {"quorvantis seal --api-", "--api-credential\n--api-key\n"},
        {"quorvantis check --led", "--ledger\n"},  // the checker's own row
        {"quorvantis status --ha", "--hash\n"},   {"quorvantis seal ''", "folder\n"},  // directories only
        {"quorvantis verify fi", "file.txt\n"},   {"quorvantis key ''", "create\nexport\nimport\nshow\n"},
        {"quorvantis completion z", "zsh\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // The shell runs inside the tree, because file and folder names are completed relative to
        // the working directory.
        EXPECT_EQ(bashCompletes(c.words, tree.path()), c.completions);
    }
}

TEST(CompletionTest, TheZshScriptIsValidZsh) {
    if (!std::filesystem::exists("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
    testsupport::ScratchDir scratch;
    testsupport::writeFile(scratch / "_quorvantis", Completion::zshScript());
    // With -n the shell parses the script without running it, so the exit status reflects its
    // syntax alone.
    const auto run = testsupport::runProgram("/usr/bin/zsh", {"-n", (scratch / "_quorvantis").string()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const auto bash = testsupport::runProgram("/bin/bash", {"-n", "-c", Completion::bashScript()});
    EXPECT_EQ(bash.exitStatus, 0) << bash.err;
}

}  // namespace
