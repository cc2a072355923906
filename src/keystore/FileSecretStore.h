#pragma once

#include <filesystem>

#include "keystore/SecretStore.h"

/// SecretStore in one file, for a session without a Secret Service (a
/// server, a container, a login over ssh): a JSON object
///   {"items": {ACCOUNT: {"label": LABEL, "data": TEXT}, ...}}
/// in a folder readable by its owner only (0700), the file itself 0600 from
/// its creation on and replaced atomically at every change. It is as safe as
/// the owner's home folder, like an ssh key: not encrypted. A file that
/// others may read, or that does not hold such an object, is a Failure,
/// never taken for an empty store. Not for two processes writing at once.
class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

    /// $XDG_DATA_HOME/quorvantis/keyring.json (~/.local/share when unset);
    /// empty when neither variable says where.
    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const { return file_; }

    Result find(const std::string& account) override;
    Result remove(const std::string& account) override;
    Result add(const std::string& account, const std::string& label, const std::string& data) override;
    Result update(const std::string& account, const std::string& data) override;

private:
    std::filesystem::path file_;
};
