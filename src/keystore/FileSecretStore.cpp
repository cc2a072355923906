/*
 * Keeps the secret items in a JSON file that is read afresh on every call and, for a change,
 * written back whole; no items are cached between calls. Each operation gets the object of items
 * from readItems and looks the account up in it, and those that change something pass the altered
 * object to writeItems. A ProcessingException thrown on the way becomes a Failure result that
 * carries its message and the step that failed. A missing or duplicate account is answered before
 * anything is written.
 */
#include "keystore/FileSecretStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/JsonNesting.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "core/XdgDirectories.h"
#include "signing/KeyFile.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

SecretStore::Result withStatus(SecretStore::Status status) {
    SecretStore::Result result;
    result.status = status;
    return result;
}

SecretStore::Result failure(const std::string& description, const char* step) {
    SecretStore::Result result;
    result.status = SecretStore::Status::Failure;
    result.description = description;
    result.reason = step;
    return result;
}

// The items of the file; an absent file holds none. Throws
// ProcessingException (a sentence) for anything that cannot be used.
json readItems(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        // ENOENT alone counts as an empty store, so that the first add can create the file. Any
        // other error throws: an existing store that cannot be examined would otherwise look
        // empty, and the next add would replace it.
        if (errno == ENOENT) return json::object();
        throw ProcessingException("The key file " + file.string() +
                                  " cannot be examined: " + std::strerror(errno) + ".");
    }
    // The mask 077 covers all rights of group and others: 0600 & 077 is 0 and passes, while 0640 &
    // 077 is 040 and is refused.
    if ((status.st_mode & 077) != 0)
        throw ProcessingException("The key file " + file.string() +
                                  " may be read by others; make it yours alone (chmod 600).");
    const std::string text = Util::readFileAsText(file);
    JsonNesting::require(text, "The key file " + file.string());
    // With exceptions switched off, malformed text gives a discarded value, which is not an
    // object, so the next test rejects it along with the wrong shapes.
    const json contents = json::parse(text, nullptr, false);
    if (!contents.is_object() || !contents.contains("items") || !contents["items"].is_object())
        throw ProcessingException("The key file " + file.string() + " is not a key store of this program.");
    // Checking every item here lets find() take "data" as a string without a type error. One
    // damaged item therefore blocks the whole store, whichever account is asked for.
    for (const auto& [account, item] : contents["items"].items())
        if (!item.is_object() || !item.contains("data") || !item["data"].is_string())
            throw ProcessingException("The key file " + file.string() + " holds a damaged item.");
    return contents["items"];
}

// Replaces the whole file, so `items` must be the full object from readItems with the change
// applied; accounts left out are lost. The parent folder is set to 0700 at each write, even one
// that existed before.
void writeItems(const fs::path& file, const json& items) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    // The folder too is the owner's alone: no one else learns what it holds.
    fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace, error);
    const std::string text = json{{"items", items}}.dump(2) + "\n";
    KeyFile::write(file, std::vector<uint8_t>(text.begin(), text.end()), KeyFile::Secrecy::Private);
}

}  // namespace

fs::path FileSecretStore::defaultFile() {
    const std::optional<fs::path> data = XdgDirectories::dataHome();
    return data ? *data / "quorvantis" / "keyring.json" : fs::path();
}

SecretStore::Result FileSecretStore::find(const std::string& account) {
    try {
        const json items = readItems(file_);
        // The test must come first: operator[] on a const json object is undefined for a key that
        // is absent.
        if (!items.contains(account)) return withStatus(Status::NotFound);
        Result result = withStatus(Status::Success);
        result.data = items[account]["data"].get<std::string>();
        return result;
    } catch (const ProcessingException& error) {
        return failure(error.what(), "reading the key file");
    }
}

SecretStore::Result FileSecretStore::remove(const std::string& account) {
    try {
        json items = readItems(file_);
        if (!items.contains(account)) return withStatus(Status::NotFound);
        items.erase(account);
        writeItems(file_, items);
        return withStatus(Status::Success);
    } catch (const ProcessingException& error) {
        return failure(error.what(), "removing the item");
    }
}

SecretStore::Result FileSecretStore::add(const std::string& account, const std::string& label,
                                         const std::string& data) {
    try {
        json items = readItems(file_);
        if (items.contains(account)) return withStatus(Status::Duplicate);
        items[account] = {{"label", label}, {"data", data}};
        writeItems(file_, items);
        return withStatus(Status::Success);
    } catch (const ProcessingException& error) {
        return failure(error.what(), "adding the item");
    }
}

SecretStore::Result FileSecretStore::update(const std::string& account, const std::string& data) {
    try {
        json items = readItems(file_);
        if (!items.contains(account)) return withStatus(Status::NotFound);
        // Only "data" is assigned, so the label given to add() stays. Without the test above,
        // operator[] would create an item without a label for an unknown account.
        items[account]["data"] = data;
        writeItems(file_, items);
        return withStatus(Status::Success);
    } catch (const ProcessingException& error) {
        return failure(error.what(), "updating the item");
    }
}
