#include "desktop/platform/DesktopFileOpener.h"

#include <QDesktopServices>
#include <QFile>
#include <QUrl>

bool DesktopFileOpener::open(const std::filesystem::path& file) {
    // decodeName keeps file names that are not UTF-8 intact.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(file.c_str())));
}
