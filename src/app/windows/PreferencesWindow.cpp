/*
 * Builds and runs the preferences dialog: the sealing service, the signature key and two options.
 * Opening it reads the credentials on the keyring queue; until they arrive the window is disabled,
 * and store() and updateView() do nothing. After that, store() writes the controls to the settings
 * and updateView() rewrites the controls from them, in that order. Tasks that report back to the
 * window hold a QPointer and return through execUI, where they test it, because the window may
 * have been closed meanwhile. Leaving the dialog stores once more and, with signing on, asks for a
 * scan.
 */
#include "app/windows/PreferencesWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/services/Autostart.h"
#include "app/windows/Choosers.h"
#include "app/windows/MainController.h"
#include "app/windows/MainWindow.h"
#include "app/windows/SigKeyInfoDialog.h"
#include "client/APICaller.h"
#include "core/Util.h"
#include "core/WorkQueue.h"
#include "desktop/DesktopUI.h"
#include "desktop/KeyFingerprint.h"
#include "desktop/Settings.h"
#include "desktop/platform/Notifier.h"
#include "keystore/KeyPairExport.h"
#include "signing/Signer.h"

namespace {

constexpr const char* kPasteKeyHere = "Paste key here...";

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

PreferencesWindow::PreferencesWindow(AppDelegate& app, QWidget* parent) : QDialog(parent), app_(app) {
    setObjectName("preferencesWindow");
    // The dialog deletes itself once closed, so it has to live on the heap, and nothing may hold a
    // plain pointer to it across a keyring task.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Preferences");
    buildControls();
    try {
        // If this throws, presets_ stays empty: the selector then offers only "Custom", and
        // matchingPreset() finds nothing, so the stored values are shown as a custom
        // configuration.
        presets_ = APICaller::getConfigurations();
    } catch (const std::exception& error) {
        app_.ui().showError(error.what(), false, false);
    }
    // Stays disabled until applyCredentials() runs, so nobody can edit fields that the arriving
    // values would overwrite. If the read fails, the error is shown and the window remains
    // disabled.
    setEnabled(false);
    load();
}

PreferencesWindow::~PreferencesWindow() = default;

// Creates the controls without parents; adding them to the layouts gives them to the group boxes
// or the dialog, which delete them. Nothing is filled in here: the values come with the first
// updateView().
void PreferencesWindow::buildControls() {
    configurationSelector_ = new QComboBox;
    configurationSelector_->setObjectName("configurationSelector");
    serverURL_ = new QLineEdit;
    serverURL_->setObjectName("serverURL");
    apiKeyField_ = new QLineEdit;
    apiKeyField_->setObjectName("apiKeyField");
    apiCredentialField_ = new QLineEdit;
    apiCredentialField_->setObjectName("apiCredentialField");
    apiCredentialField_->setEchoMode(QLineEdit::Password);
    auto* service = new QGroupBox("Sealing service");
    serviceForm_ = new QFormLayout(service);
    serviceForm_->addRow("Configuration:", configurationSelector_);
    serviceForm_->addRow("Server URL:", serverURL_);
    serviceForm_->addRow("API key:", apiKeyField_);
    serviceForm_->addRow("API credential:", apiCredentialField_);

    doSigningBox_ = new QCheckBox("Sign files with my signature key");
    doSigningBox_->setObjectName("doSigningBox");
    keyInfoText_ = new QLabel;
    keyInfoText_->setObjectName("keyInfoText");
    keyFingerprintText_ = new QLabel;
    keyFingerprintText_->setObjectName("keyFingerprintText");
    // Lets the fingerprint be selected and copied, for instance to compare it with one received
    // elsewhere.
    keyFingerprintText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    keyFingerprintText_->setWordWrap(true);
    QFont fixed("monospace");
    fixed.setStyleHint(QFont::Monospace);
    keyFingerprintText_->setFont(fixed);
    keyReminderText_ = new QLabel;
    keyReminderText_->setObjectName("keyReminderText");
    keyReminderText_->setWordWrap(true);
    keyReminderText_->setVisible(false);
    saveKeyButton_ = new QPushButton("Export Key Pair…");
    saveKeyButton_->setObjectName("saveKeyButton");
    importKeyButton_ = new QPushButton("Import Key File…");
    importKeyButton_->setObjectName("importKeyButton");
    auto* aboutKeys = new QPushButton("About Signature Keys…");
    importKeyAsTextField_ = new QLineEdit;
    importKeyAsTextField_->setObjectName("importKeyAsTextField");
    importKeyAsTextField_->setPlaceholderText(kPasteKeyHere);
    importKeyAsTextButton_ = new QPushButton("Import Pasted Key");
    importKeyAsTextButton_->setObjectName("importKeyAsTextButton");
    auto* keyButtons = new QHBoxLayout;
    keyButtons->addWidget(saveKeyButton_);
    keyButtons->addWidget(importKeyButton_);
    keyButtons->addWidget(aboutKeys);
    keyButtons->addStretch(1);
    auto* pasteRow = new QHBoxLayout;
    pasteRow->addWidget(importKeyAsTextField_, 1);
    pasteRow->addWidget(importKeyAsTextButton_);
    auto* signing = new QGroupBox("Signing");
    auto* signingLayout = new QVBoxLayout(signing);
    signingLayout->addWidget(doSigningBox_);
    signingLayout->addWidget(keyInfoText_);
    signingLayout->addWidget(keyFingerprintText_);
    signingLayout->addWidget(keyReminderText_);
    signingLayout->addLayout(keyButtons);
    signingLayout->addLayout(pasteRow);

    // These two checkboxes have no handler of their own, and neither do the line edits of the
    // service. Their values reach the settings with the next store(), which runs when the selector
    // or the signing box is used, or when the dialog is left.
    keepOldSealsCheckbox_ = new QCheckBox("Keep old seals when a file changes");
    keepOldSealsCheckbox_->setObjectName("keepOldSealsCheckbox");
    launchAtLoginCheckbox_ = new QCheckBox("Launch at login");
    launchAtLoginCheckbox_->setObjectName("launchAtLoginCheckbox");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    // Grows with the key's lines instead of cutting them.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addWidget(service);
    layout->addWidget(signing);
    layout->addWidget(keepOldSealsCheckbox_);
    layout->addWidget(launchAtLoginCheckbox_);
    layout->addWidget(buttons);

    // User actions only: rebuilding the selector in updateView must not
    // store anything.
    connect(configurationSelector_, &QComboBox::activated, this,
            &PreferencesWindow::configurationSelectorOnChange);
    connect(doSigningBox_, &QCheckBox::clicked, this, &PreferencesWindow::doSigningBoxOnChange);
    connect(saveKeyButton_, &QPushButton::clicked, this, &PreferencesWindow::saveKeyButtonOnClick);
    connect(importKeyButton_, &QPushButton::clicked, this, &PreferencesWindow::importKeyButtonOnClick);
    connect(importKeyAsTextButton_, &QPushButton::clicked, this,
            &PreferencesWindow::importKeyAsTextButtonOnClick);
    connect(aboutKeys, &QPushButton::clicked, this, [this] {
        SigKeyInfoDialog info(app_, this);
        info.exec();
    });
}

// The task captures the guarded pointer instead of this, since the window can be closed while the
// keyring is still being read. The test of self belongs inside the execUI callback: a test made
// earlier, on the worker, could be outdated by the time the callback runs.
void PreferencesWindow::load() {
    DesktopUI& ui = app_.ui();
    QPointer<PreferencesWindow> self(this);
    app_.keyringTasks().post([&ui, self] {
        try {
            std::pair<std::string, std::string> credentials = ui.settings().getAPIKeyAndCred();
            ui.execUI([self, credentials] {
                if (self) self->applyCredentials(credentials);
            });
        } catch (const std::exception& error) {
            ui.showError(error.what(), false, false);
        }
    });
}

// Returns the zero-based position of the first preset equal in URL, key and credential, or -1. All
// three must match: a preset's URL with a different API key counts as custom.
int PreferencesWindow::matchingPreset(const std::string& serverURL,
                                      const std::pair<std::string, std::string>& credentials) const {
    int index = 0;
    for (const APIConfiguration& preset : presets_) {
        if (preset.serverURL == serverURL && preset.apiKey == credentials.first &&
            preset.apiCredential == credentials.second) {
            return index;
        }
        ++index;
    }
    return -1;
}

// The only place where the kind of configuration is worked out from stored values; later it
// follows the selector. Custom values that happen to equal a preset therefore stay under "Custom"
// until the window is opened again.
void PreferencesWindow::applyCredentials(const std::pair<std::string, std::string>& credentials) {
    app_.ui().handleExceptionFor([&] {
        storedCredentials_ = credentials;
        cfgIsCustom_ = matchingPreset(app_.ui().settings().serverURL(), credentials) < 0;
        // Must be set before updateView(), which returns at once while it is false. It also
        // guarantees that storedCredentials_ holds a value, which updateView() dereferences.
        loaded_ = true;
        setEnabled(true);
        updateView();
    });
}

// Overwrites the controls from the settings and storedCredentials_, so edits not yet passed
// through store() are lost, except for text in the paste field.
void PreferencesWindow::updateView() {
    if (!loaded_) return;
    Settings& settings = app_.ui().settings();
    const std::string serverURL = settings.serverURL();
    serverURL_->setText(text(serverURL));
    // Key and credential are filled in only for a custom configuration. With a preset the fields
    // are blank, so changing from a preset to "Custom" starts with an empty key and credential but
    // keeps the preset's URL.
    apiKeyField_->setText(cfgIsCustom_ ? text(storedCredentials_->first) : QString());
    apiCredentialField_->setText(cfgIsCustom_ ? text(storedCredentials_->second) : QString());

    const bool signing = settings.doSigning();
    doSigningBox_->setChecked(signing);
    keepOldSealsCheckbox_->setChecked(settings.keepOldSeals());
    launchAtLoginCheckbox_->setChecked(settings.launchAtLogin());
    launchAtLoginCheckbox_->setEnabled(!AppDelegate::appIsSandboxed());
    for (QWidget* keyControl :
         {static_cast<QWidget*>(saveKeyButton_), static_cast<QWidget*>(importKeyButton_),
          static_cast<QWidget*>(importKeyAsTextField_), static_cast<QWidget*>(importKeyAsTextButton_)}) {
        // The button about signature keys is not in this list and stays usable with signing off.
        keyControl->setEnabled(signing);
    }

    configurationSelector_->clear();
    configurationSelector_->addItem("Custom");
    for (const APIConfiguration& preset : presets_) configurationSelector_->addItem(text(preset.name));
    const int preset = cfgIsCustom_ ? -1 : matchingPreset(serverURL, *storedCredentials_);
    // Row 0 is "Custom" and the presets follow, so the row is the preset's index plus one: no
    // match gives -1 + 1 = 0, the third preset 2 + 1 = 3. store() reverses this.
    const int selected = preset + 1;
    configurationSelector_->setCurrentIndex(selected);

    refreshKeyInfo();

    // With a preset the URL remains visible but can't be edited, while the key and credential rows
    // disappear together with their labels.
    serverURL_->setEnabled(selected == 0);
    serviceForm_->setRowVisible(apiKeyField_, selected == 0);
    serviceForm_->setRowVisible(apiCredentialField_, selected == 0);
}

void PreferencesWindow::refreshKeyInfo() {
    const bool reminder = app_.ui().settings().keyExportPending();
    keyReminderText_->setText(reminder
                                  ? "This key was made on this computer and is kept only in its keyring: "
                                    "export it and keep the files in a safe place."
                                  : "");
    // A first answer from the current settings. The task below sets the visibility again, because
    // obtaining the signer can create a key and so change whether an export is pending.
    keyReminderText_->setVisible(reminder && app_.ui().settings().doSigning());
    // Returning here keeps the signer from being requested while signing is off, so merely opening
    // the preferences creates no key then.
    if (!app_.ui().settings().doSigning()) {
        keyInfoText_->clear();
        keyFingerprintText_->clear();
        return;
    }
    // The signer reads the key from the keyring, creating one when there is
    // none: on the keyring worker.
    AppDelegate& app = app_;
    DesktopUI& ui = app_.ui();
    QPointer<PreferencesWindow> self(this);
    app_.keyringTasks().post([&app, &ui, self] {
        try {
            // Held for the whole task, so that the signer stays alive while its key info and
            // public key are read. Without a signer both texts stay empty, which clears the labels
            // and hides the reminder.
            std::shared_ptr<SignerAppService> signer = app.scopedSigner();
            const std::string info =
                signer->get() != nullptr ? "Key info: " + signer->get()->getKeyInfo() : "";
            std::string fingerprint;
            if (signer->get() != nullptr) {
                // Two lines of eight groups: readable aloud, and it fits.
                std::string groups = keyFingerprint(signer->get()->exportPublicKey());
                // Replaces the middle separator with a line break. For 16 groups of four digits
                // with single separators the text has 64 + 15 = 79 characters; 79 / 2 = 39 is the
                // index right after the first eight groups (32 digits and 7 separators).
                groups[groups.size() / 2] = '\n';
                fingerprint = "Fingerprint (SHA-256):\n" + groups;
            }
            ui.execUI([self, info, fingerprint] {
                if (!self) return;
                self->keyInfoText_->setText(text(info));
                self->keyFingerprintText_->setText(text(fingerprint));
                // A key made just now brings its reminder.
                const bool pending = self->app_.ui().settings().keyExportPending();
                self->keyReminderText_->setVisible(pending && !info.empty());
            });
        } catch (const std::exception& error) {
            ui.showError(error.what(), false, false);
        }
    });
}

void PreferencesWindow::store() {
    // Before the credentials have arrived the controls are still blank or unchecked; storing them
    // when the dialog is closed early would overwrite the real settings.
    if (!loaded_) return;
    Settings& settings = app_.ui().settings();
    settings.setDoSigning(doSigningBox_->isChecked());
    settings.setKeepOldSeals(keepOldSealsCheckbox_->isChecked());
    const bool launchAtLogin = launchAtLoginCheckbox_->isChecked();
    settings.setLaunchAtLogin(launchAtLogin);
    // A sandboxed application always removes its entry.
    setLaunchAtLogin(launchAtLogin && !AppDelegate::appIsSandboxed());

    const int selected = configurationSelector_->currentIndex();
    // Covers row 0 and also -1, which Qt reports when no row is current.
    cfgIsCustom_ = selected <= 0;
    if (selected > 0 && selected <= static_cast<int>(presets_.size())) {
        // Row 2 is the second preset, one step from begin(). The preset's own values are stored,
        // not the fields, which are blank or still show the previous configuration.
        const APIConfiguration& preset = *std::next(presets_.begin(), selected - 1);
        settings.setServerURL(preset.serverURL);
        storeCredentials(preset.apiKey, preset.apiCredential);
        return;
    }
    settings.setServerURL(serverURL_->text().toStdString());
    storeCredentials(apiKeyField_->text().toStdString(), apiCredentialField_->text().toStdString());
}

// Writes to the keyring only when the pair has changed, as store() also runs for unrelated changes
// and on leaving. The copy in storedCredentials_ is updated at once, so an updateView() right
// after store() shows the new pair without waiting for the queued write.
void PreferencesWindow::storeCredentials(const std::string& apiKey, const std::string& apiCredential) {
    std::pair<std::string, std::string> credentials{apiKey, apiCredential};
    if (storedCredentials_ == credentials) return;
    storedCredentials_ = credentials;
    DesktopUI& ui = app_.ui();
    app_.keyringTasks().post([&ui, credentials] {
        try {
            ui.settings().setAPIKeyAndCred(credentials.first, credentials.second);
        } catch (const std::exception& error) {
            ui.showError(error.what(), false, false);
        }
    });
}

void PreferencesWindow::configurationSelectorOnChange() {
    app_.ui().handleExceptionFor([this] {
        // Has to come before updateView(), which clears and refills the selector from cfgIsCustom_
        // and the settings; the other way round the user's choice would be lost.
        store();
        updateView();
    });
}

void PreferencesWindow::doSigningBoxOnChange() {
    app_.ui().handleExceptionFor([this] {
        store();
        updateView();
    });
}

void PreferencesWindow::setLaunchAtLogin(bool on) {
    std::shared_ptr<Autostart> autostart = app_.facilities().autostart;
    // Without an autostart facility only the setting is kept. A failure is shown here and not
    // passed on, so store() still goes on to the server URL and credentials.
    if (!autostart) return;
    try {
        autostart->set(on);
    } catch (const std::exception& error) {
        app_.ui().showError(error.what(), false, false);
    }
}

void PreferencesWindow::saveKeyButtonOnClick() {
    std::optional<std::filesystem::path> directory =
        Choosers::chooseDirectory(this, "Directory to Save Key in");
    if (directory) exportKeyPair(app_, *directory);
}

// Works only with its arguments, not with the window, so an export continues after the dialog has
// closed and can be started without one. The file prefix is computed before the task is posted.
void PreferencesWindow::exportKeyPair(AppDelegate& app, const std::filesystem::path& directory) {
    DesktopUI& ui = app.ui();
    const std::string prefix = app.appDisplayNameForFilepath();
    app.keyringTasks().post([&app, &ui, directory, prefix] {
        try {
            std::shared_ptr<SignerAppService> signer = app.scopedSigner();
            if (signer->get() == nullptr) return;
            KeyPairExport::exportKeyPair(*signer->get(), directory, prefix);
            // Reached only if the export did not throw, so after a failed export the reminder
            // remains.
            ui.settings().setKeyExportPending(false);
            ui.showPopup("Signature Key", "Keypair successfully exported.");
            // The popup closes by itself; where the files went stays in the
            // desktop's notifications.
            Notification exported;
            exported.topic = "key-export";
            exported.summary = "Key pair exported";
            exported.body = "The three key files are in " + directory.string() + ". Keep " +
                            KeyPairExport::fileNames(prefix).back().string() + " in a safe place.";
            ui.notify(exported);
            // Lets the main window update its status now that no export is pending.
            ui.execUI([&app] { app.mainWindow().controller().showStatus(); });
        } catch (const std::exception& error) {
            ui.showError(error.what(), false, false);
        }
    });
}

void PreferencesWindow::importKeyButtonOnClick() {
    std::optional<std::filesystem::path> file = Choosers::chooseFile(this, "Import Private Key");
    if (!file) return;
    try {
        // Only reading the file can fail here; a file that holds no valid key is reported later,
        // from the task in importKey().
        importKey(Util::readFileAsBinary(*file), false);
    } catch (const std::exception& error) {
        app_.ui().showError(error.what(), false, false);
    }
}

void PreferencesWindow::importKeyAsTextButtonOnClick() {
    try {
        // Text that can't be converted throws before anything is posted, so the stored key and the
        // field stay as they are.
        importKey(KeyPairExport::keyFromHexText(importKeyAsTextField_->text().toStdString()), true);
    } catch (const std::exception& error) {
        app_.ui().showError(error.what(), false, false);
    }
}

// Shared by both import buttons. The bytes are moved into the task; an invalid key makes the
// Signer constructor throw, which skips every later step and leaves the stored key in place.
void PreferencesWindow::importKey(std::vector<uint8_t> keyBytes, bool pasted) {
    DesktopUI& ui = app_.ui();
    QPointer<PreferencesWindow> self(this);
    app_.keyringTasks().post([&ui, self, keyBytes = std::move(keyBytes), pasted] {
        try {
            // Building the signer validates the key; what is stored is the
            // signer's own DER form of it.
            Signer signer(keyBytes);
            ui.settings().setSignKey(signer.exportPrivateKey());
            // The user brought this key: they hold a copy.
            ui.settings().setKeyExportPending(false);
            ui.showPopup("Signature Key", "Key successfully imported.");
            ui.execUI([self, pasted] {
                if (!self) return;
                // Cleared only after success, so a mistyped key can still be corrected in the
                // field.
                if (pasted) self->importKeyAsTextField_->clear();
                self->updateView();
            });
        } catch (const std::exception& error) {
            ui.showError(error.what(), false, false);
        }
    });
}

void PreferencesWindow::viewWillDisappear() {
    store();
    // With signing on, a scan is requested on every leave, whether or not something changed; with
    // signing off, or before loading has finished, none is.
    if (!loaded_ || !app_.ui().settings().doSigning()) return;
    // A changed key or signing choice shows in the next scan. Asked through
    // the keyring worker, so that the scan starts after the credential and
    // key written above; the main window queues it behind a running scan.
    AppDelegate& app = app_;
    DesktopUI& ui = app_.ui();
    // Captures the application and not the window, which may already be deleted when the task
    // runs.
    app_.keyringTasks().post(
        [&app, &ui] { ui.execUI([&app] { app.mainWindow().controller().triggerScan(); }); });
}

// Accepting, rejecting and closing a visible dialog by its frame all end up here in Qt. left_
// makes the leaving work run once even if done() is called again.
void PreferencesWindow::done(int result) {
    if (!left_) {
        left_ = true;
        app_.ui().handleExceptionFor([this] { viewWillDisappear(); });
    }
    // Comes last because it hides the dialog and, with delete-on-close set, schedules its
    // deletion; store() must have read the controls by then.
    QDialog::done(result);
}
