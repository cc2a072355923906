/*
 * Shows notifications through the desktop's notification server on the session bus, and passes
 * them to the fallback when no server is available or the call fails. notify() sends the call
 * without waiting; the reply handler stores the id the server gave under the notification's topic.
 * The next notification of that topic sends this id along, so that it replaces the earlier one
 * instead of adding another.
 */
#include "desktop/platform/FreedesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The server's default display time.
constexpr int kServerDefaultTimeout = -1;
constexpr unsigned char kUrgencyNormal = 1;
constexpr unsigned char kUrgencyCritical = 2;

bool serverAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected() || bus.interface() == nullptr) return false;
    // Registered, or startable on demand by the bus.
    return bus.interface()->isServiceRegistered(kService) ||
           bus.interface()->activatableServiceNames().value().contains(kService);
}

}  // namespace

FreedesktopNotifier::FreedesktopNotifier(std::string applicationName, Fallback fallback)
    : applicationName_(std::move(applicationName)), fallback_(std::move(fallback)) {}

void FreedesktopNotifier::notify(const Notification& notification) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!serverAvailable(bus)) {
        // Without a fallback the notification is dropped silently.
        if (fallback_) fallback_(notification);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
    QVariantMap hints;
    // The notification specification wants this hint as a byte; a plain int would travel as
    // another D-Bus type.
    hints.insert("urgency", QVariant::fromValue<uchar>(notification.urgency == Notification::Urgency::Critical
                                                           ? kUrgencyCritical
                                                           : kUrgencyNormal));
    hints.insert("desktop-entry", QString("com.quorvantis.SigilVault"));
    const auto earlier = lastIdByTopic_->find(notification.topic);
    // Zero asks the server for a new notification; server ids are never zero.
    const unsigned replaces = earlier != lastIdByTopic_->end() ? earlier->second : 0;
    call << QString::fromStdString(applicationName_) << replaces << QString("com.quorvantis.SigilVault")
         << QString::fromStdString(notification.summary) << QString::fromStdString(notification.body)
         << QStringList() << hints << kServerDefaultTimeout;
    // Asynchronous: a slow server never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The reply may come after this object is gone: it keeps what it needs.
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher,
        [ids = lastIdByTopic_, fallback = fallback_, notification](QDBusPendingCallWatcher* finished) {
            // Invalid for an error reply and also for one that does not carry an unsigned id.
            QDBusPendingReply<unsigned> reply = *finished;
            if (reply.isValid()) {
                (*ids)[notification.topic] = reply.value();
            } else if (fallback) {
                fallback(notification);
            }
            // The watcher has no parent to delete it, and it is still emitting its signal here, so
            // deletion waits for the event loop.
            finished->deleteLater();
        });
}
