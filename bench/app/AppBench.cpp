// The desktop application on a tree of 100,000 small files in 1,000 folders,
// against the local sealing service:
//  (a) the UI's own cost in a first scan: the scan through the desktop bridge
//      (window updates and file tags, as the application runs it) against
//      the same scan through the console's reporter; target at most 1.1x;
//  (b) start-up with the tree sealed: time from creating the application to
//      the main window's first paint and to the end of its first scan (a
//      rescan), and the longest the UI thread was late for a 10 ms timer
//      meanwhile; target at most 100 ms. Measured twice: the first start
//      writes every file's tag, a later one finds them right.
// Run by hand: bin/app_bench [--files N] [--repeats N] [--work-dir DIR]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>

#include "../common/BenchOptions.h"
#include "app/AppDelegate.h"
#include "app/windows/MainController.h"
#include "app/windows/MainWindow.h"
#include "client/APICaller.h"
#include "console/CommandLineUI.h"
#include "desktop/DesktopUI.h"
#include "desktop/platform/InotifyWatcher.h"
#include "desktop/platform/ProcSelfIo.h"
#include "desktop/platform/QSettingsStore.h"
#include "desktop/platform/XattrTags.h"
#include "engine/FilesystemScanner.h"
#include "support/SealServiceProcess.h"
#include "support/SilentUI.h"
#include "support/desktop/DesktopFakes.h"
#include "support/desktop/MemorySecretStore.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int files = 100000;
    int folders = 1000;
    // The two scans differ by less than their spread on a busy machine: a
    // round's ratio strays by some 15%, and the median of nine rounds still
    // moved by about 0.05 from run to run. Fifteen narrow that by a quarter.
    int repeats = 15;
    fs::path workDir = fs::temp_directory_path() / "app_bench";
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system time of every thread of this process so far.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Wall-clock and processor time of one run: on a busy machine the second
/// is the steadier figure.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

class Stopwatch {
public:
    Cost stop() const { return {secondsSince(wall_), cpuSeconds() - cpu_}; }

private:
    Clock::time_point wall_ = Clock::now();
    double cpu_ = cpuSeconds();
};

void makeTree(const fs::path& root, int files, int folders) {
    std::mt19937_64 random(7);
    std::string content(1024, ' ');
    for (int i = 0; i < files; ++i) {
        const fs::path folder =
            root / ("group" + std::to_string(i % folders / 100)) / ("folder" + std::to_string(i % folders));
        if (i < folders) fs::create_directories(folder);
        for (char& c : content) c = static_cast<char>('a' + random() % 26);
        std::ofstream(folder / ("file" + std::to_string(i) + ".txt"), std::ios::binary) << content;
    }
}

struct Service {
    std::unique_ptr<testsupport::PipedProcess> process;
    std::string url;
    APIConfiguration account = APICaller::getConfigurations().front();
};

/// The scanner of the console, for scans outside the application.
template <typename Action>
void withScanner(const Service& service, UIInterface& ui, Action action) {
    APICaller api(service.url, service.account.apiKey, service.account.apiCredential, false, ui);
    FilesystemScanner scanner(api, false, ui, nullptr, false);
    action(scanner);
}

/// Writes out what the preparation of a scan changed (discarded seals,
/// removed tags, the last round's files), so that neither scan is timed
/// while the kernel writes back what came before it.
void settle() { ::sync(); }

Cost consoleFirstScan(const Service& service, const fs::path& tree) {
    testsupport::SilentUI silent;
    withScanner(service, silent, [&](FilesystemScanner& scanner) { scanner.discardSeals(tree); });
    // The console prints its progress; here it goes nowhere.
    std::fflush(stdout);
    const int savedOut = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    settle();
    const Stopwatch stopwatch;
    {
        CommandLineUI console;
        withScanner(service, console, [&](FilesystemScanner& scanner) { scanner.scan(tree, false); });
    }
    const Cost cost = stopwatch.stop();
    std::fflush(stdout);
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);
    ::close(devNull);
    return cost;
}

/// The application on the real preferences, watcher, tags and disk counters;
/// an in-memory keyring and alerts that answer themselves.
struct Application {
    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<MainWindow> window;

    Application() {
        AppFacilities facilities;
        facilities.platform = DesktopPlatform::linuxDesktop();
        facilities.platform.secrets = std::make_shared<MemorySecretStore>();
        facilities.platform.alerts = std::make_shared<ScriptedAlerts>();
        facilities.platform.exitProcess = [](int status) {
            std::cerr << "the application asked to exit with " << status << "\n";
        };
        app = std::make_unique<AppDelegate>(std::move(facilities));
        window = std::make_unique<MainWindow>(*app);
    }
    ~Application() {
        window.reset();
        app.reset();
    }
};

void writePreferences(const Service& service, const fs::path& tree) {
    const fs::path file = *QSettingsStore::defaultFile();
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[General]\nserverURL=" << service.url << "\nsealDirectory=file://"
                        << tree.string()
                        << "\nintroSeen=true\nkeychainAccessExplainerShown=true\ndoSigning=false\n";
}

/// Runs the application's event loop until its first scan has ended. (A
/// loop of processEvents() would not do: given a time limit it never waits
/// for events, and its spinning would be counted as the UI's cost.)
void runUntilFirstScanEnds(Application& application) {
    QEventLoop loop;
    QObject::connect(&application.window->controller(), &MainController::scanEnded, &loop, &QEventLoop::quit);
    loop.exec();
}

/// Takes away the tags an earlier round left, as the application's own
/// discard does: each round is a first scan, which tags every file.
void removeTags(const fs::path& tree) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file()) ::lremovexattr(entry.path().c_str(), XattrTags::kAttribute);
}

