/*
 * Keeps the signing key as base64 text under one fixed account of whichever store is passed in,
 * and turns failed results into ProcessingException sentences that name the place given in
 * `where`.
 */
#include "keystore/SigningKey.h"

#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "keystore/SecretReplacement.h"

namespace SigningKey {

namespace {

// Strips the final full stops because the callers add their own: "The keyring that holds the item
// is locked." with the step "unlocking the keyring" becomes "The keyring that holds the item is
// locked (unlocking the keyring)".
std::string reasonOf(const SecretStore::Result& result) {
    std::string reason = result.description.empty() ? "the store refused" : result.description;
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    if (!result.reason.empty()) reason += " (" + result.reason + ")";
    return reason;
}

}  // namespace

std::optional<std::vector<uint8_t>> load(SecretStore& store, const std::string& where) {
    const SecretStore::Result found = store.find(kAccount);
    if (found.status == SecretStore::Status::NotFound) return std::nullopt;
    if (found.status != SecretStore::Status::Success)
        throw ProcessingException("Cannot read the signing key from " + where + ": " + reasonOf(found) + ".");
    // An item whose text does not decode gives an empty vector, not nullopt, so callers can tell
    // an unusable key from an absent one.
    return CryptUtil::base64DecodeStrict(found.data).value_or(std::vector<uint8_t>{});
}

void save(SecretStore& store, const std::string& where, const std::vector<uint8_t>& key) {
    const SecretReplacement::Outcome outcome =
        SecretReplacement::replaceItem(store, kAccount, kLabel, CryptUtil::base64Encode(key));
    if (outcome.failedAt != SecretReplacement::FailedStep::None)
        throw ProcessingException("Cannot store the signing key in " + where + ": " +
                                  reasonOf(outcome.result) + ".");
}

void erase(SecretStore& store, const std::string& where) {
    const SecretStore::Result removed = store.remove(kAccount);
    // NotFound passes as success: the key is gone either way, so erasing twice does no harm.
    if (removed.status == SecretStore::Status::Failure)
        throw ProcessingException("Cannot remove the signing key from " + where + ": " + reasonOf(removed) +
                                  ".");
}

}  // namespace SigningKey
