/*
 * Maps the four store operations onto libsecret calls that block until the keyring answers.
 * Finding, adding and updating start with search(), which returns either a list of items or an
 * error; removing goes straight to libsecret's clear call. Pointers handed over by the C library
 * go into unique_ptr types with matching deleters, so early returns release them. Callers test the
 * error before the list, because an empty list alone means that nothing matched.
 */
#include "keystore/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <memory>

// libsecret's synchronous calls run a private main loop of their own, so they
// work from any thread without a GLib loop in the application.

namespace {

const SecretSchema* schema() {
    // Built once, on the first call, and thread-safe as a function-local static; the pointer stays
    // valid until the program ends. The braces of `s{}` zero the remaining attribute slots, which
    // ends the attribute list after "account".
    static const SecretSchema instance = [] {
        SecretSchema s{};
        s.name = "com.quorvantis.SigilVault.Secret";
        // With no flags set, the schema name takes part in the matching, so changing it would
        // leave items stored earlier unfindable.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Drops the reference on each item and then frees the list itself. A SecretItem pointer taken from
// the list is only borrowed and must not be used after its ItemList is gone.
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Takes ownership of `error`, which may be null when a call fails without giving one; code then
// stays 0 and the description empty.
SecretStore::Result failure(ErrorPtr error, const char* step) {
    SecretStore::Result result;
    result.status = SecretStore::Status::Failure;
    result.reason = step;
    if (error) {
        result.code = error->code;
        result.description = error->message != nullptr ? error->message : "";
    }
    return result;
}

SecretStore::Result withStatus(SecretStore::Status status) {
    SecretStore::Result result;
    result.status = status;
    return result;
}

// A locked item is a state and not a GError, so the description is supplied here and code stays 0.
SecretStore::Result lockedItem(const char* step) {
    SecretStore::Result result;
    result.status = SecretStore::Status::Failure;
    result.description = "The keyring that holds the item is locked.";
    result.reason = step;
    return result;
}

struct Search {
    ItemList items;
    ErrorPtr error;
};

Search search(const std::string& account, SecretSearchFlags flags) {
    Search result;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        result.error.reset(error);
        return result;
    }
    GHashTable* attributes = secret_attributes_build(schema(), "account", account.c_str(), nullptr);
    // Null stands for both "no match" and "failed"; only `error` tells them apart, which is why it
    // is kept beside the list. It is still null here, since the service was obtained.
    result.items.reset(secret_service_search_sync(service, schema(), attributes, flags, nullptr, &error));
    result.error.reset(error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    return result;
}

/// The first item of `items` that is unlocked, or null.
SecretItem* firstUnlocked(GList* items) {
    for (GList* node = items; node != nullptr; node = node->next) {
        SecretItem* item = SECRET_ITEM(node->data);
        if (!secret_item_get_locked(item)) return item;
    }
    return nullptr;
}

// The length is passed explicitly, so text with zero bytes in it is kept whole. libsecret copies
// the bytes, so `data` need not outlive the value.
ValuePtr textValue(const std::string& data) {
    return ValuePtr(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
}

}  // namespace

bool SecretServiceStore::available() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    // Owns the error before the early return, so that it is freed on either way out.
    ErrorPtr owned(error);
    if (service == nullptr) return false;
    g_object_unref(service);
    return true;
}

SecretStore::Result SecretServiceStore::find(const std::string& account) {
    // SECRET_SEARCH_ALL: locked items are returned too, so that a locked
    // keyring is told apart from a missing item.
    Search found = search(account, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                                  SECRET_SEARCH_LOAD_SECRETS));
    if (found.error) return failure(std::move(found.error), "searching the keyring");
    if (!found.items) return withStatus(Status::NotFound);
    SecretItem* item = firstUnlocked(found.items.get());
    if (item == nullptr) return lockedItem("unlocking the keyring");
    // The secret is present only because the search asked for SECRET_SEARCH_LOAD_SECRETS; without
    // that flag this would be null. The call returns a reference of its own, which ValuePtr
    // releases.
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return lockedItem("reading the item");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    Result result = withStatus(Status::Success);
    // Copies by length, before `value` is released, since `bytes` points into it.
    result.data.assign(bytes, length);
    return result;
}

SecretStore::Result SecretServiceStore::remove(const std::string& account) {
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "account", account.c_str(), nullptr);
    // The call returns FALSE both on an error and when nothing was removed, so the error has to be
    // tested before `removed` can mean NotFound.
    if (error != nullptr) return failure(ErrorPtr(error), "removing the item");
    return withStatus(removed ? Status::Success : Status::NotFound);
}

SecretStore::Result SecretServiceStore::add(const std::string& account, const std::string& label,
                                            const std::string& data) {
    // The Secret Service would keep a second item under the same account;
    // a keychain reports the duplicate instead, and so does this store.
    Search existing = search(account, SECRET_SEARCH_NONE);
    if (existing.error) return failure(std::move(existing.error), "searching the keyring");
    if (existing.items) return withStatus(Status::Duplicate);
    GError* error = nullptr;
    ValuePtr value = textValue(data);
    gboolean stored =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                          nullptr, &error, "account", account.c_str(), nullptr);
    if (error != nullptr || !stored) return failure(ErrorPtr(error), "adding the item");
    return withStatus(Status::Success);
}

SecretStore::Result SecretServiceStore::update(const std::string& account, const std::string& data) {
    // SECRET_SEARCH_LOAD_SECRETS is left out, as the old text is not needed to replace it.
    Search existing =
        search(account, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
    if (existing.error) return failure(std::move(existing.error), "searching the keyring");
    if (!existing.items) return withStatus(Status::NotFound);
    SecretItem* item = firstUnlocked(existing.items.get());
    if (item == nullptr) return lockedItem("unlocking the keyring");
    GError* error = nullptr;
    ValuePtr value = textValue(data);
    // Sets the secret on the existing item, so its label and attributes stay as they are. When
    // several items match, only the first unlocked one changes.
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, &error))
        return failure(ErrorPtr(error), "updating the item");
    return withStatus(Status::Success);
}
