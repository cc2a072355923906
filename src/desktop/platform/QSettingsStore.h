#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "desktop/platform/PreferencesStore.h"

class QSettings;

/// Preferences in an INI file through QSettings, which replaces the file
/// atomically and locks it against other writers.
class QSettingsStore : public PreferencesStore {
public:
    /// The file need not exist yet; it and its folder are created on the
    /// first sync() after a write.
    explicit QSettingsStore(const std::filesystem::path& file);
    ~QSettingsStore() override;

    /// The application's preferences file,
    /// $XDG_CONFIG_HOME/quorvantis/sigilvault.ini; nullopt without a home.
    static std::optional<std::filesystem::path> defaultFile();

    /// False when QSettings reports an access or format error: a malformed
    /// file is never overwritten.
    bool sync() override;
    std::optional<std::string> read(const std::string& key) const override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    std::unique_ptr<QSettings> settings_;
};
