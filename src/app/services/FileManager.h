#pragma once

#include <filesystem>
#include <memory>

class UrlOpener;

/// Shows a folder in the user's file manager. Tests record the calls instead.
class FileManager {
public:
    virtual ~FileManager() = default;
    /// Opens a file-manager window on `folder`. Returns at once; failures are
    /// the file manager's to show. Main thread only.
    virtual void showFolder(const std::filesystem::path& folder) = 0;
};

/// FileManager through the session bus: org.freedesktop.FileManager1's
/// ShowFolders, which every common Linux file manager offers. Without a
/// session bus, or when the call fails, the folder's file URL goes to
/// `fallback` (which opens it with the default application for folders).
class FreedesktopFileManager : public FileManager {
public:
    explicit FreedesktopFileManager(std::shared_ptr<UrlOpener> fallback);
    void showFolder(const std::filesystem::path& folder) override;

private:
    std::shared_ptr<UrlOpener> fallback_;
};
