// The real opener and Downloads directory: the opener must hand the file to
// xdg-open (a stand-in on PATH records what it gets), the directory must be
// the one the user's XDG user directories name.
#include <QtTest>
#include <chrono>
#include <thread>

#include "core/Util.h"
#include "desktop/platform/DesktopFileOpener.h"
#include "desktop/platform/DownloadsDirectory.h"
#include "support/EnvironmentVariable.h"
#include "support/TestSupport.h"

using testsupport::EnvironmentVariable;
using testsupport::ScratchDir;

// Each test redirects the environment of its own process, so that neither an installed opener nor
// the settings of the real user decide the result.
class DesktopServicesTest : public QObject {
    Q_OBJECT

private slots:
    void openerHandsTheFileUrlToXdgOpen() {
        ScratchDir scratch;
        const std::filesystem::path record = scratch / "opened";
        const std::filesystem::path bin = scratch / "bin";
        // The script writes to a .tmp name and then renames it, because the test waits for the
        // record to exist: a rename within one directory is atomic, so a visible record is
        // complete. Each argument gets its own line, so an extra one would show.
        testsupport::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                                                     ".tmp'\nmv '" + record.string() + ".tmp' '" +
                                                     record.string() + "'\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        // The scratch directory comes first to win over an installed xdg-open. The rest of PATH
        // stays because the script needs mv.
        EnvironmentVariable path("PATH",
                                 bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
        // A name that needs escaping in a URL.
        const std::filesystem::path package = scratch / "My Downloads" / "Sigilvault 100%.deb";
        testsupport::writeFile(package, "package");

        QVERIFY(DesktopFileOpener().open(package));

        // xdg-open runs detached.
        for (int i = 0; i < 100 && !std::filesystem::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Reached after five seconds or so of polling at the latest. Full encoding turns the space
        // into %20 and the percent sign into %25; the newline comes from the script's printf.
        QCOMPARE(Util::readFileAsText(record), QUrl::fromLocalFile(QString::fromStdString(package.string()))
                                                       .toString(QUrl::FullyEncoded)
                                                       .toStdString() +
                                                   "\n");
    }

    void downloadsDirectoryIsTheUsersXdgDownloadDir_data() {
        QTest::addColumn<QString>("userDirs");
        QTest::addColumn<QString>("expected");
        // The file holds $HOME literally, so the lookup has to expand it.
        QTest::newRow("named by user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n"
                                                 << "Fetched files";
        QTest::newRow("no user-dirs.dirs") << ""
                                           << "Downloads";
    }

    void downloadsDirectoryIsTheUsersXdgDownloadDir() {
        QFETCH(QString, userDirs);
        QFETCH(QString, expected);
        ScratchDir home;
        EnvironmentVariable homeVariable("HOME", home.path().string());
        // Set as well as HOME, since a value inherited from the session could point to another
        // user-dirs.dirs.
        EnvironmentVariable configHome("XDG_CONFIG_HOME", (home / ".config").string());
        // An empty column means that no file is written, so that row tests the fallback and not an
        // empty file.
        if (!userDirs.isEmpty())
            testsupport::writeFile(home / ".config" / "user-dirs.dirs", userDirs.toStdString());

        QCOMPARE(userDownloadsDirectory(), std::optional(home.path() / expected.toStdString()));
    }
};

QTEST_MAIN(DesktopServicesTest)
#include "DesktopServicesTest.moc"
