#pragma once

#include <string>

#include "keystore/SecretStore.h"

/// Replacing one item of a SecretStore the way a keychain is written:
/// delete, add, and update when the add meets an item that appeared
/// meanwhile.
namespace SecretReplacement {

/// The step that failed, if one did.
enum class FailedStep { None, Remove, Add, Update };

struct Outcome {
    FailedStep failedAt = FailedStep::None;
    SecretStore::Result result;  // of the failed step
};

/// Replaces (or creates) the item under `account` with `data`. A failure
/// of the removal leaves the old item; a failure after it leaves none.
Outcome replaceItem(SecretStore& store, const std::string& account, const std::string& label,
                    const std::string& data);

}  // namespace SecretReplacement
