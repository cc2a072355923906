/*
 * Asks Qt for the Downloads location and returns the first one as a path, or nullopt when Qt names
 * none.
 */
#include "desktop/platform/DownloadsDirectory.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>

std::optional<std::filesystem::path> userDownloadsDirectory() {
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    if (locations.isEmpty() || locations.first().isEmpty()) return std::nullopt;
    return std::filesystem::path(QFile::encodeName(locations.first()).toStdString());
}
