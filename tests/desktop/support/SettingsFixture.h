#pragma once

#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "FakeWatcher.h"
#include "desktop/Settings.h"
#include "desktop/platform/QSettingsStore.h"
#include "support/EnvironmentVariable.h"
#include "support/TestSupport.h"
#include "support/desktop/MemorySecretStore.h"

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
    /// The preferences file where the application keeps it.
    std::filesystem::path file() const { return *QSettingsStore::defaultFile(); }
    std::filesystem::path scratch() const { return home_.path(); }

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
    testsupport::ScratchDir home_;
    testsupport::EnvironmentVariable configHome_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
};
