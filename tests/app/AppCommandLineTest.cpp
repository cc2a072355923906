// sigilvault's command line, parsed without a process.
#include <QtTest>

#include "Suites.h"
#include "app/AppCommandLine.h"

namespace {

QStringList qt(const std::vector<std::string>& words) {
    QStringList list;
    for (const std::string& word : words) list << QString::fromStdString(word);
    return list;
}

}  // namespace

class AppCommandLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("preferences");
        QTest::addColumn<QString>("exportKeysTo");  // empty: none
        QTest::addColumn<bool>("help");
        QTest::addColumn<QString>("error");  // empty: none

        QTest::newRow("nothing") << QStringList{} << QStringList{} << false << false << "" << false << "";
        QTest::newRow("files, made absolute")
            << QStringList{"a.txt", "/abs/b.txt", "../c.txt"}
            << QStringList{"/home/ann/work/a.txt", "/abs/b.txt", "/home/ann/c.txt"} << false << false << ""
            << false << "";
        QTest::newRow("started at login")
            << QStringList{"--hidden"} << QStringList{} << true << false << "" << false << "";
        QTest::newRow("preferences and a file")
            << QStringList{"--preferences", "x"} << QStringList{"/home/ann/work/x"} << false << true << ""
            << false << "";
        QTest::newRow("key export into a relative folder")
            << QStringList{"--export-keys", "keys"} << QStringList{} << false << false
            << "/home/ann/work/keys" << false << "";
        QTest::newRow("a file beginning with a hyphen after --")
            << QStringList{"--", "--hidden", "-f"}
            << QStringList{"/home/ann/work/--hidden", "/home/ann/work/-f"} << false << false << "" << false
            << "";
        QTest::newRow("help") << QStringList{"-h"} << QStringList{} << false << false << "" << true << "";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << QStringList{} << false << false
                                        << "" << false << "Unknown option --frobnicate.";
        QTest::newRow("export without its folder")
            << QStringList{"--export-keys"} << QStringList{} << false << false << "" << false
            << "Option --export-keys needs a directory.";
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
        QCOMPARE(QString::fromStdString(parsed.error.value_or("")), error);
        if (!error.isEmpty()) return;
        QCOMPARE(qt(parsed.request.files), files);
        QCOMPARE(parsed.request.hidden, hidden);
        QCOMPARE(parsed.request.showPreferences, preferences);
        QCOMPARE(QString::fromStdString(parsed.request.exportKeysTo.value_or("")), exportKeysTo);
        QCOMPARE(parsed.help, help);
    }
};

QV_APP_SUITE(AppCommandLineTest)
#include "AppCommandLineTest.moc"
