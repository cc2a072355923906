#pragma once

#include "keystore/SecretStore.h"

/// SecretStore on the freedesktop Secret Service (GNOME Keyring, KWallet)
/// through libsecret. Items carry the schema "com.quorvantis.SigilVault.Secret"
/// with the one attribute "account"; they are created in the default
/// collection. A locked collection is unlocked through the keyring's own
/// prompt; when that does not happen, find() fails instead of answering
/// NotFound. Safe to use from several threads.
class SecretServiceStore : public SecretStore {
public:
    /// Whether a Secret Service answers on the session bus (a session
    /// without a bus, or without a keyring daemon, has none). Blocks for at
    /// most the bus's own time-out.
    static bool available();

    Result find(const std::string& account) override;
    Result remove(const std::string& account) override;
    Result add(const std::string& account, const std::string& label, const std::string& data) override;
    Result update(const std::string& account, const std::string& data) override;
};
