#include "AppFixture.h"

#include <fstream>

#include "app/AppCommandLine.h"
#include "app/services/Autostart.h"
#include "app/windows/MainWindow.h"
#include "core/WorkQueue.h"
#include "desktop/platform/QSettingsStore.h"
#include "desktop/platform/XattrTags.h"
#include "support/SealServiceProcess.h"

namespace {

// The directory is declared before the process, so it is destroyed after it and outlives the child
// that writes there. Port 0 lets the system choose a free port, and the URL is built from the one
// reported back.
struct SharedService {
    testsupport::ScratchDir data;
    std::unique_ptr<testsupport::PipedProcess> process;
    std::string url;

    SharedService() {
        auto [child, port] = testsupport::startServerProcess(
            {"--port", "0", "--data-dir", (data.path() / "service").string(), "--anchor-interval", "0.2"},
            data.path() / "service.log");
        process = std::move(child);
        url = "http://127.0.0.1:" + std::to_string(port) + "/platform";
    }
};

}  // namespace

AppFixture::AppFixture()
    : configHome("XDG_CONFIG_HOME", (scratch.path() / "config").string()),
      dataHome("XDG_DATA_HOME", (scratch.path() / "data").string()) {}

// The window holds a reference to the delegate, so it goes first. Both go before the members that
// the callbacks from start() reach through "this".
AppFixture::~AppFixture() {
    window.reset();
    app.reset();
}

const std::string& AppFixture::serviceURL() {
    static SharedService service;
    return service.url;
}

// Lines are written as they are, so values must already be in the form the settings file expects.
// The stream closes on return, which puts the text on disk before start() opens it.
void AppFixture::writePreferences(const std::vector<std::string>& lines) const {
    const std::filesystem::path file = *QSettingsStore::defaultFile();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file);
    out << "[General]\n";
    for (const std::string& line : lines) out << line << "\n";
}

std::vector<std::string> AppFixture::serviceLines() const {
    return {"serverURL=" + serviceURL(), "introSeen=true", "keychainAccessExplainerShown=true"};
}

std::filesystem::path AppFixture::makeVault(int files) const {
    const std::filesystem::path vault = scratch.path() / "vault";
    for (int i = 0; i < files; ++i) {
        testsupport::writeFile(vault / ("file" + std::to_string(i) + ".txt"),
                               "contents " + std::to_string(i));
    }
    // Matters for makeVault(0), where the loop writes nothing; otherwise the directory is already
    // there.
    std::filesystem::create_directories(vault);
    return vault;
}

std::string AppFixture::fileURL(const std::filesystem::path& directory) const {
    return "file://" + directory.string();
}

// The callbacks capture "this", so the fixture must stay in place while the application lives.
void AppFixture::start() {
    AppFacilities facilities;
    DesktopPlatform& platform = facilities.platform;
    platform.openPreferences = []() -> std::unique_ptr<PreferencesStore> {
        return std::make_unique<QSettingsStore>(*QSettingsStore::defaultFile());
    };
    platform.secrets = secrets;
    // The application's post and problem callbacks are ignored; a test reports a change by calling
    // watchLog.onChange() itself.
    platform.newWatcher = [this](MainThreadPost, WatchProblemReport) {
        return std::make_unique<FakeWatcher>(watchLog);
    };
    platform.alerts = alerts;
    platform.notifier = notifier;
    platform.tags = std::make_shared<XattrTags>();
    platform.diskCounters = std::make_shared<FakeDiskCounters>();
    platform.clock = [this] { return now.load(); };
    platform.exitProcess = [this](int status) { exits.push_back(status); };
    facilities.opener = opener;
    facilities.fileManager = fileManager;
    facilities.trayAvailable = [this] { return trayAvailable.load(); };
    facilities.autostart = std::make_shared<Autostart>(
        scratch.path() / "config" / "autostart" / "com.quorvantis.SigilVault.desktop", executable,
        std::vector<std::string>{AppCommandLine::kHiddenOption}, "Sigil Vault");
    app = std::make_unique<AppDelegate>(std::move(facilities));
    window = std::make_unique<MainWindow>(*app);
}

void AppFixture::show() {
    if (!window) start();
    window->show();
}

void AppFixture::flushKeyring() {
    // Shared with the task because a timeout leaves this function while the task may still be
    // queued and set the flag later.
    auto done = std::make_shared<std::atomic<bool>>(false);
    app->keyringTasks().post([done] { *done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done->load(), 20000);
    // The window updates the worker posted back.
    QCoreApplication::processEvents();
    // A second pass handles events that the first one caused to be posted.
    QCoreApplication::processEvents();
}

std::vector<std::string> AppFixture::alertTitles() const {
    std::vector<std::string> titles;
    for (const Alert& alert : alerts->shown) titles.push_back(alert.messageText);
    return titles;
}
