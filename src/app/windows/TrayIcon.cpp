/*
 * Connects the tray icon and its menu to the main window: menu actions and clicks go out as calls
 * to the window or its controller, while the sealing state, the busy flag and notifications come
 * in through the show methods. The icon starts with the Sealing image and a plain tooltip, which
 * showStatus then replaces. Nothing appears in the tray until show() finds one available.
 */
#include "app/windows/TrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/windows/Artwork.h"
#include "app/windows/MainController.h"
#include "app/windows/MainWindow.h"
#include "desktop/platform/Notifier.h"

TrayIcon::TrayIcon(MainWindow& window, std::function<bool()> available)
    : QObject(&window), window_(window), available_(std::move(available)), menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName("trayMenu");
    QAction* showWindow = menu_->addAction("Show");
    showWindow->setObjectName("trayShowAction");
    connect(showWindow, &QAction::triggered, &window_, &MainWindow::showFromTray);
    startStop_ = menu_->addAction("Start");
    startStop_->setObjectName("trayStartStopAction");
    connect(startStop_, &QAction::triggered, &window_,
            [this] { window_.controller().startStopButtonOnClick(); });
    QAction* verify = menu_->addAction("Verify Files...");
    verify->setObjectName("trayVerifyAction");
    connect(verify, &QAction::triggered, &window_, &MainWindow::chooseFilesToVerify);
    QAction* preferences = menu_->addAction("Preferences");
    preferences->setObjectName("trayPreferencesAction");
    connect(preferences, &QAction::triggered, &window_, &MainWindow::openPreferences);
    menu_->addSeparator();
    QAction* quit = menu_->addAction("Quit");
    quit->setObjectName("trayQuitAction");
    // Queued, so that quitting starts from the event loop, after the menu has finished handling
    // the click, and not from inside the menu's own signal.
    connect(quit, &QAction::triggered, &window_, &MainWindow::quit, Qt::QueuedConnection);

    icon_ = new QSystemTrayIcon(Artwork::statusIcon(SealingStatus::State::Sealing), this);
    icon_->setObjectName("trayIcon");
    icon_->setContextMenu(menu_.get());
    icon_->setToolTip("Sigil Vault");
    connect(icon_, &QSystemTrayIcon::activated, &window_, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the right click that asks for the context menu, must not toggle
        // the window.
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
        // Qt counts a minimized window as visible, so it is tested separately; a click then brings
        // it back instead of closing it.
        if (window_.isVisible() && !window_.isMinimized()) {
            window_.close();
        } else {
            window_.showFromTray();
        }
    });
}

// Defined here, where QMenu is a complete type, as the unique_ptr needs for deleting it.
TrayIcon::~TrayIcon() = default;

void TrayIcon::show() {
    if (isAvailable()) icon_->show();
}

void TrayIcon::showStatus(const SealingStatus& status, int64_t now) {
    // A new icon only when the state changes: trays redraw on every set.
    if (shownState_ != status.state()) {
        shownState_ = status.state();
        icon_->setIcon(Artwork::statusIcon(status.state()));
    }
    std::string tip = "Sigil Vault\n" + status.headline(now) + "\n" + status.lastSealLine(now);
    if (!status.passedOverSummary().empty()) tip += "\n" + status.passedOverSummary();
    icon_->setToolTip(QString::fromStdString(tip));
}

// Changes only the label; the action calls the same controller method in both states.
void TrayIcon::showBusy(bool busy) { startStop_->setText(busy ? "Stop" : "Start"); }

void TrayIcon::showMessage(const Notification& notification) {
    if (!isAvailable() || !icon_->isVisible()) return;
    icon_->showMessage(
        QString::fromStdString(notification.summary), QString::fromStdString(notification.body),
        notification.urgency == Notification::Urgency::Critical ? QSystemTrayIcon::Warning
                                                                : QSystemTrayIcon::Information);
}
