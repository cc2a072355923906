/*
 * Picks the store that holds the signing key and sends loads and saves to it through SigningKey.
 * open() reads the environment and builds the object, and the constructor fixes the wording by
 * which errors name the store. load() may also write, since it carries a key found only in the
 * file over into the Secret Service; save() touches the primary store alone.
 */
#include "keystore/UserSigningKey.h"

#include <cstdlib>

#include "core/ProcessingException.h"
#include "keystore/SecretServiceStore.h"
#include "keystore/SigningKey.h"

namespace {

std::string fileWhere(const FileSecretStore& store) { return "the file " + store.file().string(); }

}  // namespace

UserSigningKey UserSigningKey::open() {
    const char* value = std::getenv(kStoreVariable);
    const std::string choice = value != nullptr ? value : "";
    if (!choice.empty() && choice != "auto" && choice != "secret-service" && choice != "file")
        throw ProcessingException(std::string(kStoreVariable) + " is \"" + choice +
                                  "\"; it may be \"secret-service\", \"file\" or \"auto\".");
    const std::filesystem::path file = FileSecretStore::defaultFile();
    // A choice of "secret-service" is taken without asking available(), so it never falls back to
    // the file. The short circuit spares "file" the question too.
    const bool secretService =
        choice == "secret-service" || (choice != "file" && SecretServiceStore::available());
    if (secretService)
        return UserSigningKey(std::make_unique<SecretServiceStore>(), Store::SecretService,
                              file.empty() ? nullptr : std::make_unique<FileSecretStore>(file));
    if (file.empty())
        throw ProcessingException(
            "No Secret Service answers and no data folder is known ($XDG_DATA_HOME, $HOME) to keep the "
            "signing key "
            "in.");
    return UserSigningKey(std::make_unique<FileSecretStore>(file), Store::File, nullptr);
}

UserSigningKey::UserSigningKey(std::unique_ptr<SecretStore> primary, Store kind,
                               std::unique_ptr<FileSecretStore> file)
    : primary_(std::move(primary)), kind_(kind), file_(std::move(file)) {
    // The cast below relies on the caller pairing Store::File with a FileSecretStore as primary.
    if (kind_ == Store::SecretService)
        where_ = "the Secret Service";
    else
        where_ = fileWhere(static_cast<const FileSecretStore&>(*primary_));
}

std::optional<std::vector<uint8_t>> UserSigningKey::load(std::string* movedFrom) {
    std::optional<std::vector<uint8_t>> key = SigningKey::load(*primary_, where_);
    // An empty key still counts as present, so the file is then left alone.
    if (key || !file_) return key;
    const std::string fileName = fileWhere(*file_);
    std::optional<std::vector<uint8_t>> left = SigningKey::load(*file_, fileName);
    if (!left) return std::nullopt;
    // Stored in the Secret Service first: the file's copy goes only then.
    SigningKey::save(*primary_, where_, *left);
    // Should this throw, the key is already in the primary store and movedFrom stays unset.
    SigningKey::erase(*file_, fileName);
    if (movedFrom != nullptr) *movedFrom = file_->file().string();
    return left;
}

void UserSigningKey::save(const std::vector<uint8_t>& key) { SigningKey::save(*primary_, where_, key); }
