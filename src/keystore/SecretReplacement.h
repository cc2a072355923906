#pragma once

#include <string>

#include "keystore/SecretStore.h"

/// Replacing one item of a SecretStore in place: update, add when there is
/// none, and update again when the add meets an item that appeared
/// meanwhile. Nothing is removed first, so a store that refuses the write
/// keeps the item it held.
namespace SecretReplacement {

/// The step that failed, if one did.
enum class FailedStep { None, Add, Update };

struct Outcome {
    FailedStep failedAt = FailedStep::None;
    SecretStore::Result result;  // of the failed step
};

/// Replaces (or creates) the item under `account` with `data`. Whatever
/// step fails, the item the store held stays as it was.
Outcome replaceItem(SecretStore& store, const std::string& account, const std::string& label,
                    const std::string& data);

}  // namespace SecretReplacement
