#pragma once

#include <QDialog>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/APIConfiguration.h"

class AppDelegate;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

/// The preferences: how the sealing service is reached (a preset, or a
/// custom server with the user's own key and credential), signing, keeping
/// old seals, launching at login, and the signing key: its description,
/// export of the key pair, import from a file or from pasted hex text.
///
/// Every change of the selector or the signing box is stored at once, and
/// everything again when the window closes; closing with signing on asks the
/// main window for a scan. The credential and the key live in the keyring,
/// whose calls may block: they run on the delegate's keyring worker, in
/// order, and the window is filled once the credential has been read.
class PreferencesWindow : public QDialog {
    Q_OBJECT

public:
    PreferencesWindow(AppDelegate& app, QWidget* parent = nullptr);
    ~PreferencesWindow() override;

    /// Whether the keyring's credential has arrived and the controls show
    /// the settings (until then they are disabled).
    bool isLoaded() const { return loaded_; }
    bool isCustomConfiguration() const { return cfgIsCustom_; }

    /// Fills every control from the settings.
    void updateView();
    /// Writes every control into the settings (the credential through the
    /// keyring worker).
    void store();

    void configurationSelectorOnChange();
    void doSigningBoxOnChange();
    void saveKeyButtonOnClick();
    void importKeyButtonOnClick();
    void importKeyAsTextButtonOnClick();
    /// Adds or removes the autostart entry.
    void setLaunchAtLogin(bool on);

    /// Writes the current key pair into `directory` (on the keyring worker)
    /// and tells the user (the popup, and a notification naming the
    /// folder); the reminder to export a new key is over. Nothing while
    /// signing is off. Also the way of "sigilvault --export-keys DIR".
    static void exportKeyPair(AppDelegate& app, const std::filesystem::path& directory);

    /// Leaves the window: store(), the scan after it, then closes.
    void done(int result) override;

private:
    void buildControls();
    void load();
    void applyCredentials(const std::pair<std::string, std::string>& credentials);
    void refreshKeyInfo();
    void importKey(std::vector<uint8_t> keyBytes, bool pasted);
    void storeCredentials(const std::string& apiKey, const std::string& apiCredential);
    void viewWillDisappear();
    int matchingPreset(const std::string& serverURL,
                       const std::pair<std::string, std::string>& credentials) const;

    AppDelegate& app_;
    std::list<APIConfiguration> presets_;
    bool cfgIsCustom_ = false;
    bool loaded_ = false;
    bool left_ = false;
    // What the keyring holds (or will, once the worker has written it).
    std::optional<std::pair<std::string, std::string>> storedCredentials_;

    QFormLayout* serviceForm_ = nullptr;
    QComboBox* configurationSelector_ = nullptr;
    QLineEdit* serverURL_ = nullptr;
    QLineEdit* apiKeyField_ = nullptr;
    QLineEdit* apiCredentialField_ = nullptr;
    QCheckBox* doSigningBox_ = nullptr;
    QLabel* keyInfoText_ = nullptr;
    QLabel* keyFingerprintText_ = nullptr;
    QLabel* keyReminderText_ = nullptr;
    QPushButton* saveKeyButton_ = nullptr;
    QPushButton* importKeyButton_ = nullptr;
    QLineEdit* importKeyAsTextField_ = nullptr;
    QPushButton* importKeyAsTextButton_ = nullptr;
    QCheckBox* keepOldSealsCheckbox_ = nullptr;
    QCheckBox* launchAtLoginCheckbox_ = nullptr;
};
