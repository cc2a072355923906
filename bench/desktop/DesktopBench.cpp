// The desktop platform layer on a tree of 100,000 files in 1,000 folders:
//  - arming the inotify watcher: time (target at most 1 s) and memory;
//  - the first callback after a change (target: about the 2 s batch window);
//  - setValidityStatus over every file whose tag is already right: no write
//    at all (counted at the tag store, and checked by the files' ctime);
//  - the tags of a first scan (Yellow, and Green when the seals come within
//    it, in the background): the processor time they take from the scan.
// Run by hand: bin/desktop_bench [scratch folder, default /tmp]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../common/BenchOptions.h"
#include "desktop/DesktopUI.h"
#include "desktop/MainWindowView.h"
#include "desktop/platform/InotifyWatcher.h"
#include "support/desktop/CountingTags.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr double kArmBudgetSeconds = 1.0;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

std::vector<fs::path> makeTree(const fs::path& root) {
    std::vector<fs::path> files;
    files.reserve(kFolders * kFilesPerFolder);
    for (int folder = 0; folder < kFolders; ++folder) {
        // Ten folders of a hundred each, so that the tree has some depth.
        fs::path directory =
            root / ("group" + std::to_string(folder / 100)) / ("folder" + std::to_string(folder));
        fs::create_directories(directory);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            fs::path path = directory / ("file" + std::to_string(file) + ".txt");
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "x", 1) != 1) throw std::runtime_error("cannot write " + path.string());
            ::close(fd);
            files.push_back(path);
        }
    }
    return files;
}

class NoWindow : public MainWindowView {
public:
    void setSpinnerAnimating(bool) override {}
    void setStampIconVisible(bool) override {}
    void setProgressVisible(bool) override {}
    void setProgressAnimating(bool) override {}
    void setProgressMaximum(uint64_t) override {}
    uint64_t progressMaximum() const override { return 0; }
    void setProgressIndeterminate(bool) override {}
    bool isProgressIndeterminate() const override { return false; }
    void setProgressValue(uint64_t) override {}
    void showCounters(const CounterTexts&) override {}
    void showDiskStatistics(const std::string&, const std::string&) override {}
    void operationActive() override {}
    void operationInactive() override {}
};

void benchWatcher(const fs::path& root, const std::vector<fs::path>& files) {
    std::mutex mutex;
    std::condition_variable called;
    int callbacks = 0;
    // The callback runs on the watcher's thread here; no event loop needed.
    InotifyWatcher watcher(
        [](std::function<void()> task) { task(); },
        [](const std::string& message) { std::printf("watcher problem: %s\n", message.c_str()); });
    long before = residentKiB();
    auto start = Clock::now();
    watcher.watch(root, [&] {
        std::lock_guard lock(mutex);
        ++callbacks;
        called.notify_all();
    });
    watcher.waitUntilArmed();  // the arming runs on the watcher's thread
    double armSeconds = secondsSince(start);
    long after = residentKiB();
    std::printf(
        "watcher: armed %d folders of %zu files in %.3f s (target <= %.1f s: %s), resident memory +%ld KiB"
        " (the kernel's watches not included)\n",
        kFolders + kFolders / 100 + 1, files.size(), armSeconds, kArmBudgetSeconds,
        armSeconds <= kArmBudgetSeconds ? "met" : "MISSED", after - before);

    auto changed = Clock::now();
    std::ofstream(files[files.size() / 2], std::ios::app) << "changed";
    std::unique_lock lock(mutex);
    bool arrived = called.wait_for(lock, std::chrono::seconds(10), [&] { return callbacks > 0; });
    if (arrived) {
        std::printf("watcher: first callback %.3f s after the change (batch window %.1f s)\n",
                    secondsSince(changed),
                    std::chrono::duration<double>(InotifyWatcher::kBatchWindow).count());
    } else {
        std::printf("watcher: NO callback within 10 s of the change\n");
    }
}

