/*
 * Asks the file manager on the session bus to show a folder, and opens the folder's URL through
 * the fallback when the bus is not connected or the call returns an error. The reply arrives later
 * through the event loop, in a watcher that deletes itself.
 */
#include "app/services/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QUrl>

#include "app/services/UrlOpener.h"

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";

}  // namespace

FreedesktopFileManager::FreedesktopFileManager(std::shared_ptr<UrlOpener> fallback)
    : fallback_(std::move(fallback)) {}

void FreedesktopFileManager::showFolder(const std::filesystem::path& folder) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback_->open(url);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "ShowFolders");
    // ShowFolders takes a list of URIs and a startup id, left empty here. The full encoding turns
    // a space into %20.
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous: starting a file manager through D-Bus activation can
    // take seconds, and the window must not freeze meanwhile.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The callback holds its own share of the fallback instead of this object, which may be gone
    // when the reply arrives.
    std::shared_ptr<UrlOpener> fallback = fallback_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, fallback, url] {
        if (watcher->isError()) fallback->open(url);
        watcher->deleteLater();
    });
}