Cost desktopFirstScan(const Service& service, const fs::path& tree) {
    testsupport::SilentUI silent;
    withScanner(service, silent, [&](FilesystemScanner& scanner) { scanner.discardSeals(tree); });
    removeTags(tree);
    writePreferences(service, tree);
    Application application;
    settle();
    const Stopwatch stopwatch;
    application.window->controller().triggerScan();
    runUntilFirstScanEnds(application);
    return stopwatch.stop();
}

void sealCompletely(const Service& service, const fs::path& tree) {
    testsupport::SilentUI silent;
    for (int round = 0; round < 100; ++round) {
        FileScanInfo info;
        withScanner(service, silent, [&](FilesystemScanner& scanner) { info = scanner.scan(tree, false); });
        if (info.requestedSeals.value_or(0) == 0 && info.pendingSeals.value_or(0) == 0) return;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    throw std::runtime_error("the tree did not get sealed");
}

/// Watches the main window's first paint.
class PaintWatch : public QObject {
public:
    std::optional<double> firstPaint;
    Clock::time_point start;
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && !firstPaint) firstPaint = secondsSince(start);
        return QObject::eventFilter(object, event);
    }
};

void startUp(const Service& service, const fs::path& tree, const char* what) {
    writePreferences(service, tree);
    QElapsedTimer lateness;
    qint64 worstLateMs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { worstLateMs = std::max(worstLateMs, lateness.restart() - 10); });

    PaintWatch paints;
    paints.start = Clock::now();
    Application application;
    application.window->installEventFilter(&paints);
    for (QWidget* child : application.window->findChildren<QWidget*>()) child->installEventFilter(&paints);
    lateness.start();
    tick.start();
    application.window->show();
    runUntilFirstScanEnds(application);
    const double scanEnd = secondsSince(paints.start);
    tick.stop();
    std::printf("start-up, %s: first paint %.3f s, first scan done %.2f s, UI thread at most %lld ms late\n",
                what, paints.firstPaint.value_or(-1), scanEnd, static_cast<long long>(worstLateMs));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double median(const std::vector<Cost>& costs, double Cost::*part) {
    std::vector<double> values;
    for (const Cost& cost : costs) values.push_back(cost.*part);
    return median(values);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    OptionTable table;
    table.value("--files", "N", "files, a hundred to a folder (default 100000)", [&](const std::string& v) {
        options.files = benchcommon::countValue(v, 1);
        options.folders = std::max(1, options.files / 100);
    });
    table.value("--repeats", "N", "rounds of the two scans (default 15)",
                [&](const std::string& v) { options.repeats = benchcommon::countValue(v, 1); });
    table.value("--work-dir", "DIR", "emptied and used for the tree (default $TMPDIR/app_bench)",
                [&](const std::string& v) { options.workDir = v; });
    if (auto status = benchcommon::readBenchOptions(table, argc, argv, "[OPTION...]")) return *status;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    fs::remove_all(options.workDir);
    fs::create_directories(options.workDir);
    ::setenv("XDG_CONFIG_HOME", (options.workDir / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (options.workDir / "run").c_str(), 1);
    fs::create_directories(options.workDir / "run");
    fs::permissions(options.workDir / "run", fs::perms::owner_all);
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName("Sigil Vault");

    try {
        Service service;
        auto [process, port] = testsupport::startServerProcess(
            {"--port", "0", "--data-dir", (options.workDir / "service").string(), "--anchor-interval", "0.5"},
            options.workDir / "service.log");
        service.process = std::move(process);
        service.url = "http://127.0.0.1:" + std::to_string(port) + "/platform";

        const fs::path tree = options.workDir / "tree";
        const Clock::time_point made = Clock::now();
        makeTree(tree, options.files, options.folders);
        std::printf("tree: %d files in %d folders, made in %.1f s\n", options.files, options.folders,
                    secondsSince(made));

        std::vector<Cost> console;
        std::vector<Cost> desktop;
        for (int round = 0; round < options.repeats; ++round) {
            // Alternating which goes first, so that neither always meets
            // the warmer caches or the larger service database.
            if (round % 2 == 0) {
                console.push_back(consoleFirstScan(service, tree));
                desktop.push_back(desktopFirstScan(service, tree));
            } else {
                desktop.push_back(desktopFirstScan(service, tree));
                console.push_back(consoleFirstScan(service, tree));
            }
            std::printf(
                "first scan, round %d: console %.2f s (cpu %.2f s), desktop %.2f s (cpu %.2f s), ratio "
                "%.3f\n",
                round + 1, console.back().wall, console.back().cpu, desktop.back().wall, desktop.back().cpu,
                desktop.back().wall / console.back().wall);
        }
        for (auto [part, what] : {std::pair{&Cost::wall, "wall"}, std::pair{&Cost::cpu, "cpu"}}) {
            // The two scans of a round ran back to back, on the machine as
            // it was then: their ratio is steadier than a ratio of medians
            // taken over rounds that the machine's own drift sets apart.
            std::vector<double> ratios;
            for (size_t round = 0; round < console.size(); ++round)
                ratios.push_back(desktop[round].*part / console[round].*part);
            std::printf(
                "first scan, %s time: medians console %.2f s, desktop %.2f s; median of the rounds' ratios "
                "%.3f (target <= 1.1)\n",
                what, median(console, part), median(desktop, part), median(ratios));
        }

        const Clock::time_point sealing = Clock::now();
        sealCompletely(service, tree);
        std::printf("tree sealed completely in %.1f s\n", secondsSince(sealing));
        startUp(service, tree, "tags written");
        startUp(service, tree, "tags already right");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "app_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
