#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "desktop/platform/Notifier.h"

/// Notifications through the desktop's notification server
/// (org.freedesktop.Notifications on the session bus: dunst, GNOME Shell,
/// Plasma, ...). Where the bus has none, `fallback` gets the notification
/// (the tray icon's balloon, say); without a fallback it is dropped.
class FreedesktopNotifier : public Notifier {
public:
    using Fallback = std::function<void(const Notification&)>;

    /// `applicationName` is the name the server shows as the sender.
    explicit FreedesktopNotifier(std::string applicationName, Fallback fallback = {});

    void setFallback(Fallback fallback) { fallback_ = std::move(fallback); }
    void notify(const Notification& notification) override;

private:
    std::string applicationName_;
    Fallback fallback_;
    // The server's id of the last notification of each topic, which the
    // next one of that topic replaces.
    std::shared_ptr<std::map<std::string, unsigned>> lastIdByTopic_ =
        std::make_shared<std::map<std::string, unsigned>>();
};
