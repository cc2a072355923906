// Settings against the real preferences file (QSettings, INI) in a
// temporary XDG_CONFIG_HOME, with an in-memory keyring.
#include <QtTest>

#include "SettingsFixture.h"
#include "client/APICaller.h"
#include "core/ProcessingException.h"
#include "support/TestSupport.h"

using testsupport::messageOf;

namespace {

// Checks how Settings writes its values to an INI file, reads them back after a restart, and falls
// back to defaults when the stored text is unusable. A test may write the file first, then calls
// fixture.open() for a Settings that reads it, and compares getters, file text and the in-memory
// keyring. Ordinary values belong in the file and the service credential in the keyring only, so
// several tests look at both places. The fixture also counts saves and logs keyring calls, which
// shows when a setter has written nothing.
APIConfiguration firstPreset() { return APICaller::getConfigurations().front(); }

// These overloads bring each kind of reading to a QString, so one table column can hold every
// expected result. A missing value becomes "none", which no number can be mistaken for.
QString text(const std::optional<uint64_t>& value) { return value ? QString::number(*value) : "none"; }
QString text(const std::optional<int64_t>& value) { return value ? QString::number(*value) : "none"; }
// A plain bool matches this overload exactly, so it is not converted to one of the optionals
// above.
QString text(bool value) { return value ? "true" : "false"; }

/// How Settings reads the preference `key`, as text.
QString readingOf(Settings& settings, const QString& key) {
    // The name picks the public getter, so a row tests what callers of Settings would see and not
    // the raw text in the file.
    if (key == "introSeen") return text(settings.introSeen());
    if (key == "verifyOnly") return text(settings.verifyOnly());
    if (key == "keepOldSeals") return text(settings.keepOldSeals());
    if (key == "launchAtLogin") return text(settings.launchAtLogin());
    if (key == "doSigning") return text(settings.doSigning());
    if (key == "numFilesAtLastScan") return text(settings.numFilesAtLastScan());
    if (key == "selectDirInfoDisplayedLastAt") return text(settings.selectDirInfoDisplayedLastAt());
    if (key == "serverURL") {
        std::string url = settings.serverURL();
        // The preset is reported by a fixed word, so the rows need not repeat the configured
        // address and stay valid when it changes.
        return url == firstPreset().serverURL ? "preset" : QString::fromStdString(url);
    }
    if (key == "apiKey") {
        // The getter returns key and credential together; only the key lives in the file, so only
        // that half is compared.
        std::string apiKey = settings.getAPIKeyAndCred().first;
        return apiKey == firstPreset().apiKey ? "preset" : QString::fromStdString(apiKey);
    }
    if (key == "updateBaseURL") {
        std::string url = settings.updateBaseURL();
        // As with the preset, a fixed word keeps the built-in address out of the table.
        return url == Settings::defaultUpdateBaseURL() ? "default" : QString::fromStdString(url);
    }
    if (key == "updatePublisherKey") {
        std::string publisherKey = settings.updatePublisherKey();
        return publisherKey == Settings::defaultUpdatePublisherKey() ? "default"
                                                                     : QString::fromStdString(publisherKey);
    }
    if (key == "sealDirectory") {
        auto directory = settings.getSealDirectory();
        return directory ? QString::fromStdString(directory->string()) : "none";
    }
    // No row expects this text, so a mistyped name in the table fails and does not pass unnoticed.
    return "unknown key";
}

}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void aFreshInstallationHasTheDefaults() {
        SettingsFixture fixture;
        auto settings = fixture.open();
        QCOMPARE(settings->getSealDirectory(), std::nullopt);
        QCOMPARE(settings->numFilesAtLastScan(), std::nullopt);
        QCOMPARE(settings->selectDirInfoDisplayedLastAt(), std::nullopt);
        // Signing is the one switch here that starts on. The rows for unusable values below depend
        // on that too.
        QVERIFY(settings->doSigning());
        QVERIFY(!settings->introSeen());
        QVERIFY(!settings->keychainAccessExplainerShown());
        QVERIFY(!settings->verifyOnly());
        QVERIFY(!settings->keepOldSeals());
        QVERIFY(!settings->launchAtLogin());
        APIConfiguration preset = firstPreset();
        QCOMPARE(settings->serverURL(), preset.serverURL);
        // With nothing stored, key and credential both come from the preset, so the pair fits
        // together.
        QCOMPARE(settings->getAPIKeyAndCred(), std::make_pair(preset.apiKey, preset.apiCredential));
        // The preset credential is not copied into the keyring.
        QVERIFY(fixture.secrets.items.empty());
    }

    void everyFieldSurvivesARestart() {
        SettingsFixture fixture;
        // Blanks, a percent sign, non-ASCII and a byte that is no UTF-8.
        std::filesystem::path directory = fixture.scratch() / "My Files" / "100%" / "caf\xc3\xa9" / "\xff";
        {
            // This Settings is gone at the end of the block. The getters below run on a second
            // one, which knows only what reached the file and the keyring.
            auto settings = fixture.open();
            settings->setSealDirectory(directory);
            settings->setNumFilesAtLastScan(12345);
            settings->setServerURL("https://seal.example/");
            settings->setAPIKeyAndCred("key-1", "credential-1");
            settings->setDoSigning(false);
            settings->hasSeenIntro(true);
            settings->setSelectDirInfoDisplayedLastAt(1700000000);
            settings->setKeychainAccessExplainerShown();
            settings->setVerifyOnly(true);
            settings->setKeepOldSeals(true);
            settings->setLaunchAtLogin(true);
            settings->setUpdateBaseURL("https://updates.example/");
            settings->setUpdatePublisherKey("MCowBQYDK2VwAyEA");
        }
        auto settings = fixture.open();
        // The path must come back byte for byte. Passing it through text as UTF-8 would lose the
        // \xff, and a bare "%" could be taken for the start of an escape.
        QCOMPARE(settings->getSealDirectory(), std::optional(directory));
        QCOMPARE(settings->numFilesAtLastScan(), std::optional<uint64_t>(12345));
        QCOMPARE(settings->serverURL(), std::string("https://seal.example/"));
        QCOMPARE(settings->getAPIKeyAndCred(),
                 std::make_pair(std::string("key-1"), std::string("credential-1")));
        QVERIFY(!settings->doSigning());
        QVERIFY(settings->introSeen());
        QCOMPARE(settings->selectDirInfoDisplayedLastAt(), std::optional<int64_t>(1700000000));
        QVERIFY(settings->keychainAccessExplainerShown());
        QVERIFY(settings->verifyOnly());
        QVERIFY(settings->keepOldSeals());
        QVERIFY(settings->launchAtLogin());
        QCOMPARE(settings->updateBaseURL(), std::string("https://updates.example/"));
        QCOMPARE(settings->updatePublisherKey(), std::string("MCowBQYDK2VwAyEA"));

        std::string file = fixture.fileText();
        // Three slashes: an empty host, then the absolute path. The directory is stored as a file
        // URL and not as a plain path.
        QVERIFY2(file.find("sealDirectory=file:///") != std::string::npos, file.c_str());
        // The credential is a secret: keyring only.
        QVERIFY2(file.find("credential-1") == std::string::npos, file.c_str());
        // The other half of the rule: the credential is missing from the file because it went to
        // the keyring, not because it was dropped.
        QCOMPARE(fixture.secrets.items[Settings::kCredentialAccount], std::string("credential-1"));
    }

    void zeroCountsReadAsNoValue() {
        SettingsFixture fixture;
        {
            auto settings = fixture.open();
            // Zero is the stored form of "no value" for both fields. After a restart, a scan that
            // found 0 files therefore looks the same as no scan at all.
            settings->setNumFilesAtLastScan(0);  // a scan of an empty directory
            settings->setSelectDirInfoDisplayedLastAt(0);
        }
        auto settings = fixture.open();
        QCOMPARE(settings->numFilesAtLastScan(), std::nullopt);
        QCOMPARE(settings->selectDirInfoDisplayedLastAt(), std::nullopt);
    }

    void storedValuesAreReadWithTheirTypesChecked_data() {
        // key selects the getter in readingOf(), line is put into the file as it stands, and
        // reading is the text expected from that getter.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reading");
        // Words other than true and false do not count as a bool, so the default applies, which is
        // false for this switch.
        QTest::newRow("bool as yes") << "introSeen"
                                     << "introSeen=yes"
                                     << "false";
        QTest::newRow("bool as 1") << "verifyOnly"
                                   << "verifyOnly=1"
                                   << "false";
        // QSettings splits an unquoted value at its commas, so this arrives as a list of two
        // strings and not as one text.
        QTest::newRow("bool as list") << "launchAtLogin"
                                      << "launchAtLogin=true, true"
                                      << "false";
        QTest::newRow("bool") << "keepOldSeals"
                              << "keepOldSeals=true"
                              << "true";
        // The same rule with the opposite default: "no" is not recognised, so signing stays on.
        // Only the "false" of the next row turns it off.
        QTest::newRow("signing as no") << "doSigning"
                                       << "doSigning=no"
                                       << "true";
        QTest::newRow("signing off") << "doSigning"
                                     << "doSigning=false"
                                     << "false";
        // The whole text has to be a number; reading the leading 12 and ignoring the rest would be
        // wrong.
        QTest::newRow("count with suffix") << "numFilesAtLastScan"
                                           << "numFilesAtLastScan=12abc"
                                           << "none";
        // Must not wrap round to a huge unsigned count.
        QTest::newRow("negative count") << "numFilesAtLastScan"
                                        << "numFilesAtLastScan=-5"
                                        << "none";
        // This is 2^64, one more than the largest uint64_t. It must neither wrap to 0 nor be cut
        // down to the maximum.
        QTest::newRow("count too large") << "numFilesAtLastScan"
                                         << "numFilesAtLastScan=18446744073709551616"
                                         << "none";
        QTest::newRow("count") << "numFilesAtLastScan"
                               << "numFilesAtLastScan=42"
                               << "42";
        // The value would be a whole number, but only plain digits are accepted for a time.
        QTest::newRow("time as float") << "selectDirInfoDisplayedLastAt"
                                       << "selectDirInfoDisplayedLastAt=1.7e9"
                                       << "none";
        QTest::newRow("time") << "selectDirInfoDisplayedLastAt"
                              << "selectDirInfoDisplayedLastAt=1700000000"
                              << "1700000000";
        // An empty text counts as not set, so clearing the line in the file brings the preset
        // back.
        QTest::newRow("empty server") << "serverURL"
                                      << "serverURL="
                                      << "preset";
        // The comma makes this a list as well. Taking its first part would give the address "a",
        // so the preset is used instead.
        QTest::newRow("server as list") << "serverURL"
                                        << "serverURL=a, b"
                                        << "preset";
        QTest::newRow("server") << "serverURL"
                                << "serverURL=https://x.example/"
                                << "https://x.example/";
        QTest::newRow("empty key") << "apiKey"
                                   << "apiKey="
                                   << "preset";
        QTest::newRow("empty update server") << "updateBaseURL"
                                             << "updateBaseURL="
                                             << "default";
        QTest::newRow("update server") << "updateBaseURL"
                                       << "updateBaseURL=https://u.example/"
                                       << "https://u.example/";
        QTest::newRow("empty publisher key") << "updatePublisherKey"
                                             << "updatePublisherKey="
                                             << "default";
        QTest::newRow("publisher key") << "updatePublisherKey"
                                       << "updatePublisherKey=MCowBQ"
                                       << "MCowBQ";
        // A path without the file: scheme is not taken as a directory, although it names one.
        QTest::newRow("directory as path") << "sealDirectory"
                                           << "sealDirectory=/srv/files"
                                           << "none";
        // The URL points to another machine. Dropping the host would silently turn it into the
        // local /srv.
        QTest::newRow("directory on a host") << "sealDirectory"
                                             << "sealDirectory=file://host/srv"
                                             << "none";
        // @ByteArray(...) is how QSettings writes a QByteArray, so the value has the wrong type
        // even though the text inside is a valid URL.
        QTest::newRow("directory as bytes") << "sealDirectory"
                                            << "sealDirectory=@ByteArray(file:///srv)"
                                            << "none";
        // The escape is decoded: %20 in the file is a blank in the path.
        QTest::newRow("directory") << "sealDirectory"
                                   << "sealDirectory=file:///srv/my%20files"
                                   << "/srv/my files";
        // In a file URL localhost means this machine, just as an empty host does, so this one is
        // accepted.
        QTest::newRow("directory on localhost") << "sealDirectory"
                                                << "sealDirectory=file://localhost/srv"
                                                << "/srv";
    }

    void storedValuesAreReadWithTheirTypesChecked() {
        QFETCH(QString, key);
        QFETCH(QString, line);
        QFETCH(QString, reading);
        SettingsFixture fixture;
        // Written before open(), since a Settings reads the file when it is opened.
        fixture.writeFile("[General]\n" + line.toStdString() + "\n");
        auto settings = fixture.open();
        QCOMPARE(readingOf(*settings, key), reading);
    }

    void settingTheSameValueTwiceWritesOnce() {
        SettingsFixture fixture;
        auto settings = fixture.open();
        // Kept as closures so that the loop can make exactly the same call twice for each. The
        // last one also leaves "key" and "credential" in place for the check after the loop.
        std::vector<std::function<void()>> setters = {
            [&] { settings->setServerURL("https://seal.example/"); },
            [&] { settings->setNumFilesAtLastScan(7); },
            [&] { settings->setSelectDirInfoDisplayedLastAt(1700000000); },
            [&] { settings->setKeychainAccessExplainerShown(); },
            [&] { settings->setSealDirectory(fixture.scratch()); },
            [&] { settings->setAPIKeyAndCred("key", "credential"); },
        };
        for (size_t i = 0; i < setters.size(); ++i) {
            setters[i]();
            // The first call may save as often as it likes; the counts taken here must still hold
            // after the second.
            int afterFirst = fixture.syncs;
            size_t keyringCalls = fixture.secrets.calls.size();
            setters[i]();
            // The number in the message is the position in the list above, counted from 0.
            QVERIFY2(fixture.syncs == afterFirst, qPrintable(QString("setter %1 saved again").arg(i)));
            QVERIFY2(fixture.secrets.calls.size() == keyringCalls,
                     qPrintable(QString("setter %1 wrote again").arg(i)));
        }
        // The same key with a new credential is a change.
        int before = fixture.syncs;
        // The loop ended with the pair "key" and "credential", so only the second half differs
        // now. Comparing the key alone would miss this change.
        settings->setAPIKeyAndCred("key", "credential-2");
        QVERIFY(fixture.syncs > before);
        QCOMPARE(fixture.secrets.items[Settings::kCredentialAccount], std::string("credential-2"));
    }

    void updateDefaultsStayOutOfTheFileSoThatANewReleaseChangesThem() {
        SettingsFixture fixture;
        {
            auto settings = fixture.open();
            settings->setDoSigning(false);  // saves every field
            QCOMPARE(settings->updateBaseURL(), Settings::defaultUpdateBaseURL());
            QCOMPARE(settings->updatePublisherKey(), Settings::defaultUpdatePublisherKey());
        }
        // The one word covers both names, updateBaseURL and updatePublisherKey. A default written
        // here would outlive a program update and hide the newer default.
        QVERIFY2(fixture.fileText().find("update") == std::string::npos, fixture.fileText().c_str());

        // Chosen values are kept until cleared; clearing returns to the default.
        {
            auto settings = fixture.open();
            settings->setUpdateBaseURL("https://updates.example/");
            settings->setUpdatePublisherKey("MCowBQYDK2VwAyEA");
            // An empty text is the way to clear a chosen value; the getter must not hand it out as
            // an address.
            settings->setUpdateBaseURL("");
            settings->setUpdatePublisherKey("");
        }
        auto settings = fixture.open();
        QCOMPARE(settings->updateBaseURL(), Settings::defaultUpdateBaseURL());
        QCOMPARE(settings->updatePublisherKey(), Settings::defaultUpdatePublisherKey());
        // Clearing takes the lines out of the file as well, so these values follow later defaults
        // again.
        QVERIFY2(fixture.fileText().find("update") == std::string::npos, fixture.fileText().c_str());
    }

    void aMalformedFileIsNoStoreAndAnUnwritableOneIsNotSaved() {
        SettingsFixture fixture;
        // The section header lacks its closing bracket, so QSettings reports a format error for
        // the file.
        fixture.writeFile("[General\ndoSigning=false\n");
        // Opening throws and does not go on with defaults, because a later save would then
        // overwrite what the user had written.
        QCOMPARE(messageOf([&] { fixture.open(); }), std::string("Cannot get user defaults."));
        // Left as it was for the user to mend.
        QCOMPARE(fixture.fileText(), std::string("[General\ndoSigning=false\n"));

        // The folder of the file cannot be made: saving does nothing, quietly.
        std::filesystem::remove_all(fixture.file().parent_path());
        // A plain file now has the folder's name, so the folder cannot be created, not even by
        // root, whom file permissions would not stop. The temporary stream closes at the end of
        // this statement, before Settings is opened.
        std::ofstream(fixture.file().parent_path()) << "in the way";
        // A file that cannot be reached is treated as a fresh installation, unlike the malformed
        // one above, which is an error.
        auto settings = fixture.open();
        settings->setServerURL("https://seal.example/");
        // The new value holds for the running program even though it could not be saved.
        QCOMPARE(settings->serverURL(), std::string("https://seal.example/"));
        // The obstacle is still a plain file, so saving did not clear it away to make room.
        QVERIFY(std::filesystem::is_regular_file(fixture.file().parent_path()));
    }

    void aLegacyCredentialMovesIntoTheKeyring() {
        SettingsFixture fixture;
        // An older file with the credential in plain text beside its key.
        fixture.writeFile("[General]\napiKey=key-1\napiCredential=legacy-secret\n");
        {
            auto settings = fixture.open();
            // The caller gets the old pair unchanged; the move to the keyring does not show in the
            // result.
            QCOMPARE(settings->getAPIKeyAndCred(),
                     std::make_pair(std::string("key-1"), std::string("legacy-secret")));
        }
        QCOMPARE(fixture.secrets.items[Settings::kCredentialAccount], std::string("legacy-secret"));
        // Looks for the secret itself, so a copy under another name would be found too.
        QVERIFY2(fixture.fileText().find("legacy-secret") == std::string::npos, fixture.fileText().c_str());
        auto settings = fixture.open();
        // The file has lost the credential by now, so this second start must be reading the
        // keyring.
        QCOMPARE(settings->getAPIKeyAndCred().second, std::string("legacy-secret"));
    }

    void theKeyringCredentialWinsAndTheLegacyCopyGoes() {
        SettingsFixture fixture;
        fixture.secrets.items[Settings::kCredentialAccount] = "keyring-secret";
        fixture.writeFile("[General]\napiCredential=legacy-secret\n");
        auto settings = fixture.open();
        // With a credential in both places the keyring's is used. Preferring the file would bring
        // back an outdated secret.
        QCOMPARE(settings->getAPIKeyAndCred().second, std::string("keyring-secret"));
        QCOMPARE(fixture.secrets.items[Settings::kCredentialAccount], std::string("keyring-secret"));
        // The copy in the file is removed although it was not used, so no secret is left in plain
        // text.
        QVERIFY2(fixture.fileText().find("legacy-secret") == std::string::npos, fixture.fileText().c_str());
    }

    void aKeyringThatCannotBeReadKeepsEverythingInPlace() {
        SettingsFixture fixture;
        // With find refused, Settings cannot know whether the keyring holds a credential, so it
        // may neither use the old copy nor delete it.
        fixture.secrets.failing = {"find"};
        fixture.writeFile("[General]\napiCredential=legacy-secret\n");
        auto settings = fixture.open();
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Each attempt reports the error. Falling back to the preset or to the line in the
            // file would hide that the keyring could not be read.
            QCOMPARE(messageOf([&] { settings->getAPIKeyAndCred(); }),
                     std::string("Cannot access keychain to retrieve the service credential."));
        }
        QVERIFY(fixture.fileText().find("apiCredential=legacy-secret") != std::string::npos);
        // Nothing changes when the new credential cannot be stored.
        fixture.secrets.failing = {"update", "add"};
        fixture.secrets.items[Settings::kCredentialAccount] = "keyring-secret";
        // Reads work again and only writes are refused. The new Settings starts without anything
        // the earlier one had read.
        settings = fixture.open();
        QVERIFY_THROWS_EXCEPTION(ProcessingException, settings->setAPIKeyAndCred("key-2", "credential-2"));
        // The failed call leaves the old credential in use, so key and credential are not mixed
        // from two pairs.
        QCOMPARE(settings->getAPIKeyAndCred().second, std::string("keyring-secret"));
        // The new key must not reach the file once its credential was refused; otherwise the next
        // start would pair "key-2" with "keyring-secret".
        QVERIFY(fixture.fileText().find("key-2") == std::string::npos);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(SettingsTest)
#include "SettingsTest.moc"
