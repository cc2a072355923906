/*
 * Hands the URL to Qt's desktop services and returns their answer.
 */
#include "app/services/UrlOpener.h"

#include <QDesktopServices>
#include <QUrl>

bool DesktopServicesOpener::open(const QUrl& url) { return QDesktopServices::openUrl(url); }
