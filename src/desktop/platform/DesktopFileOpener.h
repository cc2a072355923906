#pragma once

#include "desktop/platform/FileOpener.h"

/// FileOpener through QDesktopServices, which on Linux starts xdg-open with
/// the file's URL (or asks the desktop portal inside a sandbox).
class DesktopFileOpener : public FileOpener {
public:
    bool open(const std::filesystem::path& file) override;
};
