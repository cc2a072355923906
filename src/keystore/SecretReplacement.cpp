/*
 * Combines a store's separate update and add into one create-or-replace operation that reports the
 * step that stopped it.
 */
#include "keystore/SecretReplacement.h"

namespace SecretReplacement {

Outcome replaceItem(SecretStore& store, const std::string& account, const std::string& label,
                    const std::string& data) {
    SecretStore::Result updated = store.update(account, data);
    if (updated.status == SecretStore::Status::Success) return {};
    // Only NotFound leads on to add; a locked or unreachable store ends here.
    if (updated.status != SecretStore::Status::NotFound) return {FailedStep::Update, updated};
    SecretStore::Result added = store.add(account, label, data);
    if (added.status == SecretStore::Status::Success) return {};
    if (added.status != SecretStore::Status::Duplicate) return {FailedStep::Add, added};
    // Tried once, without a loop: if the item has vanished again, the NotFound is reported as a
    // failed update.
    updated = store.update(account, data);
    if (updated.status != SecretStore::Status::Success) return {FailedStep::Update, updated};
    return {};
}

}  // namespace SecretReplacement
