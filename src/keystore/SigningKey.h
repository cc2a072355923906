#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keystore/SecretStore.h"

/// The user's signing key as one item of a SecretStore: the private key's
/// DER bytes (Signer::exportPrivateKey) as base64 text. The desktop and
/// quorvantis share the item, so that a person has one key whichever front
/// end signs.
namespace SigningKey {

inline constexpr const char* kAccount = "com.quorvantis.vellumstamp.apps-c.SigilvaultApp.signKey";
inline constexpr const char* kLabel = "Sigil Vault signing key";

/// The stored key's bytes; nullopt when there is none. An item whose text is
/// not canonical base64 is an empty key, as the desktop reads it. Throws
/// ProcessingException "Cannot read the signing key from WHERE: REASON."
/// when the store cannot be read (a locked keyring among other things):
/// that is never taken for "no key".
std::optional<std::vector<uint8_t>> load(SecretStore& store, const std::string& where);

/// Replaces the stored key with `key`. Throws ProcessingException "Cannot
/// store the signing key in WHERE: REASON." on failure.
void save(SecretStore& store, const std::string& where, const std::vector<uint8_t>& key);

/// Removes the stored key; nothing when there is none. Throws like save.
void erase(SecretStore& store, const std::string& where);

}  // namespace SigningKey
