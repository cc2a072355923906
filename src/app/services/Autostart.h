#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/// The XDG autostart entry that starts the application at login:
/// $XDG_CONFIG_HOME/autostart/<application id>.desktop, run by every
/// desktop that follows the XDG autostart convention. The entry starts the
/// program with the option that keeps its window minimised.
///
/// Only an entry whose Exec starts this very executable counts as ours: a
/// file of the same name written by the user or another program is never
/// replaced or removed.
class Autostart {
public:
    /// `executable` is the absolute path of the running program, `arguments`
    /// what the entry passes to it.
    Autostart(std::filesystem::path entryFile, std::filesystem::path executable,
              std::vector<std::string> arguments, std::string displayName);

    /// $XDG_CONFIG_HOME/autostart/<applicationId>.desktop; nullopt when
    /// there is no configuration home.
    static std::optional<std::filesystem::path> entryFileFor(const std::string& applicationId);

    /// On: writes the entry (atomically) unless a foreign one is there. Off:
    /// removes the entry when it is ours. Throws ProcessingException when
    /// the file cannot be written or removed.
    void set(bool on);
    /// Whether the entry exists and is ours.
    bool isOurs() const;

    const std::filesystem::path& entryFile() const { return entryFile_; }
    /// The entry's text as set(true) writes it.
    std::string entryText() const;

    /// The program that the Exec key of the [Desktop Entry] group starts
    /// (its first word, unquoted and unescaped); nullopt without one.
    static std::optional<std::string> programOf(const std::string& entryText);
    /// `words` as an Exec value: quoted where the desktop-entry rules ask,
    /// "%" doubled, escaped as a string value.
    static std::string execValue(const std::vector<std::string>& words);

private:
    std::filesystem::path entryFile_;
    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    std::string displayName_;
};