void benchTags(const std::vector<fs::path>& files) {
    NoWindow window;
    auto tags = std::make_shared<CountingTags>();
    DesktopPlatform platform = DesktopPlatform::linuxDesktop();
    platform.tags = tags;
    DesktopUI ui(window, std::move(platform));

    auto start = Clock::now();
    for (const fs::path& file : files) ui.setValidityStatus(file, UIInterface::ValidityStatus::Valid);
    std::printf("tags: first pass tagged %zu files in %.3f s (%ld writes)\n", files.size(),
                secondsSince(start), tags->writes.load());

    std::vector<timespec> ctimes;
    ctimes.reserve(files.size());
    for (const fs::path& file : files) {
        struct stat status {};
        ::stat(file.c_str(), &status);
        ctimes.push_back(status.st_ctim);
    }
    tags->writes = 0;
    start = Clock::now();
    for (const fs::path& file : files) ui.setValidityStatus(file, UIInterface::ValidityStatus::Valid);
    double seconds = secondsSince(start);
    size_t touched = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        struct stat status {};
        ::stat(files[i].c_str(), &status);
        if (status.st_ctim.tv_sec != ctimes[i].tv_sec || status.st_ctim.tv_nsec != ctimes[i].tv_nsec)
            ++touched;
    }
    std::printf(
        "tags: second pass over %zu files already tagged in %.3f s (%.2f us a file): %ld writes, "
        "%zu ctimes changed (target 0 and 0: %s)\n",
        files.size(), seconds, seconds * 1e6 / static_cast<double>(files.size()), tags->writes.load(),
        touched, tags->writes == 0 && touched == 0 ? "met" : "MISSED");
}

// User and system time of every thread of this process so far.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// The tags of a first scan: every file Yellow while the tree is walked,
/// and, when `sealsArrive` within it, Green as its seal comes; written in the
/// background and waited for at the scan's end. Processor time is the
/// figure: it is what the tags take from the scan on a machine whose cores
/// the scan keeps busy.
void benchFirstScanTags(const std::vector<fs::path>& files, bool sealsArrive) {
    for (const fs::path& file : files) ::removexattr(file.c_str(), "user.xdg.tags");
    NoWindow window;
    auto tags = std::make_shared<CountingTags>();
    DesktopPlatform platform = DesktopPlatform::linuxDesktop();
    platform.tags = tags;
    DesktopUI ui(window, std::move(platform));

    const auto start = Clock::now();
    const double cpuAtStart = cpuSeconds();
    ui.startScan();
    for (const fs::path& file : files) ui.setValidityStatus(file, UIInterface::ValidityStatus::Pending);
    if (sealsArrive)
        for (const fs::path& file : files) ui.setValidityStatus(file, UIInterface::ValidityStatus::Valid);
    ui.stopScan();
    const double cpu = cpuSeconds() - cpuAtStart;
    std::printf(
        "tags: a first scan's %s on %zu files in %.3f s, cpu %.3f s (%.2f us a file): %ld reads, %ld "
        "writes\n",
        sealsArrive ? "Yellow and Green" : "Yellow", files.size(), secondsSince(start), cpu,
        cpu * 1e6 / static_cast<double>(files.size()), tags->reads.load(), tags->writes.load());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::optional<std::string> given;
    OptionTable table;
    if (auto status = benchcommon::readBenchOptions(
            table, argc, argv, "[DIR]  (default: the temporary folder)", benchcommon::onePositional(given)))
        return *status;
    fs::path base = given ? fs::path(*given) : fs::temp_directory_path();
    fs::path root = base / ("desktop_bench." + std::to_string(::getpid()));
    try {
        auto start = Clock::now();
        std::vector<fs::path> files = makeTree(root);
        std::printf("tree: %zu files in %d folders made in %.1f s under %s\n", files.size(), kFolders,
                    secondsSince(start), root.c_str());
        benchWatcher(root, files);
        benchTags(files);
        for (bool sealsArrive : {false, true}) benchFirstScanTags(files, sealsArrive);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "desktop_bench: %s\n", error.what());
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
