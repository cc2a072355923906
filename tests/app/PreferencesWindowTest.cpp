// The preferences: the configuration selector with presets and a custom
// service, signing and the key controls, importing and exporting the key,
// launching at login, and the scan after closing.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <fstream>

#include "AppFixture.h"
#include "ModalAnswers.h"
#include "Suites.h"
#include "app/services/Autostart.h"
#include "app/windows/MainController.h"
#include "app/windows/MainWindow.h"
#include "app/windows/PreferencesWindow.h"
#include "client/APICaller.h"
#include "core/CryptUtil.h"
#include "core/Util.h"
#include "desktop/DesktopUI.h"
#include "desktop/KeyFingerprint.h"
#include "desktop/Settings.h"
#include "signing/Signer.h"

namespace fs = std::filesystem;

namespace {

// The index counts from zero, while the selector keeps "Custom" in row 0, so preset(1) is selector
// row 2. std::next checks no bounds: the index must be below the number of configurations.
APIConfiguration preset(int index) { return *std::next(APICaller::getConfigurations().begin(), index); }

// Searches all descendants of the window for one that matches both the type and the object name.
// With no match the result is null, and the tests use it without a check, so these names must stay
// in step with the object names the window sets.
template <typename Control>
Control* control(PreferencesWindow* window, const char* name) {
    return window->findChild<Control*>(name);
}

/// Opens the preferences and waits until they show the settings.
QPointer<PreferencesWindow> openPreferences(AppFixture& fixture) {
    // The window is found as a child of the main window, so it must keep that parent for this
    // lookup to work.
    fixture.window->openPreferences();
    QPointer<PreferencesWindow> window = fixture.window->findChild<PreferencesWindow*>();
    // Checked by the callers: a null window or one not loaded fails them.
    if (window && !QTest::qWaitFor([&] { return window->isLoaded(); }, 20000)) return nullptr;
    // Flushed after loading, so that callers can compare labels and stored secrets at once.
    fixture.flushKeyring();
    return window;
}

// Waits for the window to be destroyed, not just hidden: the QPointer turns null only on deletion,
// and QTRY_VERIFY keeps the event loop running meanwhile. The flush comes last so that whatever
// closing stored can be read back by the caller.
void closeAndSettle(AppFixture& fixture, QPointer<PreferencesWindow>& window) {
    window->close();
    QTRY_VERIFY(window.isNull());
    fixture.flushKeyring();
}

// Asks the form layout about the whole row that holds the field, label included. The field must
// sit in the first QFormLayout found below the window.
bool rowVisible(PreferencesWindow* window, QWidget* field) {
    return window->findChild<QFormLayout*>()->isRowVisible(field);
}

}  // namespace

