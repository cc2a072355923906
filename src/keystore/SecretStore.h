#pragma once

#include <string>

/// A per-user store of secret text items, each found by its account name
/// alone: the desktop's keyring. The four operations of a keychain, so that
/// callers can replace an item as delete, add, and update on a duplicate.
///
/// Every call may block: on D-Bus, or on the keyring's unlock prompt. Call
/// the store from a work thread, never from the UI thread.
class SecretStore {
public:
    enum class Status {
        Success,
        NotFound,   // no item under the account
        Duplicate,  // add: an item under the account exists already
        Failure,    // the store cannot be reached, is locked, or refused
    };

    struct Result {
        Status status = Status::Failure;
        std::string data;  // find: the item's text
        // Failure: the store's error code, its description and the failing step.
        int code = 0;
        std::string description;
        std::string reason;
    };

    virtual ~SecretStore() = default;

    /// The item's text. An item that exists but stays locked (the user did
    /// not unlock the keyring) is a Failure, never NotFound: a caller that
    /// creates what is missing must not replace a locked item.
    virtual Result find(const std::string& account) = 0;
    /// Removes the item; NotFound when there is none.
    virtual Result remove(const std::string& account) = 0;
    /// Creates the item; Duplicate, and nothing written, when one exists.
    virtual Result add(const std::string& account, const std::string& label, const std::string& data) = 0;
    /// Replaces the text of the existing item; NotFound when there is none.
    virtual Result update(const std::string& account, const std::string& data) = 0;
};
