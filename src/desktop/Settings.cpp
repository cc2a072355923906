/*
 * Loads the desktop's preferences into fields once, at construction, and from then on answers
 * getters from those fields. Simple setters go through change(), which compares and assigns under
 * fieldsMutex_ and then has save() write the whole set of persisted fields back. The getters
 * return copies made under the same mutex. Absent or empty stored values are turned into defaults
 * while loading, or in the getter for the two update values.
 */
#include "desktop/Settings.h"

#include <list>

#include "client/APICaller.h"
#include "core/ProcessingException.h"
#include "desktop/PreferenceValues.h"
#include "desktop/platform/DirectoryWatcher.h"
#include "desktop/platform/PreferencesStore.h"
#include "engine/FilesystemScanner.h"
#include "keystore/SecretStore.h"

using namespace PreferenceValues;

namespace {

// Makes an empty text count as absent, so that a following value_or supplies the default in both
// cases.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

// Removing the key, rather than writing an empty text, keeps "not chosen" apart from a chosen
// value in the store.
void writeOrRemove(PreferencesStore& store, const std::string& key, const std::optional<std::string>& value) {
    if (value) {
        store.write(key, *value);
    } else {
        store.remove(key);
    }
}

template <typename Number>
std::optional<Number> nonZero(std::optional<Number> value) {
    // An empty optional does not equal 0, so it passes through and stays empty. The zeros that
    // saveLocked writes for unset times come back as none this way.
    if (value == Number{0}) return std::nullopt;
    return value;
}

}  // namespace

// Both pointers must be non-null, since they are used without a check. load() takes no lock
// because no other thread can know the object yet.
Settings::Settings(std::unique_ptr<PreferencesStore> preferences, SecretStore& secrets,
                   std::unique_ptr<DirectoryWatcher> watcher)
    : preferences_(std::move(preferences)), secrets_(secrets), watcher_(std::move(watcher)) {
    load();
}

// Runs before any member is destroyed, so the watch ends while the callback and the mutexes still
// exist.
Settings::~Settings() { watcher_->unwatch(); }

void Settings::load() {
    PreferencesStore& store = *preferences_;
    // Throwing here means no object comes into being, so defaults cannot be saved over preferences
    // that could not be read.
    if (!store.sync()) throw ProcessingException("Cannot get user defaults.");

    sealDirectory_ = pathFromFileURL(store.read("sealDirectory"));
    numFilesAtLastScan_ = nonZero(parseUnsigned(store.read("numFilesAtLastScan")));
    doSigning_ = parseBool(store.read("doSigning")).value_or(true);

    std::list<APIConfiguration> presets = APICaller::getConfigurations();
    // With no preset at all, the fallback is a default-constructed configuration.
    APIConfiguration defaults = presets.empty() ? APIConfiguration{} : presets.front();
    serverURL_ = nonEmpty(store.read("serverURL")).value_or(defaults.serverURL);
    apiKey_ = nonEmpty(store.read("apiKey")).value_or(defaults.apiKey);
    // The credential itself is read from the keyring on first use, off the
    // UI thread (getAPIKeyAndCred).
    defaultCredential_ = defaults.apiCredential;

    selectDirInfoDisplayedLastAt_ = nonZero(parseSigned(store.read("selectDirInfoDisplayedLastAt")));
    introSeen_ = parseBool(store.read("introSeen")).value_or(false);
    keychainAccessExplainerShown_ = parseBool(store.read("keychainAccessExplainerShown")).value_or(false);
    verifyOnly_ = parseBool(store.read("verifyOnly")).value_or(false);
    keepOldSeals_ = parseBool(store.read("keepOldSeals")).value_or(false);
    launchAtLogin_ = parseBool(store.read("launchAtLogin")).value_or(false);
    updateBaseURL_ = nonEmpty(store.read("updateBaseURL"));
    updatePublisherKey_ = nonEmpty(store.read("updatePublisherKey"));
    lastSealAt_ = nonZero(parseSigned(store.read("lastSealAt")));
    trayNoticeShown_ = parseBool(store.read("trayNoticeShown")).value_or(false);
    keyExportPending_ = parseBool(store.read("keyExportPending")).value_or(false);
}

