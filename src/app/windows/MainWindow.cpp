/*
 * Builds the main window in code and keeps it in step with the sealing work. Clicks and menu
 * actions go out to the controller or the delegate, and results come back through the show and set
 * methods, which only write into widgets and the tray icon. The constructor makes the widgets, the
 * controller, the menu and the tray in that order, and the first start-up phase runs last; the
 * second phase is posted whenever the window is shown. What the user may press follows from two
 * pieces of state, the count of active operations and the update check flag. Closing hides the
 * window while a tray is available and otherwise ends the application.
 */
#include "app/windows/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/AppDelegate.h"
#include "app/windows/Artwork.h"
#include "app/windows/Choosers.h"
#include "app/windows/ClickableImage.h"
#include "app/windows/DropTargetView.h"
#include "app/windows/EntryListDialog.h"
#include "app/windows/HelpDialog.h"
#include "app/windows/MainController.h"
#include "app/windows/PreferencesWindow.h"
#include "app/windows/Spinner.h"
#include "app/windows/TrayIcon.h"
#include "app/windows/VerificationResultWindow.h"
#include "desktop/DesktopUI.h"
#include "desktop/Settings.h"
#include "desktop/platform/FreedesktopNotifier.h"
#include "desktop/platform/Notifier.h"

namespace {

constexpr int kLogoSize = 56;
constexpr int kStampSize = 28;

// The dash stands until the first real text arrives, so "nothing counted yet" does not look like a
// count of zero. The text can be selected with the mouse for copying.
QLabel* counterLabel(const char* name) {
    auto* label = new QLabel("-");
    label->setObjectName(name);
    label->setMinimumWidth(60);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

constexpr int kStatusBadgeSize = 14;

// Starts hidden and without text: showSealingStatus fills the button in and shows it only when
// there are entries to list.
QPushButton* listButton(const char* name) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setVisible(false);
    return button;
}

// Takes its colour from a palette role instead of a fixed value, so captions stay muted but
// readable in light and dark themes.
QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

// The order matters. The menu and the button connections need controller_ as their receiver, so it
// is made before them, and the controller is made after the widgets it will write to.
MainWindow::MainWindow(AppDelegate& app, QWidget* parent) : QMainWindow(parent), app_(app) {
    setObjectName("mainWindow");
    setCentralWidget(buildControls());
    controller_ = std::make_unique<MainController>(*this, app_);
    buildMenu();
    // The application ends by Quit (or by closing the window without a
    // tray), never because its last visible window closed.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The facility may be an empty function, and calling an empty std::function throws. The
    // substitute answers that there is no tray.
    const std::function<bool()> trayAvailable = app_.facilities().trayAvailable;
    tray_ = new TrayIcon(
        *this, trayAvailable ? trayAvailable : [] { return false; });
    // Without a notification server, the tray's own messages.
    if (auto* notifier = dynamic_cast<FreedesktopNotifier*>(app_.facilities().platform.notifier.get())) {
        // The notifier is held by the platform facilities, not by this window, so its callback
        // must not count on the tray icon being there. The QPointer turns null when the icon is
        // destroyed, and the message is then dropped.
        notifier->setFallback([tray = QPointer<TrayIcon>(tray_)](const Notification& notification) {
            if (tray) tray->showMessage(notification);
        });
    }
    tray_->show();

    connect(selectDirectoryButton_, &QPushButton::clicked, controller_.get(),
            &MainController::selectDirectoryButtonOnClick);
    connect(openDirectoryButton_, &QPushButton::clicked, controller_.get(),
            &MainController::openDirectoryButtonOnClick);
    connect(startStopButton_, &QPushButton::clicked, controller_.get(),
            &MainController::startStopButtonOnClick);
    // Uses clicked, which Qt emits for the user's action but not for setChecked(). The controller
    // can therefore set the box through setVerifyOnlyChecked without being called back by its own
    // change.
    connect(verifyOnlyCheckbox_, &QCheckBox::clicked, controller_.get(),
            &MainController::verifyOnlyCheckboxOnChange);
    // The lines are read at the moment of the click, so the dialog gets the list from the latest
    // status. It is shown without blocking, and as a child of the window it is destroyed with it
    // at the latest.
    connect(passedOverButton_, &QPushButton::clicked, this, [this] {
        (new EntryListDialog("The last scan passed over these files; the rest of the folder is sealed.",
                             passedOverLines_, this))
            ->show();
    });
    connect(orphanSealsButton_, &QPushButton::clicked, this, [this] {
        (new EntryListDialog("These seals remain from files that are gone. Archive Seals or Discard Seals "
                             "in the File menu clears this list.",
                             orphanLines_, this))
            ->show();
    });

    // Comes last because it hands this window to the delegate and shows the display name: from
    // here on the show methods can be called, and they use the labels and tray_ without checking
    // for null.
    controller_->setupPhase1();
}

// The body of a destructor runs before the members are destroyed, so the controller and the
// widgets still exist while the work is being shut down.
MainWindow::~MainWindow() { shutdown(); }

void MainWindow::shutdown() {
    // An explicit call may be followed by the one from the destructor. The flag is set before the
    // work starts, so a call that comes in during the shutdown returns at once too.
    if (shutDown_) return;
    shutDown_ = true;
    // The controller goes first: it lets no further scan start, so the delegate is not given new
    // ones while it shuts down.
    controller_->close();
    app_.shutdown();
}

// Returns the drop target as the root of all controls. The widgets are created without a parent
// and get one when the layouts are installed on the drop target; setCentralWidget then takes over
// the whole tree. The member pointers are for access only and must not be deleted.
QWidget* MainWindow::buildControls() {
    auto* drop =
        new DropTargetView([this](const std::vector<std::string>& paths) { app_.launchVerifyFiles(paths); });
    drop->setObjectName("dropTarget");

    auto* logo = new ClickableImage(*app_.facilities().opener, QUrl(QV_MAKER_URL));
    logo->setObjectName("makerLogo");
    logo->setPixmap(Artwork::seal(kLogoSize));
    appNameText_ = new QLabel;
    appNameText_->setObjectName("appNameText");
    QFont nameFont = appNameText_->font();
    // Relative to the desktop's font, so it follows the user's setting: a default of 10 pt gives
    // 16 pt.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    nameFont.setBold(true);
    appNameText_->setFont(nameFont);
    auto* header = new QHBoxLayout;
    header->addWidget(logo);
    header->addWidget(appNameText_, 1);

    directoryText_ = new QLabel;
    directoryText_->setObjectName("directoryText");
    directoryText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    directoryText_->setWordWrap(true);
    selectDirectoryButton_ = new QPushButton("Choose Folder…");
    selectDirectoryButton_->setObjectName("selectDirectoryButton");
    openDirectoryButton_ = new QPushButton("Show in File Manager");
    openDirectoryButton_->setObjectName("openDirectoryButton");
    auto* directoryRow = new QHBoxLayout;
    directoryRow->addWidget(caption("Sealed folder:"));
    directoryRow->addWidget(directoryText_, 1);
    directoryRow->addWidget(selectDirectoryButton_);
    directoryRow->addWidget(openDirectoryButton_);

    startStopButton_ = new QPushButton("Start");
    startStopButton_->setObjectName("startStopButton");
    startStopButton_->setMinimumWidth(90);
    verifyOnlyCheckbox_ = new QCheckBox("Verify only (register nothing, change nothing)");
    verifyOnlyCheckbox_->setObjectName("verifyOnlyCheckbox");
    spinner_ = new Spinner;
    spinner_->setObjectName("spinner");
    stampIcon_ = new QLabel;
    stampIcon_->setObjectName("stampIcon");
    stampIcon_->setPixmap(Artwork::stamp(kStampSize));
    auto* opacity = new QGraphicsOpacityEffect(stampIcon_);
    opacity->setOpacity(0.5);
    stampIcon_->setGraphicsEffect(opacity);
    // The hidden stamp keeps its space in the row, so the checkbox to its right does not jump
    // sideways when the stamp comes and goes.
    QSizePolicy keepPlace = stampIcon_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    stampIcon_->setSizePolicy(keepPlace);
    stampIcon_->setVisible(false);
    auto* controlRow = new QHBoxLayout;
    controlRow->addWidget(startStopButton_);
    controlRow->addWidget(spinner_);
    controlRow->addWidget(stampIcon_);
    controlRow->addWidget(verifyOnlyCheckbox_, 1);

    scanProgress_ = new QProgressBar;
    scanProgress_->setObjectName("scanProgress");
    scanProgress_->setTextVisible(false);
    // Same for the progress bar: the status text and the counters below it stay where they are
    // between scans.
    QSizePolicy barPlace = scanProgress_->sizePolicy();
    barPlace.setRetainSizeWhenHidden(true);
    scanProgress_->setSizePolicy(barPlace);
    statusText_ = new QLabel;
    statusText_->setObjectName("statusText");

    sealingStatusIcon_ = new QLabel;
    sealingStatusIcon_->setObjectName("sealingStatusIcon");
    sealingStatusText_ = new QLabel;
    sealingStatusText_->setObjectName("sealingStatusText");
    sealingStatusText_->setWordWrap(true);
    sealingStatusText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont headlineFont = sealingStatusText_->font();
    headlineFont.setBold(true);
    sealingStatusText_->setFont(headlineFont);
    lastSealText_ = new QLabel;
    lastSealText_->setObjectName("lastSealText");
    passedOverButton_ = listButton("passedOverButton");
    orphanSealsButton_ = listButton("orphanSealsButton");
    keyReminderText_ = new QLabel;
    keyReminderText_->setObjectName("keyReminderText");
    keyReminderText_->setWordWrap(true);
    // Unlike the stamp and the progress bar, the reminder gives up its space while hidden, so no
    // gap is left when there is nothing to remind of.
    keyReminderText_->setVisible(false);
    auto* headline = new QHBoxLayout;
    headline->addWidget(sealingStatusIcon_, 0, Qt::AlignTop);
    headline->addWidget(sealingStatusText_, 1);
    auto* details = new QHBoxLayout;
    details->addWidget(lastSealText_);
    details->addWidget(passedOverButton_);
    details->addWidget(orphanSealsButton_);
    details->addStretch(1);

    numFiles_ = counterLabel("numFiles");
    sealedFiles_ = counterLabel("sealedFiles");
    filesToRegister_ = counterLabel("filesToRegister");
    pendingSeals_ = counterLabel("pendingSeals");
    diskReadText_ = counterLabel("diskReadText");
    diskWriteText_ = counterLabel("diskWriteText");
    auto* counters = new QGridLayout;
    counters->addWidget(caption("Files:"), 0, 0);
    counters->addWidget(numFiles_, 0, 1);
    counters->addWidget(caption("Sealed:"), 0, 2);
    counters->addWidget(sealedFiles_, 0, 3);
    counters->addWidget(caption("To register:"), 1, 0);
    counters->addWidget(filesToRegister_, 1, 1);
    counters->addWidget(caption("Pending seals:"), 1, 2);
    counters->addWidget(pendingSeals_, 1, 3);
    counters->addWidget(caption("Disk read:"), 2, 0);
    counters->addWidget(diskReadText_, 2, 1);
    counters->addWidget(caption("Disk written:"), 2, 2);
    counters->addWidget(diskWriteText_, 2, 3);
    // The two value columns share the spare width equally, and the caption columns stay as narrow
    // as their texts.
    counters->setColumnStretch(1, 1);
    counters->setColumnStretch(3, 1);

    auto* dropHint = new QLabel("Drop files here to verify them.");
    dropHint->setAlignment(Qt::AlignCenter);
    dropHint->setForegroundRole(QPalette::PlaceholderText);

    auto* layout = new QVBoxLayout(drop);
    // The window grows with its status lines instead of squeezing them.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    drop->setMinimumWidth(560);
    // Room for the drop frame around the controls.
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addLayout(header);
    layout->addLayout(directoryRow);
    layout->addLayout(controlRow);
    layout->addLayout(headline);
    layout->addLayout(details);
    layout->addWidget(keyReminderText_);
    layout->addWidget(scanProgress_);
    layout->addWidget(statusText_);
    layout->addLayout(counters);
    // Takes up extra height, which keeps the controls together at the top and the drop hint at the
    // bottom edge.
    layout->addStretch(1);
    layout->addWidget(dropHint);
    return drop;
}

// Needs controller_ to exist already, since the seal commands connect to it. They go through the
// controller and not straight to the delegate, because the controller also holds back rescans and
// reports that sealing is paused.
void MainWindow::buildMenu() {
    QMenu* file = menuBar()->addMenu("&File");
    QAction* archive = file->addAction("Archive Seals");
    archive->setObjectName("archiveSealsAction");
    connect(archive, &QAction::triggered, controller_.get(), &MainController::archiveSeals);
    QAction* discard = file->addAction("Discard Seals");
    discard->setObjectName("discardSealsAction");
    connect(discard, &QAction::triggered, controller_.get(), &MainController::discardSeals);
    file->addSeparator();
    QAction* verify = file->addAction("Verify Files...");
    verify->setObjectName("verifyFilesAction");
    connect(verify, &QAction::triggered, this, &MainWindow::chooseFilesToVerify);
    file->addSeparator();
    QAction* preferences = file->addAction("Preferences");
    preferences->setObjectName("preferencesAction");
    preferences->setShortcut(QKeySequence::Preferences);
    connect(preferences, &QAction::triggered, this, &MainWindow::openPreferences);
    file->addSeparator();
    QAction* closeWindow = file->addAction("Close Window");
    closeWindow->setObjectName("closeWindowAction");
    closeWindow->setShortcut(QKeySequence::Close);
    // Goes through closeEvent like the window's own close button, so it hides to the tray when
    // there is one. Quit below is the way to end the application in either case.
    connect(closeWindow, &QAction::triggered, this, &QWidget::close);
    QAction* quit = file->addAction("Quit");
    quit->setObjectName("quitAction");
    quit->setShortcut(QKeySequence::Quit);
    // Queued, so the menu has finished handling the click before quitting begins.
    connect(quit, &QAction::triggered, this, &MainWindow::quit, Qt::QueuedConnection);

    QMenu* help = menuBar()->addMenu("&Help");
    QAction* showHelp = help->addAction("Help");
    showHelp->setShortcut(QKeySequence::HelpContents);
    connect(showHelp, &QAction::triggered, this, &MainWindow::openHelp);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A restore from minimised is no new appearance of the window. Posted:
    // the window paints first, then the start-up may ask its questions.
    if (event->spontaneous()) return;
    // Started minimised (at login) with a tray: in the tray only.
    if (!appeared_ && isMinimized() && staysInTray()) QTimer::singleShot(0, this, &QWidget::hide);
    // Set after the test above, so only the first appearance can be sent to the tray; a window the
    // user asks for later stays visible. The start-up below is posted even when the window is
    // hidden again.
    appeared_ = true;
    // Runs for each showing by the program, so coming back from the tray calls the second phase
    // again, not just the first start.
    QTimer::singleShot(0, this, [this] {
        setWindowTitle(QString::fromStdString(app_.appDisplayName()));
        controller_->setupPhase2();
    });
}

// False once quitting has begun. A close event that arrives during the quit must be accepted:
// ignoring it would merely hide the window, and can make Qt abandon the quit.
bool MainWindow::staysInTray() const { return !quitting_ && tray_->isAvailable(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // Stops the running scan and the waiting ones whichever way the close goes. The watch stays
    // on, so a window hidden in the tray still gets later changes sealed.
    controller_->stopScanning();
    if (staysInTray()) {
        event->ignore();
        hide();
        // Reading or writing the settings can fail, and an exception must not leave an event
        // handler. The return inside leaves only this lambda.
        app_.ui().handleExceptionFor([this] {
            Settings& settings = app_.ui().settings();
            if (settings.trayNoticeShown()) return;
            // Recorded before notifying, so a notification that fails is not tried again at every
            // close.
            settings.setTrayNoticeShown();
            Notification notice;
            notice.topic = "tray";
            notice.summary = "Sigil Vault keeps running in the tray";
            notice.body =
                "Changes in the sealed folder are still sealed. The tray icon shows whether everything is "
                "sealed; Quit in its menu ends Sigil Vault.";
            app_.ui().notify(notice);
        });
        return;
    }
    QMainWindow::closeEvent(event);
    // The application is this window: an open verification view does not
    // keep it running.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void MainWindow::quit() {
    // Must be set before the quit is posted, because staysInTray() reads it when the window is
    // asked to close.
    quitting_ = true;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void MainWindow::showFromTray() {
    // show() alone would leave a minimised window minimised, so that case needs showNormal().
    // Raising and activating then bring a window that was merely covered to the front.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void MainWindow::chooseFilesToVerify() {
    // A hidden window is not used as the parent, so the chooser does not depend on a window the
    // user cannot see. An empty result means that nothing was chosen, and nothing is launched.
    std::vector<std::filesystem::path> files =
        Choosers::chooseFiles(isVisible() ? this : nullptr, "Verify Files");
    if (files.empty()) return;
    std::vector<std::string> paths;
    for (const std::filesystem::path& file : files) paths.push_back(file.string());
    app_.launchVerifyFiles(paths);
}

void MainWindow::showSealingStatus(const SealingStatus& status) {
    // Read once, so the headline, the last seal line and the tray all speak of the same moment.
    const int64_t now = app_.ui().platform().clock();
    sealingStatusIcon_->setPixmap(Artwork::statusBadge(status.state(), kStatusBadgeSize));
    sealingStatusText_->setText(QString::fromStdString(status.headline(now)));
    lastSealText_->setText(QString::fromStdString(status.lastSealLine(now)));
    // Kept as members because the list dialogs are built only on a click, when the status object
    // may be gone. An empty list hides its button, so an empty dialog cannot be opened from it.
    passedOverLines_ = status.passedOverLines();
    passedOverButton_->setText(QString::fromStdString(status.passedOverSummary() + "…"));
    passedOverButton_->setVisible(!passedOverLines_.empty());
    orphanLines_.clear();
    for (const std::filesystem::path& seal : status.orphanSeals()) orphanLines_.push_back(seal.string());
    orphanSealsButton_->setText(QString::fromStdString(status.orphanSummary() + "…"));
    orphanSealsButton_->setVisible(!orphanLines_.empty());
    keyReminderText_->setText(QString::fromStdString(status.keyReminder()));
    keyReminderText_->setVisible(!status.keyReminder().empty());
    tray_->showStatus(status, now);
}

// The parts of a request are handled independently, so one request can open files, show the
// preferences and export keys. With the window hidden, a request that holds only files goes to
// openFiles without bringing the window up.
void MainWindow::handleRequest(const AppRequest& request) {
    // A plain start asks for the window; a request alone opens its own
    // view and leaves a window in the tray where it is.
    if (request == AppRequest{} || isVisible()) showFromTray();
    if (!request.files.empty()) app_.openFiles(request.files);
    if (request.showPreferences) openPreferences();
    if (request.exportKeysTo) PreferencesWindow::exportKeyPair(app_, *request.exportKeysTo);
}

// Each call opens a view of its own, so several results can stand side by side. As children of
// this window they do not outlive it.
void MainWindow::openVerificationResult(const std::vector<std::string>& paths) {
    auto* view = new VerificationResultWindow(app_, paths, this);
    view->show();
}

void MainWindow::openPreferences() {
    // The parent relation serves as the record of an existing preferences window: it is created
    // below with this window as its parent, which is what lets findChild find it. Without that
    // parent, each request would open another one.
    auto* existing = findChild<PreferencesWindow*>();
    if (existing != nullptr) {
        existing->raise();
        existing->activateWindow();
        return;
    }
    auto* preferences = new PreferencesWindow(app_, this);
    preferences->show();
}

void MainWindow::openHelp() {
    // Runs modally in its own event loop, so the dialog can live on the stack: exec() returns only
    // after it has been closed.
    HelpDialog help(app_, this);
    help.exec();
}

void MainWindow::showAppName(const std::string& name) { appNameText_->setText(QString::fromStdString(name)); }

void MainWindow::showSealDirectory(const std::optional<std::filesystem::path>& directory) {
    directoryText_->setText(directory ? QString::fromStdString(directory->string())
                                      : QString("none chosen yet"));
}

void MainWindow::setVerifyOnlyChecked(bool checked) { verifyOnlyCheckbox_->setChecked(checked); }

void MainWindow::showStatus(const std::string& text) { statusText_->setText(QString::fromStdString(text)); }

void MainWindow::setSpinnerAnimating(bool animating) { spinner_->setAnimating(animating); }

void MainWindow::setStampIconVisible(bool visible) { stampIcon_->setVisible(visible); }

void MainWindow::setProgressVisible(bool visible) { scanProgress_->setVisible(visible); }

void MainWindow::setProgressAnimating(bool) {
    // A Qt progress bar shows its state without a separate animation.
}

void MainWindow::setProgressMaximum(uint64_t maximum) {
    // Remembered even while the bar is indeterminate; applyProgressRange uses it as soon as the
    // bar turns determinate.
    progressMaximum_ = maximum;
    applyProgressRange();
}

void MainWindow::setProgressIndeterminate(bool indeterminate) {
    indeterminate_ = indeterminate;
    applyProgressRange();
}

void MainWindow::applyProgressRange() {
    // A Qt bar is indeterminate with the range 0..0; the maximum is kept
    // aside for when it turns determinate again. Counts beyond int are scaled.
    if (indeterminate_) {
        scanProgress_->setRange(0, 0);
    } else {
        // The cap keeps the conversion to int in range: a maximum of 3,000,000,000 becomes
        // 2,147,483,647. A maximum of 0 also gives the range 0..0, so the bar looks indeterminate
        // until a real maximum is set.
        scanProgress_->setRange(0, static_cast<int>(std::min<uint64_t>(progressMaximum_, INT32_MAX)));
    }
}

void MainWindow::setProgressValue(uint64_t value) {
    // Values that arrive while the bar is indeterminate are dropped, not kept, so after the switch
    // the bar moves only with the next value. The cap is the same as for the maximum.
    if (!indeterminate_) scanProgress_->setValue(static_cast<int>(std::min<uint64_t>(value, INT32_MAX)));
}

void MainWindow::showCounters(const CounterTexts& counters) {
    showStatus("");  // a scan that counts waits no more
    numFiles_->setText(QString::fromStdString(counters.numFiles));
    sealedFiles_->setText(QString::fromStdString(counters.sealedFiles));
    filesToRegister_->setText(QString::fromStdString(counters.filesToRegister));
    pendingSeals_->setText(QString::fromStdString(counters.pendingSeals));
}

void MainWindow::showDiskStatistics(const std::string& readText, const std::string& writeText) {
    diskReadText_->setText(QString::fromStdString(readText));
    diskWriteText_->setText(QString::fromStdString(writeText));
}

void MainWindow::showWaitingForDirectory(const std::filesystem::path& directory) {
    // Names just the last part of the path, such as "Contracts" for /home/me/Contracts, to keep
    // the line short. The next counters, or the return to idle, clear it.
    showStatus("Waiting for another scan, archive or discard of " + directory.filename().string() +
               " to end (in this or another program)…");
}

void MainWindow::operationActive() {
    ++activeOperations_;
    // The state is asked for when the lambda runs, not when it is handed over. If one operation
    // ends just as another begins, the last update to run shows what holds by then, not an
    // outdated value.
    app_.ui().execUI([this] { showBusyState(isOperationActive()); });
}

void MainWindow::operationInactive() {
    // Must be called exactly once for each operationActive(). When one of two operations ends, the
    // count goes from 2 to 1 and the button keeps offering Stop.
    --activeOperations_;
    app_.ui().execUI([this] { showBusyState(isOperationActive()); });
}

// Touches the widgets directly, without execUI, so it must be called on the main thread.
void MainWindow::showCheckingForUpdate(bool checking) {
    checkingForUpdate_ = checking;
    showBusyState(isOperationActive());
}

void MainWindow::showBusyState(bool busy) {
    startStopButton_->setText(busy ? "Stop" : "Start");
    tray_->showBusy(busy);
    // Stop is available whenever something runs, even during an update check; Start is blocked
    // while the check runs. The folder buttons and verify-only need both: no operation and no
    // check.
    startStopButton_->setEnabled(busy || !checkingForUpdate_);
    for (QWidget* control :
         {static_cast<QWidget*>(selectDirectoryButton_), static_cast<QWidget*>(openDirectoryButton_),
          static_cast<QWidget*>(verifyOnlyCheckbox_)}) {
        control->setEnabled(!busy && !checkingForUpdate_);
    }
    // While busy the status line is left alone, so a message about waiting for another scan is not
    // wiped by a second operation starting.
    if (!busy) showStatus(checkingForUpdate_ ? "Checking for updates…" : "");
}
