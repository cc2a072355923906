#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "desktop/SealingStatus.h"

class MainWindow;
class QAction;
class QMenu;
class QSystemTrayIcon;
struct Notification;

/// The application in the desktop's tray (the StatusNotifierItem where the
/// desktop offers one, XEmbed otherwise): an icon that shows the sealing
/// state, its headline as tooltip, and a menu with Show, Start/Stop,
/// Verify Files..., Preferences and Quit. A click shows or hides the window.
///
/// Main thread. Owned by the main window; the menu's actions call the
/// window and its controller.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    /// `available` tells whether the desktop has a tray at all; checked at
    /// every question, since a tray host may come or go.
    TrayIcon(MainWindow& window, std::function<bool()> available);
    ~TrayIcon() override;

    bool isAvailable() const { return available_(); }
    /// Puts the icon into the tray, when there is one.
    void show();
    /// The state's icon and the headline as its tooltip.
    void showStatus(const SealingStatus& status, int64_t now);
    /// Start or Stop, as the window's button.
    void showBusy(bool busy);
    /// A notification as the tray's own message, for desktops without a
    /// notification server.
    void showMessage(const Notification& notification);

    QMenu& menu() { return *menu_; }
    QSystemTrayIcon& icon() { return *icon_; }

private:
    MainWindow& window_;
    std::function<bool()> available_;
    std::unique_ptr<QMenu> menu_;  // QSystemTrayIcon does not own its menu
    QSystemTrayIcon* icon_ = nullptr;
    QAction* startStop_ = nullptr;
    std::optional<SealingStatus::State> shownState_;
};