// Takes fieldsMutex_, which is not recursive: code that already holds it must call saveLocked
// instead.
void Settings::save() {
    std::lock_guard lock(fieldsMutex_);
    saveLocked();
}

// The caller holds fieldsMutex_. The service credential is deliberately not among the values
// written here.
void Settings::saveLocked() {
    PreferencesStore& store = *preferences_;
    // The new values then stay in memory only. As each save writes the whole set, the next one
    // that gets through stores them too.
    if (!store.sync()) return;
    if (sealDirectory_) {
        store.write("sealDirectory", fileURLFromPath(*sealDirectory_));
    } else {
        store.remove("sealDirectory");
    }
    if (numFilesAtLastScan_) {
        store.write("numFilesAtLastScan", formatUnsigned(*numFilesAtLastScan_));
    } else {
        store.remove("numFilesAtLastScan");
    }
    store.write("doSigning", formatBool(doSigning_));
    // Written even when the value came from a preset, so a non-empty stored URL or key wins over
    // the preset of a later build. The update values below are removed instead when unset.
    store.write("serverURL", serverURL_);
    store.write("apiKey", apiKey_);
    store.write("introSeen", formatBool(introSeen_));
    store.write("keychainAccessExplainerShown", formatBool(keychainAccessExplainerShown_));
    // None is written as 0, which load() reads back as none.
    store.write("selectDirInfoDisplayedLastAt", formatSigned(selectDirInfoDisplayedLastAt_.value_or(0)));
    store.write("verifyOnly", formatBool(verifyOnly_));
    store.write("keepOldSeals", formatBool(keepOldSeals_));
    store.write("launchAtLogin", formatBool(launchAtLogin_));
    writeOrRemove(store, "updateBaseURL", updateBaseURL_);
    writeOrRemove(store, "updatePublisherKey", updatePublisherKey_);
    store.write("lastSealAt", formatSigned(lastSealAt_.value_or(0)));
    store.write("trayNoticeShown", formatBool(trayNoticeShown_));
    store.write("keyExportPending", formatBool(keyExportPending_));
    store.sync();
}

// Locks fieldsMutex_ itself, so the caller must not hold it; holding secretsMutex_ fits the lock
// order. An absent key returns early and spares the flush.
void Settings::removePreference(const std::string& key) {
    std::lock_guard lock(fieldsMutex_);
    if (!preferences_->read(key)) return;
    preferences_->remove(key);
    preferences_->sync();
}

// Both arguments must have exactly the same type for T to be deduced, which is why setters of
// optional fields wrap their value in std::optional first. An unchanged value costs no write; a
// changed one is saved on the calling thread.
template <typename T>
void Settings::change(T& field, const T& value) {
    {
        std::lock_guard lock(fieldsMutex_);
        if (field == value) return;
        field = value;
    }
    // Called after the block above has released the lock, because save() takes the same mutex and
    // would otherwise deadlock.
    save();  // a setter running meanwhile is saved by either call
}

// This and the following getters return by value: a reference would be read after the lock is
// gone, while a setter may be changing the field.
std::optional<uint64_t> Settings::numFilesAtLastScan() const {
    std::lock_guard lock(fieldsMutex_);
    return numFilesAtLastScan_;
}

std::string Settings::serverURL() const {
    std::lock_guard lock(fieldsMutex_);
    return serverURL_;
}

bool Settings::doSigning() const {
    std::lock_guard lock(fieldsMutex_);
    return doSigning_;
}

std::optional<int64_t> Settings::lastSealAt() const {
    std::lock_guard lock(fieldsMutex_);
    return lastSealAt_;
}

bool Settings::trayNoticeShown() const {
    std::lock_guard lock(fieldsMutex_);
    return trayNoticeShown_;
}