// Each test builds its own AppFixture, so no preferences or secrets carry over between tests.
// Preferences and keyring items are filled in before start(), so the application comes up with
// them already in place.
class PreferencesWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openingShowsTheStoredConfiguration_data() {
        QTest::addColumn<QString>("serverURL");
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("credential");  // in the keyring; empty: none
        QTest::addColumn<int>("selected");
        // The second preset is used because the first one is also what an empty store yields; a
        // match on it would not prove that the stored values were read.
        const APIConfiguration second = preset(1);
        QTest::newRow("nothing stored: the first preset") << ""
                                                          << ""
                                                          << "" << 1;
        QTest::newRow("the second preset")
            << QString::fromStdString(second.serverURL) << QString::fromStdString(second.apiKey)
            << QString::fromStdString(second.apiCredential) << 2;
        QTest::newRow("a custom service") << "https://seals.example.org/platform"
                                          << "my-key"
                                          << "my-credential" << 0;
        // A preset is recognised by its pair as well as its URL. Here the URL alone matches the
        // second preset, so the selector must show "Custom" (0) and not row 2.
        QTest::newRow("a preset's URL with the user's own pair")
            << QString::fromStdString(second.serverURL) << "my-key"
            << "my-credential" << 0;
    }

    void openingShowsTheStoredConfiguration() {
        QFETCH(QString, serverURL);
        QFETCH(QString, apiKey);
        QFETCH(QString, credential);
        QFETCH(int, selected);
        AppFixture fixture;
        std::vector<std::string> lines = {"introSeen=true"};
        // An empty column leaves its line out altogether, so the first row tests absent settings
        // and not settings stored as empty text.
        if (!serverURL.isEmpty()) lines.push_back("serverURL=" + serverURL.toStdString());
        if (!apiKey.isEmpty()) lines.push_back("apiKey=" + apiKey.toStdString());
        fixture.writePreferences(lines);
        // The credential is put in the keyring, apart from the URL and the API key, which come
        // from the preferences file.
        if (!credential.isEmpty())
            fixture.secrets->items[Settings::kCredentialAccount] = credential.toStdString();
        fixture.start();

        QPointer<PreferencesWindow> window = openPreferences(fixture);
        QVERIFY(window);
        auto* selector = control<QComboBox>(window, "configurationSelector");
        // One row more than there are presets, because "Custom" comes before them.
        QCOMPARE(selector->count(), 1 + static_cast<int>(APICaller::getConfigurations().size()));
        QCOMPARE(selector->itemText(0), QString("Custom"));
        QCOMPARE(selector->itemText(1), QString::fromStdString(preset(0).name));
        QCOMPARE(selector->currentIndex(), selected);
        QCOMPARE(window->isCustomConfiguration(), selected == 0);

        auto* server = control<QLineEdit>(window, "serverURL");
        auto* key = control<QLineEdit>(window, "apiKeyField");
        auto* secret = control<QLineEdit>(window, "apiCredentialField");
        // With a preset the server row only becomes read-only, whereas the rows for the key and
        // the credential disappear.
        QCOMPARE(server->isEnabled(), selected == 0);
        QCOMPARE(rowVisible(window, key), selected == 0);
        QCOMPARE(rowVisible(window, secret), selected == 0);
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        if (selected == 0) {
            QCOMPARE(server->text(), serverURL);
            QCOMPARE(key->text(), apiKey);
            QCOMPARE(secret->text(), credential);
        } else {
            // A preset's pair is never shown.
            QVERIFY(key->text().isEmpty());
            QVERIFY(secret->text().isEmpty());
        }

        // Closing without edits changes nothing.
        closeAndSettle(fixture, window);
        Settings& settings = fixture.app->ui().settings();
        // For a preset, row 1 maps back to preset(0) and row 2 to preset(1). With nothing stored
        // the columns are empty but selected is 1, so the settings are expected to answer with the
        // first preset's values. The name stays empty in the custom case since it isn't compared.
        const APIConfiguration expected =
            selected == 0 ? APIConfiguration{"", serverURL.toStdString(), apiKey.toStdString(),
                                             credential.toStdString()}
                          : preset(selected - 1);
        QCOMPARE(settings.serverURL(), expected.serverURL);
        QCOMPARE(settings.getAPIKeyAndCred(), std::make_pair(expected.apiKey, expected.apiCredential));
    }

    void choosingCustomKeepsThePresetURLAndClearsThePair() {
        AppFixture fixture;
        fixture.writePreferences({"introSeen=true"});
        fixture.start();
        QPointer<PreferencesWindow> window = openPreferences(fixture);
        QVERIFY(window);
        auto* selector = control<QComboBox>(window, "configurationSelector");
        // Changing the index from code does not emit QComboBox's activated signal, which is kept
        // for choices by the user, so the test calls the handler itself.
        selector->setCurrentIndex(0);
        window->configurationSelectorOnChange();
        fixture.flushKeyring();

        Settings& settings = fixture.app->ui().settings();
        // Only the pair is emptied; the URL of the preset that was active stays as the starting
        // point for the custom service.
        QCOMPARE(settings.serverURL(), preset(0).serverURL);
        QCOMPARE(settings.getAPIKeyAndCred(), std::make_pair(std::string(), std::string()));
        QVERIFY(window->isCustomConfiguration());
        QVERIFY(control<QLineEdit>(window, "serverURL")->isEnabled());
        QVERIFY(rowVisible(window, control<QLineEdit>(window, "apiKeyField")));

        // The user types their own pair; closing stores it.
        control<QLineEdit>(window, "apiKeyField")->setText("own-key");
        control<QLineEdit>(window, "apiCredentialField")->setText("own-credential");
        closeAndSettle(fixture, window);
        QCOMPARE(settings.getAPIKeyAndCred(),
                 std::make_pair(std::string("own-key"), std::string("own-credential")));
        // Looks into the keyring as well as the settings, so a credential held only in memory
        // would fail here.
        QCOMPARE(fixture.secrets->items.at(Settings::kCredentialAccount), std::string("own-credential"));
    }

    void choosingAPresetStoresItWithoutShowingIt() {
        AppFixture fixture;
        // Starts from a custom service with the pair "k" and "c", so there are old values that the
        // preset has to replace.
        fixture.writePreferences({"introSeen=true", "serverURL=https://seals.example.org", "apiKey=k"});
        fixture.secrets->items[Settings::kCredentialAccount] = "c";
        fixture.start();
        QPointer<PreferencesWindow> window = openPreferences(fixture);
        QVERIFY(window);
        QVERIFY(window->isCustomConfiguration());
        // Row 2 is preset(1), as row 0 is "Custom".
        control<QComboBox>(window, "configurationSelector")->setCurrentIndex(2);
        window->configurationSelectorOnChange();
        fixture.flushKeyring();

        const APIConfiguration second = preset(1);
        Settings& settings = fixture.app->ui().settings();
        QCOMPARE(settings.serverURL(), second.serverURL);
        QCOMPARE(settings.getAPIKeyAndCred(), std::make_pair(second.apiKey, second.apiCredential));
        // Neither the old "c" nor the preset's own credential may be left in the field.
        QVERIFY(control<QLineEdit>(window, "apiCredentialField")->text().isEmpty());
        QVERIFY(!control<QLineEdit>(window, "serverURL")->isEnabled());
    }

    void signingDecidesTheKeyControlsAndTheScanAfterClosing_data() {
        QTest::addColumn<bool>("untick");
        QTest::newRow("signing stays on: a scan follows") << false;
        QTest::newRow("signing switched off: controls off, no scan") << true;
    }

    void signingDecidesTheKeyControlsAndTheScanAfterClosing() {
        QFETCH(bool, untick);
        AppFixture fixture;
        const fs::path vault = fixture.makeVault();
        std::vector<std::string> lines = fixture.serviceLines();
        lines.push_back("sealDirectory=" + fixture.fileURL(vault));
        fixture.writePreferences(lines);
        fixture.start();
        // The spy is attached before the preferences open, so a scan that ended at any point from
        // here on is counted, including one set off by opening the window.
        QSignalSpy scans(&fixture.window->controller(), &MainController::scanEnded);
        QPointer<PreferencesWindow> window = openPreferences(fixture);
        QVERIFY(window);
        QCOMPARE(control<QLabel>(window, "keyInfoText")->text(),
                 QString("Key info: Elliptic curve secp256k1"));

        if (untick) {
            // A real click is used and not setChecked, because setChecked does not emit clicked.
            // The setting must change at once, before the window closes.
            QTest::mouseClick(control<QCheckBox>(window, "doSigningBox"), Qt::LeftButton);
            QVERIFY(!fixture.app->ui().settings().doSigning());
            for (const char* name : {"saveKeyButton", "importKeyButton", "importKeyAsTextButton"}) {
                QVERIFY2(!control<QPushButton>(window, name)->isEnabled(), name);
            }
            QVERIFY(!control<QLineEdit>(window, "importKeyAsTextField")->isEnabled());
            // The key label is compared only after the flush, unlike the buttons and the text
            // field, which must be disabled straight after the click.
            fixture.flushKeyring();
            QVERIFY(control<QLabel>(window, "keyInfoText")->text().isEmpty());
        }
        closeAndSettle(fixture, window);
        if (untick) {
            // The absence of a scan can't be waited for, so the test allows half a second and then
            // requires that none has ended.
            QTest::qWait(500);
            QCOMPARE(scans.count(), 0);
        } else {
            // Returns as soon as the first scan ends; 30 seconds is only the upper limit.
            QTRY_VERIFY_WITH_TIMEOUT(scans.count() == 1, 30000);
        }
    }

    void aPastedKeyIsImportedAndABadOneStaysForMending() {
        AppFixture fixture;
        fixture.writePreferences({"introSeen=true"});
        fixture.start();
        QPointer<PreferencesWindow> window = openPreferences(fixture);
        QVERIFY(window);
        auto* field = control<QLineEdit>(window, "importKeyAsTextField");
        QCOMPARE(field->placeholderText(), QString("Paste key here..."));

        // The text has an even number of characters, so the digit "g" is what gets it rejected,
        // not its length. The field must keep the text so that the user can correct it.
        field->setText("0g00");
        window->importKeyAsTextButtonOnClick();
        fixture.flushKeyring();
        QCOMPARE(fixture.alerts->shown.back().informativeText,
                 std::string("Non-hexadecimal digit g encountered."));
        QCOMPARE(fixture.alerts->shown.back().buttons, std::vector<std::string>{"Continue"});
        QCOMPARE(field->text(), QString("0g00"));

        // A raw 32-byte key with white space around it; what is stored is
        // the signer's DER form of it.
        const std::vector<uint8_t> raw(32, 0x11);
        // 32 bytes of 0x11 become 64 hexadecimal digits "1", with two spaces in front and a line
        // break behind that the import has to ignore.
        field->setText(QString::fromStdString("  " + Util::toHex(raw) + "\n"));
        window->importKeyAsTextButtonOnClick();
        fixture.flushKeyring();
        QCOMPARE(fixture.alerts->shown.back().informativeText, std::string("Key successfully imported."));
        QCOMPARE(fixture.alerts->shown.back().messageText, std::string("Message"));
        // The expected value is derived from the same raw bytes through Signer, then compared in
        // Base64, the form in which the keyring holds the key.
        const std::vector<uint8_t> der = Signer(raw).exportPrivateKey().first;
        QCOMPARE(fixture.secrets->items.at(Settings::kSignKeyAccount), CryptUtil::base64Encode(der));
        QVERIFY(field->text().isEmpty());
        QCOMPARE(control<QLabel>(window, "keyInfoText")->text(),
                 QString("Key info: Elliptic curve secp256k1"));
        // Eight groups a line.
        std::string groups = keyFingerprint(Signer(raw).exportPublicKey());
        // Eight groups of four characters and the seven separators between them take up indexes 0
        // to 38, so index 39 is the separator after the eighth group. The label breaks the line
        // there.
        groups[39] = '\n';
        QCOMPARE(control<QLabel>(window, "keyFingerprintText")->text(),
                 QString::fromStdString("Fingerprint (SHA-256):\n" + groups));
        // The user brought the key: no reminder to export it.
        QVERIFY(!fixture.app->ui().settings().keyExportPending());
    }

    void aKeyFileIsValidatedBeforeItIsStored() {
        AppFixture fixture;
        fixture.writePreferences({"introSeen=true"});
        const std::vector<uint8_t> der = Signer::createSignAndVerifyKey().first;
        testsupport::writeFile(fixture.scratch.path() / "good.der", std::string(der.begin(), der.end()));
        // 31 bytes are one short of a raw 32-byte key, and a run of "x" is not a DER structure
        // either.
        testsupport::writeFile(fixture.scratch.path() / "bad.der", std::string(31, 'x'));
        fixture.start();
        QPointer<PreferencesWindow> window = openPreferences(fixture);
        QVERIFY(window);
        // The test stored no key itself, so at() relies on one having been made by the time the
        // window is open; it throws if there is none.
        const std::string storedBefore = fixture.secrets->items.at(Settings::kSignKeyAccount);

        ModalAnswers answers;
        // The answer is arranged before the handler is called, since the handler opens the file
        // dialog itself.
        answers.chooseInFileDialog(fixture.scratch.path() / "bad.der");
        window->importKeyButtonOnClick();
        fixture.flushKeyring();
        QCOMPARE(answers.titles(), std::vector<QString>{"Import Private Key"});
        QCOMPARE(fixture.alerts->shown.back().informativeText, std::string("Unable to import private key."));
        // A rejected file must leave the earlier key in place, not clear or overwrite it.
        QCOMPARE(fixture.secrets->items.at(Settings::kSignKeyAccount), storedBefore);

        answers.chooseInFileDialog(fixture.scratch.path() / "good.der");
        window->importKeyButtonOnClick();
        fixture.flushKeyring();
        QCOMPARE(fixture.alerts->shown.back().informativeText, std::string("Key successfully imported."));
        QCOMPARE(fixture.secrets->items.at(Settings::kSignKeyAccount), CryptUtil::base64Encode(der));
    }

    void exportWritesTheKeyPairNamedAfterTheApplication() {
        AppFixture fixture;
        fixture.writePreferences({"introSeen=true"});
        fixture.start();
        QPointer<PreferencesWindow> window = openPreferences(fixture);
        QVERIFY(window);
        const fs::path keys = fixture.scratch.path() / "keys";
        fs::create_directories(keys);

        // The key made when the window asked for it waits to be exported.
        QVERIFY(fixture.app->ui().settings().keyExportPending());
        // isVisibleTo asks whether the label would show if the window did, so the result doesn't
        // depend on the window being on screen.
        QVERIFY(control<QLabel>(window, "keyReminderText")->isVisibleTo(window));

        ModalAnswers answers;
        answers.chooseInFileDialog(keys);
        window->saveKeyButtonOnClick();
        fixture.flushKeyring();
        QCOMPARE(answers.titles(), std::vector<QString>{"Directory to Save Key in"});
        QCOMPARE(fixture.notifier->summaries("key-export"), std::vector<std::string>{"Key pair exported"});
        QCOMPARE(fixture.notifier->sent.back().body,
                 "The three key files are in " + keys.string() +
                     ". Keep SigilVault.signaturekey.private.der in a safe place.");
        // A successful export ends the reminder, as importing one's own key does.
        QVERIFY(!fixture.app->ui().settings().keyExportPending());
        QCOMPARE(fixture.alerts->shown.back().informativeText, std::string("Keypair successfully exported."));
        for (const char* name : {"SigilVault.signaturekey.public.der", "SigilVault.signaturekey.public.pem",
                                 "SigilVault.signaturekey.private.der"}) {
            // file_size throws for a missing file, so this requires each file to exist as well as
            // to have content.
            QVERIFY2(fs::file_size(keys / name) > 0, name);
        }
        std::ifstream in(keys / "SigilVault.signaturekey.private.der", std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        const std::vector<uint8_t> exported((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
        // Encoding the exported bytes again must give exactly the keyring's text, which shows that
        // the file holds the stored key and not a newly made one.
        QCOMPARE(CryptUtil::base64Encode(exported), fixture.secrets->items.at(Settings::kSignKeyAccount));
    }

    void launchAtLoginWritesAndRemovesTheAutostartEntry() {
        AppFixture fixture;
        fixture.writePreferences({"introSeen=true", "doSigning=false"});
        fixture.start();
        // The entry is looked for below the fixture's scratch folder, so the test expects the
        // configuration directory to point there.
        const fs::path entry =
            fixture.scratch.path() / "config" / "autostart" / "com.quorvantis.SigilVault.desktop";

        QPointer<PreferencesWindow> window = openPreferences(fixture);
        QVERIFY(window);
        QVERIFY(control<QCheckBox>(window, "launchAtLoginCheckbox")->isEnabled());
        control<QCheckBox>(window, "launchAtLoginCheckbox")->setChecked(true);
        closeAndSettle(fixture, window);
        QVERIFY(fixture.app->ui().settings().launchAtLogin());
        QVERIFY(fs::exists(entry));

        // The window is opened a second time to show that the box reflects the stored choice; the
        // QPointer is free for reuse because closing has set it to null.
        window = openPreferences(fixture);
        QVERIFY(window);
        QVERIFY(control<QCheckBox>(window, "launchAtLoginCheckbox")->isChecked());
        control<QCheckBox>(window, "launchAtLoginCheckbox")->setChecked(false);
        closeAndSettle(fixture, window);
        QVERIFY(!fs::exists(entry));
    }

    void aSandboxedApplicationNeverLaunchesAtLogin() {
        AppFixture fixture;
        fixture.writePreferences({"introSeen=true", "doSigning=false", "launchAtLogin=true"});
        fixture.start();
        // Puts an autostart entry in place first. Without it the last check would pass even if
        // closing the window removed nothing.
        fixture.app->facilities().autostart->set(true);
        // Set only after the entry has been made, and before the window opens, so that the window
        // finds itself in a sandbox with an entry left over.
        testsupport::EnvironmentVariable container("APP_SANDBOX_CONTAINER_ID", "box");

        QPointer<PreferencesWindow> window = openPreferences(fixture);
        QVERIFY(window);
        QVERIFY(!control<QCheckBox>(window, "launchAtLoginCheckbox")->isEnabled());
        closeAndSettle(fixture, window);
        // The stored launchAtLogin=true does not count here: closing must remove the entry
        // although the box was disabled and never touched.
        QVERIFY(!fixture.app->facilities().autostart->isOurs());
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file;
// without it the class's meta-object code would not be compiled in and linking would fail.
QV_APP_SUITE(PreferencesWindowTest)
#include "PreferencesWindowTest.moc"
