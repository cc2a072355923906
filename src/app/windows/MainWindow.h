#pragma once

#include <QMainWindow>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppRequest.h"
#include "desktop/MainWindowView.h"

class AppDelegate;
class MainController;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class Spinner;
class TrayIcon;

/// The application's one main window: the seal directory with its choose
/// and show buttons, Start/Stop, verify-only, the scan's progress and
/// counters (driven by DesktopUI through MainWindowView), the drop area for
/// verification, and the menu. Its behaviour lives in MainController; the
/// window only shows.
///
/// Constructing it runs the first set-up phase (which hands the window to
/// the delegate); showing it (not a restore from minimised) runs the second
/// and third. Controls carry the names used in code ("startStopButton",
/// "verifyOnlyCheckbox", ...), which tests look them up by.
class MainWindow : public QMainWindow, public MainWindowView {
    Q_OBJECT

public:
    explicit MainWindow(AppDelegate& app, QWidget* parent = nullptr);
    /// shutdown().
    ~MainWindow() override;

    MainController& controller() { return *controller_; }

    /// Ends the window's engine work: no further scan starts, the running
    /// operation is stopped, the delegate shuts down. Idempotent.
    void shutdown();

    /// Carries out what a start of the application asked for: verification
    /// of files, the preferences, a key export. Raises the window.
    void handleRequest(const AppRequest& request);
    /// Opens a verification view for `paths`.
    void openVerificationResult(const std::vector<std::string>& paths);
    void openPreferences();
    void openHelp();
    /// Shows, restores and raises the window (the tray's Show).
    void showFromTray();
    /// Asks for files and verifies them (the tray's Verify Files...).
    void chooseFilesToVerify();
    /// Ends the application, even while the window would only hide.
    void quit();
    /// Whether closing the window keeps the application in the tray.
    bool staysInTray() const;
    TrayIcon& tray() { return *tray_; }

    // What the controller shows.
    void showAppName(const std::string& name);
    void showSealDirectory(const std::optional<std::filesystem::path>& directory);
    void setVerifyOnlyChecked(bool checked);
    /// A line under the progress, e.g. a scan waiting for another one.
    void showStatus(const std::string& text);
    /// True while an operation (or the choice of a directory) runs.
    bool isOperationActive() const { return activeOperations_ > 0; }
    /// While start-up waits for the update check: Start, the directory
    /// choice and verify-only are disabled (they belong to the later phase),
    /// and the status line says why.
    void showCheckingForUpdate(bool checking);

    // MainWindowView.
    void setSpinnerAnimating(bool animating) override;
    void setStampIconVisible(bool visible) override;
    void setProgressVisible(bool visible) override;
    void setProgressAnimating(bool animating) override;
    void setProgressMaximum(uint64_t maximum) override;
    uint64_t progressMaximum() const override { return progressMaximum_; }
    void setProgressIndeterminate(bool indeterminate) override;
    bool isProgressIndeterminate() const override { return indeterminate_; }
    void setProgressValue(uint64_t value) override;
    void showCounters(const CounterTexts& counters) override;
    void showDiskStatistics(const std::string& readText, const std::string& writeText) override;
    /// In the status line, until the scan's next counters or its end.
    void showWaitingForDirectory(const std::filesystem::path& directory) override;
    /// The status line, the last seal, the lists' buttons, the key reminder,
    /// and the tray icon.
    void showSealingStatus(const SealingStatus& status) override;
    /// Counted: an operation and the choice of a directory may overlap, and
    /// the window is idle only once both have ended.
    void operationActive() override;
    void operationInactive() override;

protected:
    void showEvent(QShowEvent* event) override;
    /// With a tray: stops like Stop (the watch stays on) and hides; the
    /// first time a notification says where the application went.
    /// Without one: stops and quits.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildControls();
    void buildMenu();
    void showBusyState(bool busy);
    // The bar's range from the remembered maximum and mode.
    void applyProgressRange();

    AppDelegate& app_;
    std::atomic<int> activeOperations_{0};
    uint64_t progressMaximum_ = 0;
    bool indeterminate_ = false;
    bool shutDown_ = false;
    bool checkingForUpdate_ = false;

    QLabel* appNameText_ = nullptr;
    QLabel* directoryText_ = nullptr;
    QPushButton* selectDirectoryButton_ = nullptr;
    QPushButton* openDirectoryButton_ = nullptr;
    QPushButton* startStopButton_ = nullptr;
    QCheckBox* verifyOnlyCheckbox_ = nullptr;
    Spinner* spinner_ = nullptr;
    QLabel* stampIcon_ = nullptr;
    QProgressBar* scanProgress_ = nullptr;
    QLabel* numFiles_ = nullptr;
    QLabel* sealedFiles_ = nullptr;
    QLabel* filesToRegister_ = nullptr;
    QLabel* pendingSeals_ = nullptr;
    QLabel* diskReadText_ = nullptr;
    QLabel* diskWriteText_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* sealingStatusIcon_ = nullptr;
    QLabel* sealingStatusText_ = nullptr;
    QLabel* lastSealText_ = nullptr;
    QPushButton* passedOverButton_ = nullptr;
    QPushButton* orphanSealsButton_ = nullptr;
    QLabel* keyReminderText_ = nullptr;
    std::vector<std::string> passedOverLines_;
    std::vector<std::string> orphanLines_;
    TrayIcon* tray_ = nullptr;
    bool quitting_ = false;
    bool appeared_ = false;

    std::unique_ptr<MainController> controller_;
};
