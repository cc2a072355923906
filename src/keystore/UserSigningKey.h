#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keystore/FileSecretStore.h"
#include "keystore/SecretStore.h"

/// Where a terminal session keeps the user's signing key: in the Secret
/// Service when one answers (the desktop's item, see SigningKey), otherwise
/// in the owner-only file of FileSecretStore. A key put in the file while no
/// Secret Service ran moves into it once one does, so that a key is never
/// left behind in the other store.
class UserSigningKey {
public:
    enum class Store { SecretService, File };

    /// The environment variable that chooses the store: "secret-service" or
    /// "file"; unset (or "auto") asks whether a Secret Service answers.
    static constexpr const char* kStoreVariable = "QUORVANTIS_KEY_STORE";

    /// The store the environment chooses. Throws ProcessingException for an
    /// unknown value of kStoreVariable, and when neither a Secret Service nor
    /// a data folder ($XDG_DATA_HOME or $HOME) is there.
    static UserSigningKey open();

    /// `primary` is the chosen store, `file` the file store (the same object
    /// kind when the file was chosen: then give null).
    UserSigningKey(std::unique_ptr<SecretStore> primary, Store kind, std::unique_ptr<FileSecretStore> file);

    Store kind() const { return kind_; }
    /// "the Secret Service" or "the file PATH", for messages.
    const std::string& where() const { return where_; }

    /// The key's DER bytes, nullopt when there is none. With the Secret
    /// Service, a key found only in the file is stored there and then
    /// removed from the file; `movedFrom` (when given) then names the file.
    /// Throws ProcessingException when a store cannot be read or written.
    std::optional<std::vector<uint8_t>> load(std::string* movedFrom = nullptr);
    /// Replaces the stored key. Throws ProcessingException.
    void save(const std::vector<uint8_t>& key);

private:
    std::unique_ptr<SecretStore> primary_;
    Store kind_;
    std::unique_ptr<FileSecretStore>
        file_;  // the file store beside the Secret Service; null when it is the primary
    std::string where_;
};
