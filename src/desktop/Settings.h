#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ProcessingException.h"
#include "keystore/SigningKey.h"

class DirectoryWatcher;
class PreferencesStore;
class SecretStore;

/// The keyring did not store a signing key: the message names the failing
/// step. The key is then not kept either (Settings::setSignKey).
class SignKeyNotStoredException : public ProcessingException {
public:
    using ProcessingException::ProcessingException;
};

/// What the desktop application remembers between runs: the seal directory,
/// the service endpoint and credentials, the user's choices and a few "has
/// been shown" markers, kept in the preferences store and written back by
/// every setter that changes a value. Also caches the signing key and the
/// service credential, which live in the keyring (never in the preferences),
/// and owns the watch on the seal directory.
///
/// Thread-safe. Keys of the preferences file and their defaults:
///   "sealDirectory" (file URL, none), "numFilesAtLastScan" (0 reads as none),
///   "serverURL" and "apiKey" (empty reads as the first preset's value),
///   "doSigning" (true), "introSeen", "keychainAccessExplainerShown",
///   "verifyOnly", "keepOldSeals", "launchAtLogin" (false),
///   "selectDirInfoDisplayedLastAt" (seconds since 1970; 0 reads as none),
///   "updateBaseURL" and "updatePublisherKey" (empty or absent read as the
///   build's defaults; written only when the user chose another value, so
///   that a new release's defaults reach every user who did not).
///   "lastSealAt" (seconds since 1970 of the last seal a scan wrote; 0 reads
///   as none), "trayNoticeShown" (false), "keyExportPending" (false: true
///   from the creation of a new signing key until it is exported).
/// A value of the wrong type reads as absent and takes the default.
///
/// Operations marked "keyring" may block on D-Bus or an unlock prompt:
/// call them from a work thread.
class Settings {
public:
    /// Private key DER bytes and the key size in bits (Signer::ExportedKey).
    using ExportedKey = std::pair<std::vector<uint8_t>, int>;
    using WatchCallback = std::function<void()>;

    /// Keyring accounts of the signing key and of the service credential.
    static constexpr const char* kSignKeyAccount = SigningKey::kAccount;  // shared with quorvantis key
    static constexpr const char* kCredentialAccount =
        "com.quorvantis.vellumstamp.apps-c.SigilvaultApp.apiCredential";

    /// Loads every persisted field; does not touch the keyring. Throws
    /// ProcessingException "Cannot get user defaults." when the preferences
    /// store cannot be read (unreadable or malformed file). `secrets` must
    /// outlive the object.
    Settings(std::unique_ptr<PreferencesStore> preferences, SecretStore& secrets,
             std::unique_ptr<DirectoryWatcher> watcher);
    /// Ends the directory watch.
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    /// Writes every persisted field back and flushes the store; does nothing
    /// when the store cannot be written.
    void save();

    std::optional<uint64_t> numFilesAtLastScan() const;
    std::string serverURL() const;
    bool doSigning() const;
    bool introSeen() const;
    std::optional<int64_t> selectDirInfoDisplayedLastAt() const;
    bool keychainAccessExplainerShown() const;
    bool verifyOnly() const;
    bool keepOldSeals() const;
    bool launchAtLogin() const;
    std::optional<int64_t> lastSealAt() const;
    /// Whether the user was told once that closing the window keeps the
    /// application in the tray.
    bool trayNoticeShown() const;
    /// A signing key was made here and has not been exported since.
    bool keyExportPending() const;
    /// Where the update check finds "downloads/sigilvault/...".
    std::string updateBaseURL() const;
    /// The text form of the publisher's Ed25519 public key (see
    /// PublisherKey::fromText) that update packages must be signed with;
    /// empty when none is configured, and then no update is ever opened.
    std::string updatePublisherKey() const;
    /// The values fixed at build time (QV_UPDATE_BASE_URL,
    /// QV_UPDATE_PUBLISHER_KEY).
    static std::string defaultUpdateBaseURL();
    static std::string defaultUpdatePublisherKey();

    /// (apiKey, apiCredential). Keyring: the credential is read on first use;
    /// a credential still found under the preferences key "apiCredential" is
    /// moved into the keyring then. Without either, the first preset's.
    /// Throws "Cannot access keychain to retrieve the service credential."
    std::pair<std::string, std::string> getAPIKeyAndCred();
    /// True when a seal directory is set and FilesystemScanner accepts it.
    bool isValidSealDirectory() const;

    // Setters: each returns at once when the value is unchanged, otherwise
    // stores it and saves.
    void setNumFilesAtLastScan(uint64_t count);
    /// Keyring: the credential goes to its keyring item before anything else
    /// changes. Throws "Cannot store the service credential in the keychain, ..."
    void setAPIKeyAndCred(const std::string& apiKey, const std::string& apiCredential);
    void setServerURL(const std::string& url);
    void setDoSigning(bool doSigning);
    /// Sets introSeen.
    void hasSeenIntro(bool seen);
    void setSelectDirInfoDisplayedLastAt(int64_t secondsSince1970);
    void setKeychainAccessExplainerShown();
    void setVerifyOnly(bool verifyOnly);
    void setKeepOldSeals(bool keepOldSeals);
    void setLaunchAtLogin(bool launchAtLogin);
    void setLastSealAt(int64_t secondsSince1970);
    void setTrayNoticeShown();
    void setKeyExportPending(bool pending);
    /// Empty text returns to the build's default.
    void setUpdateBaseURL(const std::string& url);
    void setUpdatePublisherKey(const std::string& keyText);