bool Settings::keyExportPending() const {
    std::lock_guard lock(fieldsMutex_);
    return keyExportPending_;
}

bool Settings::introSeen() const {
    std::lock_guard lock(fieldsMutex_);
    return introSeen_;
}

std::optional<int64_t> Settings::selectDirInfoDisplayedLastAt() const {
    std::lock_guard lock(fieldsMutex_);
    return selectDirInfoDisplayedLastAt_;
}

bool Settings::keychainAccessExplainerShown() const {
    std::lock_guard lock(fieldsMutex_);
    return keychainAccessExplainerShown_;
}

bool Settings::verifyOnly() const {
    std::lock_guard lock(fieldsMutex_);
    return verifyOnly_;
}

bool Settings::keepOldSeals() const {
    std::lock_guard lock(fieldsMutex_);
    return keepOldSeals_;
}

bool Settings::launchAtLogin() const {
    std::lock_guard lock(fieldsMutex_);
    return launchAtLogin_;
}

// The default is filled in here and not in load(), so the field stays empty and saveLocked does
// not store the default as if it were the user's choice.
std::string Settings::updateBaseURL() const {
    std::lock_guard lock(fieldsMutex_);
    return updateBaseURL_.value_or(defaultUpdateBaseURL());
}

std::string Settings::updatePublisherKey() const {
    std::lock_guard lock(fieldsMutex_);
    return updatePublisherKey_.value_or(defaultUpdatePublisherKey());
}

std::string Settings::defaultUpdateBaseURL() { return QV_UPDATE_BASE_URL; }
std::string Settings::defaultUpdatePublisherKey() { return QV_UPDATE_PUBLISHER_KEY; }

bool Settings::isValidSealDirectory() const {
    std::optional<std::filesystem::path> directory;
    {
        // Only the copy is made under the lock. The check of the directory runs without it, so a
        // slow disk does not hold up other getters and setters.
        std::lock_guard lock(fieldsMutex_);
        directory = sealDirectory_;
    }
    return directory && FilesystemScanner::isValidDirectory(*directory);
}

// A count of 0 is held as 0 during this run but read as none at the next start.
void Settings::setNumFilesAtLastScan(uint64_t count) {
    change(numFilesAtLastScan_, std::optional<uint64_t>(count));
}
void Settings::setServerURL(const std::string& url) { change(serverURL_, url); }
void Settings::setDoSigning(bool doSigning) { change(doSigning_, doSigning); }
void Settings::hasSeenIntro(bool seen) { change(introSeen_, seen); }
void Settings::setSelectDirInfoDisplayedLastAt(int64_t secondsSince1970) {
    change(selectDirInfoDisplayedLastAt_, std::optional<int64_t>(secondsSince1970));
}
// Takes no argument because the marker only goes from false to true; repeated calls return without
// saving.
void Settings::setKeychainAccessExplainerShown() { change(keychainAccessExplainerShown_, true); }
void Settings::setLastSealAt(int64_t secondsSince1970) {
    change(lastSealAt_, std::optional<int64_t>(secondsSince1970));
}
void Settings::setTrayNoticeShown() { change(trayNoticeShown_, true); }
void Settings::setKeyExportPending(bool pending) { change(keyExportPending_, pending); }
void Settings::setVerifyOnly(bool verifyOnly) { change(verifyOnly_, verifyOnly); }
void Settings::setKeepOldSeals(bool keepOldSeals) { change(keepOldSeals_, keepOldSeals); }
void Settings::setLaunchAtLogin(bool launchAtLogin) { change(launchAtLogin_, launchAtLogin); }
// To return to the default, pass an empty text: it becomes none and the key is removed. Passing
// the default's own text stores it as a choice, which would then outlast a change of the build's
// default.
void Settings::setUpdateBaseURL(const std::string& url) { change(updateBaseURL_, nonEmpty(url)); }
void Settings::setUpdatePublisherKey(const std::string& keyText) {
    change(updatePublisherKey_, nonEmpty(keyText));
}
