// The option table: how each spelling of a command line reaches the
// handlers, the one wording of each mistake, and the listing for help texts.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/OptionTable.h"

namespace {

using Words = std::vector<std::string>;

// A table whose handlers write what they were called with into `trace`:
// "verbose", "port=V", "prefix=V", "skip=N", "file=V", "positional=A".
OptionTable tracingTable(OptionTable::Syntax syntax, Words& trace) {
    // The handlers keep a reference to the trace, so the caller must declare it before the table
    // and let it live as long.
    OptionTable table(syntax);
    // The calls can be chained, and their order counts: alias refers to an option by name and
    // throws if that name has not been added yet.
    table.flag("--verbose", "more output", [&] { trace.push_back("verbose"); })
        .alias("-v", "--verbose")
        .value("--port", "PORT", "the port", [&](const std::string& value) {
            // For "8a" the search returns 1, not npos, and the handler throws before anything is
            // traced. The table puts the option's name in front of a MalformedValue, giving "The
            // value of the option --port is not valid. A port is a number."
            if (value.find_first_not_of("0123456789") != std::string::npos)
                throw MalformedValue("A port is a number.");
            trace.push_back("port=" + value);
        });
    // add takes the complete description of an option, and its handler returns how many further
    // arguments it consumes. Zero means reading goes on right after the value.
    table.add({"--prefix",
               {},
               OptionTable::Value::MayBeEmpty,
               "TEXT",
               "a prefix, possibly empty",
               [&](const std::string& value) {
                   trace.push_back("prefix=" + value);
                   return std::size_t{0};
               }});
    table.add({"--skip",
               {},
               OptionTable::Value::Required,
               "N",
               "skips N more arguments",
               [&](const std::string& value) {
                   trace.push_back("skip=" + value);
                   // With "--skip 2 x --bogus y" this returns 2, so "x" and "--bogus" are passed
                   // over without being looked at as options, and "y" is the next argument read.
                   return static_cast<std::size_t>(std::stoul(value));
               }});
    table.value("--file", "FILE", "a file", [](const std::string& value) {
        // Unlike a MalformedValue, this exception must reach the caller of read with its text
        // unchanged.
        throw ProcessingException("Cannot read the file " + value + ".");
    });
    return table;
}

// One reading and its outcome. An empty error means the reading must succeed, and only then is the
// trace compared; failing cases leave the trace empty because nobody looks at it.
struct Case {
    const char* what;
    Words args;
    Words trace;        // the handlers' calls, when the reading succeeds
    std::string error;  // the message, when it fails
};

void expectReading(OptionTable::Syntax syntax, const Case& c) {
    SCOPED_TRACE(c.what);
    Words trace;
    const OptionTable table = tracingTable(syntax, trace);
    try {
        table.read(c.args, [&](const std::string& argument) { trace.push_back("positional=" + argument); });
        // Reached only when read has not thrown. If the case expected a message, the comparison
        // with the empty text fails and prints that message.
        EXPECT_EQ(c.error, "") << "accepted";
        EXPECT_EQ(trace, c.trace);
    } catch (const ProcessingException& error) {
        // Mistakes found by the table and failures of a handler both arrive here, so one
        // comparison serves for either. Calls traced before the failure are not checked.
        EXPECT_EQ(error.what(), c.error);
    }
}

TEST(OptionTableTest, StandardSyntaxReadsBothSpellingsAndNamesEachMistake) {
    // In this syntax the first equals sign separates name and value: "--prefix=a=b" yields the
    // value "a=b". A lone "-" is a positional, and after the first "--" everything is, a second
    // "--" included.
    const Case cases[] = {
        {"value as the next argument", {"--port", "8"}, {"port=8"}, ""},
        {"value after an equals sign", {"--port=8"}, {"port=8"}, ""},
        {"equals sign inside the value", {"--prefix=a=b"}, {"prefix=a=b"}, ""},
        {"the next argument is a value whatever it looks like",
         {"--prefix", "--verbose"},
         {"prefix=--verbose"},
         ""},
        {"alias", {"-v"}, {"verbose"}, ""},
        {"options and positionals mix",
         {"a", "--verbose", "b", "-"},
         {"positional=a", "verbose", "positional=b", "positional=-"},
         ""},
        {"a repeated option calls its handler each time",
         {"--port", "1", "--port=2"},
         {"port=1", "port=2"},
         ""},
        {"-- ends the options",
         {"--verbose", "--", "--verbose", "--", "-x"},
         {"verbose", "positional=--verbose", "positional=--", "positional=-x"},
         ""},
        {"an empty value where one may be empty", {"--prefix=", "--prefix", ""}, {"prefix=", "prefix="}, ""},
        {"a handler takes further arguments",
         {"--skip", "2", "x", "--bogus", "y"},
         {"skip=2", "positional=y"},
         ""},
        {"taking further arguments stops at the end", {"--skip=9", "x"}, {"skip=9"}, ""},
        {"value missing at the end", {"--verbose", "--port"}, {}, "The option --port needs a value."},
        {"empty value after an equals sign", {"--port="}, {}, "The option --port needs a value."},
        {"empty next argument", {"--port", ""}, {}, "The option --port needs a value."},
        {"unknown option", {"a", "--bogus", "b"}, {}, "Unknown option --bogus."},
        {"unknown option with a value", {"--bogus=1"}, {}, "Unknown option --bogus."},
        {"unknown short option", {"-x"}, {}, "Unknown option -x."},
        {"malformed value",
         {"--port", "8a"},
         {},
         "The value of the option --port is not valid. A port is a number."},
        {"malformed value after an equals sign",
         {"--port=8a"},
         {},
         "The value of the option --port is not valid. A port is a number."},
        {"a flag given a value", {"--verbose=yes"}, {}, "The option --verbose takes no value."},
        {"other failures of a handler pass unchanged", {"--file", "f"}, {}, "Cannot read the file f."},
    };
    for (const Case& c : cases) expectReading(OptionTable::Syntax::Standard, c);
}

TEST(OptionTableTest, WholeWordsSyntaxLeavesWhatNamesNoOptionToThePositionals) {
    // An argument is an option here only if the whole word is a known name, so "--port=8" goes to
    // the positionals unsplit. A value option standing last does too, since no word follows it,
    // whereas an empty word that does follow is still a mistake.
    const Case cases[] = {
        {"value as the next argument", {"--port", "8"}, {"port=8"}, ""},
        {"no equals sign spelling", {"--port=8"}, {"positional=--port=8"}, ""},
        {"no end of the options", {"--", "--verbose"}, {"positional=--", "verbose"}, ""},
        {"an option needing a value stands last",
         {"--verbose", "--port"},
         {"verbose", "positional=--port"},
         ""},
        {"unknown options are positionals", {"--bogus", "-"}, {"positional=--bogus", "positional=-"}, ""},
        {"a handler takes further arguments",
         {"--skip", "1", "--verbose", "x"},
         {"skip=1", "positional=x"},
         ""},
        {"malformed value",
         {"--port", "x"},
         {},
         "The value of the option --port is not valid. A port is a number."},
        {"empty required value", {"--port", ""}, {}, "The option --port needs a value."},
    };
    for (const Case& c : cases) expectReading(OptionTable::Syntax::WholeWords, c);
}

TEST(OptionTableTest, WithoutAPositionalHandlerOtherArgumentsAreErrors) {
    // The message of the OptionError that `reading` throws; "" for none.
    auto optionErrorOf = [](const std::function<void()>& reading) -> std::string {
        // Only OptionError is caught: an exception of another type would escape and fail the test,
        // so the type is checked along with the text.
        try {
            reading();
        } catch (const OptionError& error) {
            return error.what();
        }
        return "";
    };
    Words trace;
    const OptionTable standard = tracingTable(OptionTable::Syntax::Standard, trace);
    // Arguments are handled as they are read: the handler of --verbose has already run when
    // "stray" is refused, and its call stays in the trace.
    EXPECT_EQ(optionErrorOf([&] { standard.read({"--verbose", "stray"}); }), "Unexpected argument stray.");
    const OptionTable wholeWords = tracingTable(OptionTable::Syntax::WholeWords, trace);
    // The message names the entire word, because this syntax does not split at the equals sign;
    // the standard syntax would name just the part before it.
    EXPECT_EQ(optionErrorOf([&] { wholeWords.read({"--port=1"}); }), "Unknown option --port=1.");
    // Both tables write to the same trace, so this also shows that the second reading called no
    // handler.
    EXPECT_EQ(trace, Words{"verbose"});
}

TEST(OptionTableTest, ListsItsOptionsForHelpTexts) {
    Words trace;
    const OptionTable table = tracingTable(OptionTable::Syntax::Standard, trace);
    // An alias belongs to its option and adds no entry, hence five. ASSERT ends the test on a
    // mismatch, before the indexing below could go out of range.
    ASSERT_EQ(table.options().size(), 5u);
    EXPECT_EQ(table.options()[0].aliases, Words{"-v"});
    EXPECT_FALSE(table.options()[0].takesValue());
    EXPECT_TRUE(table.options()[1].takesValue());
    // The left column is as wide as its longest entry plus three spaces: "--prefix TEXT" has 13
    // characters, so the descriptions start 16 characters after the indent.
    EXPECT_EQ(table.helpText(),
              "  --verbose, -v   more output\n"
              "  --port PORT     the port\n"
              "  --prefix TEXT   a prefix, possibly empty\n"
              "  --skip N        skips N more arguments\n"
              "  --file FILE     a file\n");
}

TEST(OptionTableTest, RefusesNamesItCouldNotRead) {
    const auto noop = [] {};
    // The names fail for different reasons: no leading dash, nothing but dashes, an equals sign
    // that would be taken for the start of a value, and a name already in use. Each gets its own
    // table, so one refusal cannot influence the next.
    for (const char* name : {"verbose", "-", "--", "--a=b", "--twice"}) {
        OptionTable table;
        table.flag("--twice", "", noop);
        EXPECT_THROW(table.flag(name, "", noop), std::logic_error) << name;
    }
    OptionTable table;
    table.flag("--help", "", noop).flag("--hidden", "", noop);
    // First an alias for an option that does not exist, then one whose name is itself an option.
    EXPECT_THROW(table.alias("-h", "--nothing"), std::logic_error);
    EXPECT_THROW(table.alias("--hidden", "--help"), std::logic_error);
    // Names must also be unique within a single option: here an alias is listed twice, in the next
    // line it repeats the option's own name.
    EXPECT_THROW(table.add({"--hex", {"-x", "-x"}, OptionTable::Value::None, "", "", {}}), std::logic_error);
    EXPECT_THROW(table.add({"--hex", {"--hex"}, OptionTable::Value::None, "", "", {}}), std::logic_error);
    // A refused option leaves nothing behind.
    EXPECT_NO_THROW(table.flag("--hex", "", noop).alias("-x", "--hex"));
    EXPECT_EQ(table.options().size(), 3u);
}

TEST(OptionTableTest, UsageErrorsTakeTwoLines) {
    // The function returns the text instead of printing it, and both lines end with a newline.
    EXPECT_EQ(usageErrorText("prog", "Unknown option --x."),
              "prog: Unknown option --x.\nRun prog --help for the options.\n");
}

}  // namespace