    // Signing key (SettingsSignKey.cpp). All keyring.
    /// The key's DER bytes, or none when the keyring holds no key. Loads the
    /// cache on first use. Throws "Cannot access keychain to retrieve signing
    /// key." when the keyring cannot be read or stays locked; the cache then
    /// stays unloaded, so that no caller takes a locked keyring for a missing
    /// key (and replaces the user's key).
    std::optional<std::vector<uint8_t>> getSignKey();
    /// Stores the key's bytes unless the cache holds the same bytes (the bit
    /// count is not stored). When the keyring does not store them
    /// (storeSignkeyInKeychain's errors), the key is not kept either: the
    /// cache is left unloaded, so the next access reads what the keyring
    /// holds. No caller signs with a key that a later start would not find.
    void setSignKey(const ExportedKey& key);
    /// (Re)loads the cache from the keyring, or from the legacy preferences
    /// key "signKey" (hex), which is moved into the keyring; a legacy key the
    /// keyring does not take stays in the preferences and is not loaded
    /// (storeSignkeyInKeychain's errors).
    void internalizeSignKey();
    /// Writes the key's bytes as base64 text into the keyring item, in place
    /// (update, or add when there is none): a write the keyring refuses
    /// leaves the key it held. Throws SignKeyNotStoredException "Cannot add
    /// signing key to keychain, status: <code>, error: <description>,
    /// reason: <step>" or "Cannot update signing key in keychain."
    void storeSignkeyInKeychain(const ExportedKey& key);

    // Seal directory and its watch (SettingsWatch.cpp).
    /// The seal directory. When a callback is registered and no watch runs,
    /// starts the watch on it.
    std::optional<std::filesystem::path> getSealDirectory();
    /// Nothing when `directory` is the one set. Otherwise stores it, clears
    /// the file count, saves; with a callback registered, watches the new
    /// directory and calls the callback once, on the calling thread.
    void setSealDirectory(const std::filesystem::path& directory);
    /// Registers `callback` (a copy is kept) and watches the seal directory
    /// when one is set. The callback runs on the main thread.
    void enableWatchDirectory(WatchCallback callback);
    /// Forgets the callback and ends the watch.
    void disableWatchDirectory();
    /// Blocks until the running watch covers the whole seal directory (the
    /// watch arms it in the background). A scan waits for this first, so
    /// that changes made while the watch was armed are found by the scan.
    /// Work threads only.
    void waitUntilWatchArmed();
    /// False while folders of the seal directory go unwatched (the system's
    /// limit of watches was reached): only rescans find changes there.
    bool isWatchComplete() const;

private:
    void load();
    void saveLocked();
    template <typename T>
    void change(T& field, const T& value);

    void loadCredentialLocked();
    void internalizeSignKeyLocked();
    void storeSignKeyLocked(const std::vector<uint8_t>& key);
    void removePreference(const std::string& key);

    /// Ends any watch and watches `directory` with `callback`; the one way a
    /// watch starts. watchMutex_ held.
    void watchDirectoryForChanges(const std::filesystem::path& directory, WatchCallback callback);
    /// Ends the watch; the one way a watch ends. watchMutex_ held.
    void unwatchDirectory();

    std::unique_ptr<PreferencesStore> preferences_;
    SecretStore& secrets_;
    std::unique_ptr<DirectoryWatcher> watcher_;

    // Persisted fields and the preferences store.
    mutable std::mutex fieldsMutex_;
    std::optional<std::filesystem::path> sealDirectory_;
    std::optional<uint64_t> numFilesAtLastScan_;
    std::string serverURL_;
    std::string apiKey_;
    bool doSigning_ = true;
    bool introSeen_ = false;
    std::optional<int64_t> selectDirInfoDisplayedLastAt_;
    bool keychainAccessExplainerShown_ = false;
    bool verifyOnly_ = false;
    bool keepOldSeals_ = false;
    bool launchAtLogin_ = false;
    std::optional<int64_t> lastSealAt_;
    bool trayNoticeShown_ = false;
    bool keyExportPending_ = false;
    std::optional<std::string> updateBaseURL_;       // none: the build's default
    std::optional<std::string> updatePublisherKey_;  // none: the build's default
    std::string defaultCredential_;

    // Keyring caches. Taken before fieldsMutex_ when both are held.
    std::mutex secretsMutex_;
    std::optional<std::string> apiCredential_;                    // none: not loaded
    std::optional<std::optional<std::vector<uint8_t>>> signKey_;  // outer none: not loaded

    // The watch. Taken before fieldsMutex_ when both are held.
    mutable std::mutex watchMutex_;
    WatchCallback watchCallback_;
};
