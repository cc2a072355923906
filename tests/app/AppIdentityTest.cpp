// The application's names: display name, its file-name form, and the text
// templates of the help and key-information texts.
#include <QtTest>

#include "Suites.h"
#include "app/AppIdentity.h"

// Feeds plain strings to the static functions of AppIdentity, so no running application or
// installed name affects the results.
class AppIdentityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty string counts as missing. The rows walk down the order of preference: the display
    // name, then the application name, then the built-in name, so a result is never empty.
    void displayName_data() {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("applicationName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("display name first") << "Vault Pro"
                                            << "sigilvault"
                                            << "Vault Pro";
        QTest::newRow("else the application name") << ""
                                                   << "sigilvault"
                                                   << "sigilvault";
        QTest::newRow("else the built-in name") << ""
                                                << ""
                                                << "Sigil Vault";
    }

    void displayName() {
        QFETCH(QString, displayName);
        QFETCH(QString, applicationName);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(
                     AppIdentity::displayNameFrom(displayName.toStdString(), applicationName.toStdString())),
                 expected);
    }

    void fileNameForm_data() {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the built-in name loses its space") << "Sigil Vault"
                                                           << "SigilVault";
        // The "2" and the spaces on both sides of it are dropped and nothing is put in their
        // place, so the words close up.
        QTest::newRow("digits and spaces go") << "Vault 2 Go"
                                              << "VaultGo";
        QTest::newRow("underscore, hyphen, point, comma stay") << "a_b-c.d,e"
                                                               << "a_b-c.d,e";
        // Points stay and slashes go, so no path separator is left in the result. The "Ü" is
        // dropped whole rather than replaced by "U", which leaves "bersicht".
        QTest::newRow("slashes and non-ASCII go") << "../Tresor/Übersicht"
                                                  << "..Tresorbersicht";
    }

    void fileNameForm() {
        QFETCH(QString, displayName);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(AppIdentity::fileNameForm(displayName.toStdString())), expected);
    }

    // Each placeholder occurs twice, so replacing only the first of a kind would fail. One name
    // begins with the other, and only the closing brace tells them apart. The file-name form is
    // derived from the display name passed in: "Sigil Vault" gives "SigilVault".
    void templatesReplaceEveryPlaceholder() {
        const std::string text =
            "${appName}: ${appNameForFilepath}.key, ${appName} and ${appNameForFilepath}";
        QCOMPARE(AppIdentity::expandVariables(text, "Sigil Vault"),
                 std::string("Sigil Vault: SigilVault.key, Sigil Vault and SigilVault"));
    }
};

QV_APP_SUITE(AppIdentityTest)
#include "AppIdentityTest.moc"
