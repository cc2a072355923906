#pragma once

#include <optional>
#include <string>

/// The per-user preferences file behind Settings: text values under keys.
/// Types are the business of Settings (see PreferenceValues.h); a value the
/// store cannot hand over as plain text (a list, binary data) reads as absent.
/// Not thread-safe: Settings serialises every call.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    /// Writes pending changes and picks up changes made by others. False when
    /// the store cannot be read or written; callers then treat it as missing.
    virtual bool sync() = 0;

    virtual std::optional<std::string> read(const std::string& key) const = 0;
    /// Takes effect in memory at once and reaches the disk with sync().
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};
