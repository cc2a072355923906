#pragma once

#include <QUrl>
#include <filesystem>
#include <vector>

#include "app/services/FileManager.h"
#include "app/services/UrlOpener.h"

/// Records the URLs it was asked to open instead of starting a browser.
class RecordingOpener : public UrlOpener {
public:
    std::vector<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
};

/// Records the folders it was asked to show instead of starting a file manager.
class RecordingFileManager : public FileManager {
public:
    std::vector<std::filesystem::path> shown;
    void showFolder(const std::filesystem::path& folder) override { shown.push_back(folder); }
};
