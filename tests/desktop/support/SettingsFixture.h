#pragma once

#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "FakeWatcher.h"
#include "MemorySecretStore.h"
#include "desktop/Settings.h"
#include "desktop/platform/QSettingsStore.h"

/// A QSettingsStore that counts its flushes, to tell saves apart.
class CountingStore : public QSettingsStore {
public:
    CountingStore(const std::filesystem::path& file, int& syncs) : QSettingsStore(file), syncs_(syncs) {}
    bool sync() override {
        ++syncs_;
        return QSettingsStore::sync();
    }

private:
    int& syncs_;
};

/// A temporary XDG_CONFIG_HOME with the real preferences file in it, an
/// in-memory keyring and a recording watcher. Each test builds Settings
/// anew with open(), as a new start of the application would.
class SettingsFixture {
public:
    SettingsFixture() {
        configHome_ = std::filesystem::path(home_.path().toStdString()) / "config";
        ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    }

    /// The preferences file where the application keeps it.
    std::filesystem::path file() const { return QSettingsStore::defaultFile(); }
    std::filesystem::path scratch() const { return std::filesystem::path(home_.path().toStdString()); }

    std::unique_ptr<Settings> open() {
        return std::make_unique<Settings>(std::make_unique<CountingStore>(file(), syncs), secrets,
                                          std::make_unique<FakeWatcher>(watch));
    }

    /// Replaces the preferences file with `text` (the [General] group).
    void writeFile(const std::string& text) const {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
    std::string fileText() const {
        std::ifstream in(file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    MemorySecretStore secrets;
    FakeWatcher::Log watch;
    int syncs = 0;

private:
    QTemporaryDir home_;
    std::filesystem::path configHome_;
};
