// The autostart entry: written when launching at login is switched on,
// removed when it is switched off, and only ever ours.
#include <QtTest>
#include <fstream>

#include "Suites.h"
#include "app/services/Autostart.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Checks the desktop entry that starts the program at login, first as text and then as a file. The
// data-driven tests hand whole entry texts to Autostart::programOf, written out by hand or
// produced by entryText, so that writer and reader are checked against each other. The remaining
// tests go through set on real files in a scratch folder, where the outcome depends on whether the
// entry is absent, ours or another program's. Each test builds its own Autostart, and they share
// no state.
std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

class AutostartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anyProgramPathSurvivesTheExecLine_data() {
        QTest::addColumn<QString>("executable");
        QTest::newRow("plain") << "/usr/bin/sigilvault";
        QTest::newRow("space") << "/opt/sigil vault/bin/sigilvault";
        QTest::newRow("quote, dollar, backquote") << "/opt/\"a\" $HOME `x`/sigilvault";
        QTest::newRow("backslash") << "/opt/back\\slash/sigilvault";
        QTest::newRow("percent, a field code otherwise") << "/opt/100%F/sigilvault";
        QTest::newRow("tab and semicolon") << "/opt/a\tb;c/sigilvault";
    }

    void anyProgramPathSurvivesTheExecLine() {
        QFETCH(QString, executable);
        // set is not called here, so the entry's own path plays no part. entryText has to quote
        // and escape the executable and programOf has to undo exactly that, or the row's text does
        // not come back.
        Autostart entry("/unused.desktop", executable.toStdString(), {"--hidden"}, "Sigil Vault");
        QCOMPARE(QString::fromStdString(Autostart::programOf(entry.entryText()).value_or("(none)")),
                 executable);
    }

    void programOfReadsOnlyTheMainGroup_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("program");  // "(none)": no Exec
        QTest::newRow("bare word") << "[Desktop Entry]\nExec=sigilvault --hidden\n"
                                   << "sigilvault";
        QTest::newRow("quoted, spaces around =") << "[Desktop Entry]\nExec = \"/a b/sv\" %F\n"
                                                 << "/a b/sv";
        // The file holds \s, which the string rules of desktop entries turn into a space. Outside
        // quotes a space separates arguments, so the program is /a and the rest is its first
        // argument.
        QTest::newRow("an escaped space ends the word") << "[Desktop Entry]\nExec=/a\\sb/sv\n"
                                                        << "/a";
        // Eight backslashes in the source are four in the file. The string escape halves them to
        // two and the quoting rule halves those to one, which gives /a\b/sv; undoing a single
        // layer would leave two.
        QTest::newRow("string escape, then quoting") << "[Desktop Entry]\nExec=\"/a\\\\\\\\b/sv\"\n"
                                                     << "/a\\b/sv";
        QTest::newRow("action group only") << "[Desktop Entry]\nName=x\n[Desktop Action Go]\nExec=/bin/sv\n"
                                           << "(none)";
        // TryExec ends in the wanted key, so a plain text search for "Exec=" would wrongly find a
        // program here.
        QTest::newRow("a longer key") << "[Desktop Entry]\nTryExec=/bin/sv\n"
                                      << "(none)";
    }

    void programOfReadsOnlyTheMainGroup() {
        QFETCH(QString, entry);
        QFETCH(QString, program);
        QCOMPARE(QString::fromStdString(Autostart::programOf(entry.toStdString()).value_or("(none)")),
                 program);
    }

    void onWritesOurEntryAndOffRemovesIt() {
        testsupport::ScratchDir config;
        const fs::path file = config.path() / "autostart" / "com.quorvantis.SigilVault.desktop";
        Autostart autostart(file, "/opt/sigil vault/bin/sigilvault", {"--hidden"}, "Sigil Vault");

        // Nothing above creates the autostart folder, so set has to make it before it can write.
        autostart.set(true);
        QVERIFY(autostart.isOurs());
        const std::string text = readText(file);
        QVERIFY(text.find("Exec=\"/opt/sigil vault/bin/sigilvault\" --hidden\n") != std::string::npos);
        QVERIFY(text.find("Type=Application\n") != std::string::npos);

        autostart.set(true);  // again: nothing changes
        QCOMPARE(readText(file), text);
        autostart.set(false);
        QVERIFY(!fs::exists(file));
        autostart.set(false);  // nothing to remove
    }

    void aForeignEntryIsNeverTouched() {
        testsupport::ScratchDir config;
        const fs::path file = config.path() / "com.quorvantis.SigilVault.desktop";
        const std::string foreign = "[Desktop Entry]\nType=Application\nExec=/usr/bin/other-sigilvault\n";
        // The file sits at the very path that autostart manages but starts another program, so a
        // matching file name alone must not make it ours.
        testsupport::writeFile(file, foreign);
        Autostart autostart(file, "/usr/bin/sigilvault", {"--hidden"}, "Sigil Vault");

        QVERIFY(!autostart.isOurs());
        autostart.set(false);
        QCOMPARE(readText(file), foreign);
        autostart.set(true);
        QCOMPARE(readText(file), foreign);
    }

    void anUnwritableFolderIsAnError() {
        testsupport::ScratchDir config;
        // A regular file takes the folder's name, so the folder cannot be created by any user.
        // Removed write permission would not stop root.
        testsupport::writeFile(config.path() / "autostart", "a file where the folder should be");
        Autostart autostart(config.path() / "autostart" / "x.desktop", "/usr/bin/sigilvault", {},
                            "Sigil Vault");
        QVERIFY(testsupport::messageOf([&] { autostart.set(true); }).find("x.desktop") != std::string::npos);
    }
};

QV_APP_SUITE(AutostartTest)
#include "AutostartTest.moc"
