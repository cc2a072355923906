// The keyring side of Settings: the signing key and the service credential.
#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "desktop/Settings.h"
#include "desktop/platform/PreferencesStore.h"
#include "keystore/SecretReplacement.h"
#include "keystore/SecretStore.h"
#include "keystore/SigningKey.h"

namespace {

constexpr const char* kCredentialLabel = "Sigil Vault service credential";

using SecretReplacement::FailedStep;

/// Writes the credential in place, so that the keyring never lacks it: a
/// failed write leaves the earlier credential.
void storeCredential(SecretStore& store, const std::string& credential) {
    SecretStore::Result result = store.update(Settings::kCredentialAccount, credential);
    if (result.status == SecretStore::Status::NotFound)
        result = store.add(Settings::kCredentialAccount, kCredentialLabel, credential);
    if (result.status == SecretStore::Status::Duplicate)
        result = store.update(Settings::kCredentialAccount, credential);
    if (result.status != SecretStore::Status::Success)
        throw ProcessingException(
            "Cannot store the service credential in the keychain, error: " + result.description + ".");
}

}  // namespace

// --- Service credential ----------------------------------------------------

std::pair<std::string, std::string> Settings::getAPIKeyAndCred() {
    std::lock_guard secretsLock(secretsMutex_);
    loadCredentialLocked();
    std::lock_guard lock(fieldsMutex_);
    return {apiKey_, *apiCredential_};
}

void Settings::setAPIKeyAndCred(const std::string& apiKey, const std::string& apiCredential) {
    std::lock_guard secretsLock(secretsMutex_);
    loadCredentialLocked();
    {
        std::lock_guard lock(fieldsMutex_);
        if (apiKey_ == apiKey && *apiCredential_ == apiCredential) return;
    }
    storeCredential(secrets_, apiCredential);
    apiCredential_ = apiCredential;
    std::lock_guard lock(fieldsMutex_);
    apiKey_ = apiKey;
    saveLocked();
}

void Settings::loadCredentialLocked() {
    if (apiCredential_) return;
    SecretStore::Result found = secrets_.find(kCredentialAccount);
    if (found.status == SecretStore::Status::Failure)
        throw ProcessingException("Cannot access keychain to retrieve the service credential.");
    if (found.status == SecretStore::Status::Success) {
        apiCredential_ = found.data;
        // A credential held in both places leaves the preferences file too:
        // the keyring's copy is the one in use.
        removePreference("apiCredential");
        return;
    }
    std::optional<std::string> legacy;
    {
        std::lock_guard lock(fieldsMutex_);
        legacy = preferences_->read("apiCredential");
    }
    if (legacy && !legacy->empty()) {
        storeCredential(secrets_, *legacy);
        removePreference("apiCredential");
        apiCredential_ = *legacy;
        return;
    }
    std::lock_guard lock(fieldsMutex_);
    apiCredential_ = defaultCredential_;
}

// --- Signing key -----------------------------------------------------------

std::optional<std::vector<uint8_t>> Settings::getSignKey() {
    std::lock_guard lock(secretsMutex_);
    if (!signKey_) internalizeSignKeyLocked();
    return *signKey_;
}

void Settings::setSignKey(const ExportedKey& key) {
    std::lock_guard lock(secretsMutex_);
    if (!signKey_) internalizeSignKeyLocked();
    if (*signKey_ == key.first) return;
    // Cached only once stored: a key held in memory alone would sign files
    // whose signatures no later start could check. A failed store leaves the
    // keyring's item as it was; the cache is read from it again next time.
    signKey_.reset();
    storeSignKeyLocked(key.first);
    signKey_ = std::optional<std::vector<uint8_t>>(key.first);
}

void Settings::internalizeSignKey() {
    std::lock_guard lock(secretsMutex_);
    internalizeSignKeyLocked();
}

void Settings::internalizeSignKeyLocked() {
    // Unlike a missing key, a keyring that cannot be read leaves the cache
    // unloaded: the next access asks the keyring again instead of answering
    // "no key", which would make the caller create a new one.
    signKey_.reset();
    SecretStore::Result found = secrets_.find(kSignKeyAccount);
    if (found.status == SecretStore::Status::Failure)
        throw ProcessingException("Cannot access keychain to retrieve signing key.");
    if (found.status == SecretStore::Status::Success) {
        // Text that is not canonical base64 is no key: an empty one.
        signKey_ = std::optional<std::vector<uint8_t>>(
            CryptUtil::base64DecodeStrict(found.data).value_or(std::vector<uint8_t>{}));
        removePreference("signKey");
        return;
    }
    signKey_ = std::optional<std::vector<uint8_t>>();
    std::optional<std::string> legacy;
    {
        std::lock_guard fieldsLock(fieldsMutex_);
        legacy = preferences_->read("signKey");
    }
    if (!legacy) return;
    // Hex that does not decode is no key either; fromHex says why.
    std::vector<uint8_t> key = Util::fromHex(*legacy);
    signKey_.reset();
    storeSignKeyLocked(key);
    signKey_ = std::optional<std::vector<uint8_t>>(key);
    removePreference("signKey");
}

void Settings::storeSignkeyInKeychain(const ExportedKey& key) {
    std::lock_guard lock(secretsMutex_);
    storeSignKeyLocked(key.first);
}

void Settings::storeSignKeyLocked(const std::vector<uint8_t>& key) {
    SecretReplacement::Outcome stored = SecretReplacement::replaceItem(
        secrets_, kSignKeyAccount, SigningKey::kLabel, CryptUtil::base64Encode(key));
    const SecretStore::Result& result = stored.result;
    switch (stored.failedAt) {
        case FailedStep::None:
            return;
        case FailedStep::Update:
            throw SignKeyNotStoredException("Cannot update signing key in keychain.");
        case FailedStep::Add:
            throw SignKeyNotStoredException(
                "Cannot add signing key to keychain, status: " + std::to_string(result.code) +
                ", error: " + result.description + ", reason: " + result.reason);
    }
}
