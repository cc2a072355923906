// sigilvault's command line, parsed without a process.
#include <QtTest>

#include "Suites.h"
#include "app/AppCommandLine.h"
#include "support/TestSupport.h"

namespace {

// Brings the parsed file list into the type of the "files" column, so that QCOMPARE can compare
// the two lists directly.
QStringList qt(const std::vector<std::string>& words) {
    QStringList list;
    for (const std::string& word : words) list << QString::fromStdString(word);
    return list;
}

}  // namespace

// Checks the parser against a table of command lines, then starts the built program to check what
// a user sees of it: exit status, standard output and standard error.
class AppCommandLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls parse() once for each row. The names and types of these columns must match the
    // QFETCH lines there. Expected paths are relative to the fixed working directory that parse()
    // hands to the parser, not to the directory the test runs in.
    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("preferences");
        QTest::addColumn<QString>("exportKeysTo");  // empty: none
        QTest::addColumn<bool>("help");
        QTest::addColumn<QString>("error");  // empty: none

        QTest::newRow("nothing") << QStringList{} << QStringList{} << false << false << "" << false << "";
        // Relative names are joined to the working directory and ".." is folded away, so
        // "../c.txt" ends up one level above it; an absolute path stays unchanged.
        QTest::newRow("files, made absolute")
            << QStringList{"a.txt", "/abs/b.txt", "../c.txt"}
            << QStringList{"/home/ann/work/a.txt", "/abs/b.txt", "/home/ann/c.txt"} << false << false << ""
            << false << "";
        QTest::newRow("started at login")
            << QStringList{"--hidden"} << QStringList{} << true << false << "" << false << "";
        // The flag takes no value, so the word after it is a file.
        QTest::newRow("preferences and a file")
            << QStringList{"--preferences", "x"} << QStringList{"/home/ann/work/x"} << false << true << ""
            << false << "";
        QTest::newRow("key export into a relative folder")
            << QStringList{"--export-keys", "keys"} << QStringList{} << false << false
            << "/home/ann/work/keys" << false << "";
        // After "--" a word is a file even when it spells a known option: hidden stays false here.
        QTest::newRow("a file beginning with a hyphen after --")
            << QStringList{"--", "--hidden", "-f"}
            << QStringList{"/home/ann/work/--hidden", "/home/ann/work/-f"} << false << false << "" << false
            << "";
        QTest::newRow("help") << QStringList{"-h"} << QStringList{} << false << false << "" << true << "";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << QStringList{} << false << false
                                        << "" << false << "Unknown option --frobnicate.";
        // The value may follow an equals sign as well as stand in the next word. A lone "-" counts
        // as a file name, not as an option.
        QTest::newRow("key export, the folder after an equals sign")
            << QStringList{"--export-keys=/k", "-"} << QStringList{"/home/ann/work/-"} << false << false
            << "/k" << false << "";
        // In rows with an error the other columns are only fillers: "x" is given here but not
        // listed under files, because parse() stops once the message has matched.
        QTest::newRow("export without its folder")
            << QStringList{"x", "--export-keys"} << QStringList{} << false << false << "" << false
            << "The option --export-keys needs a value.";
        QTest::newRow("a flag given a value")
            << QStringList{"--hidden=yes"} << QStringList{} << false << false << "" << false
            << "The option --hidden takes no value.";
        QTest::newRow("unknown short option") << QStringList{"-x", "a"} << QStringList{} << false << false
                                              << "" << false << "Unknown option -x.";
    }

    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QFETCH(bool, hidden);
        QFETCH(bool, preferences);
        QFETCH(QString, exportKeysTo);
        QFETCH(bool, help);
        QFETCH(QString, error);

        std::vector<std::string> words;
        for (const QString& argument : arguments) words.push_back(argument.toStdString());
        const AppCommandLine::Parsed parsed = AppCommandLine::parse(words, "/home/ann/work");
        // A missing error and an empty one compare alike, so this line also checks the rows that
        // must succeed and shows the unexpected message if one of them fails.
        QCOMPARE(QString::fromStdString(parsed.error.value_or("")), error);
        // What a refused command line leaves in the request is not specified by this test.
        if (!error.isEmpty()) return;
        QCOMPARE(qt(parsed.request.files), files);
        QCOMPARE(parsed.request.hidden, hidden);
        QCOMPARE(parsed.request.showPreferences, preferences);
        QCOMPARE(QString::fromStdString(parsed.request.exportKeysTo.value_or("")), exportKeysTo);
        QCOMPARE(parsed.help, help);
    }

    // The real program refuses a command line before it shows a window or
    // looks for a running one: status 3 and two lines.
    void theProgramEndsWithTheUsageStatusAndTwoLines() {
        testsupport::ScratchDir runtime;
        // The XDG base directory specification wants the runtime directory to be accessible to its
        // owner alone, which is mode 0700.
        std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
        // The offscreen platform lets the program run without a display, and the scratch directory
        // keeps it apart from the runtime directory of the user's session.
        const std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen",
                                                      "XDG_RUNTIME_DIR=" + runtime.path().string()};
        const auto refused = testsupport::runProgram(testsupport::binPath("sigilvault"), {"--frobnicate"}, "",
                                                     {}, environment);
        QCOMPARE(refused.exitStatus, 3);
        QCOMPARE(
            QString::fromStdString(refused.err),
            QString("sigilvault: Unknown option --frobnicate.\nRun sigilvault --help for the options.\n"));
        QCOMPARE(QString::fromStdString(refused.out), QString());

        const auto help =
            testsupport::runProgram(testsupport::binPath("sigilvault"), {"--help"}, "", {}, environment);
        QCOMPARE(help.exitStatus, 0);
        QCOMPARE(QString::fromStdString(help.out),
                 QString::fromStdString(AppCommandLine::usage(testsupport::binPath("sigilvault").string())));
        // The comparison above would accept whatever usage() returns. This one pins the option to
        // the start of a line, indented by two spaces and followed by its DIR.
        QVERIFY(help.out.find("\n  --export-keys DIR ") != std::string::npos);
    }
};

QV_APP_SUITE(AppCommandLineTest)
#include "AppCommandLineTest.moc"
