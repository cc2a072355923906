// The least a rescan of a sealed tree must ask of the kernel: every folder
// listed, and one status query for every name listed (a file and its seal
// each), spread over the threads of the thread budget as a rescan spreads its
// queries. Nothing is decided, reported or written. The scan benchmark times
// this beside `find`, so that a rescan's ratio to `find` can be read against
// the ratio that the queries alone reach on the same machine.
//
// Usage: qv_rescan_floor DIR   (prints the number of names queried)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/BenchOptions.h"
#include "core/ThreadBudget.h"

namespace {

/// Folders still to list, shared by the threads; a thread that finds none
/// waits while another may still add some.
class Folders {
public:
    explicit Folders(std::string root) { waiting_.push_back(std::move(root)); }

    bool take(std::string& folder) {
        std::unique_lock lock(mutex_);
        added_.wait(lock, [this] { return !waiting_.empty() || busy_ == 0; });
        if (waiting_.empty()) return false;
        folder = std::move(waiting_.front());
        waiting_.pop_front();
        ++busy_;
        return true;
    }
    void add(std::string folder) {
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(folder));
        }
        added_.notify_one();
    }
    void done() {
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        added_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::deque<std::string> waiting_;
    int busy_ = 0;
};

void queryFolders(Folders& folders, std::atomic<long>& queried) {
    std::string folder;
    long mine = 0;
    while (folders.take(folder)) {
        if (DIR* dir = ::opendir(folder.c_str())) {
            const int fd = ::dirfd(dir);
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                if (entry->d_type == DT_DIR) {
                    folders.add(folder + "/" + entry->d_name);
                    continue;
                }
                struct stat status;
                ::fstatat(fd, entry->d_name, &status, 0);
                ++mine;
            }
            ::closedir(dir);
        }
        folders.done();
    }
    queried += mine;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> root;
    OptionTable table;
    if (auto status =
            benchcommon::readBenchOptions(table, argc, argv, "DIR", benchcommon::onePositional(root)))
        return *status;
    if (!root) {
        std::cerr << usageErrorText("qv_rescan_floor", "Name the folder to walk.");
        return kUsageErrorStatus;
    }
    Folders folders(*root);
    std::atomic<long> queried{0};
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < threadBudget(); ++i)
        others.emplace_back([&] { queryFolders(folders, queried); });
    queryFolders(folders, queried);
    for (std::thread& other : others) other.join();
    std::printf("%ld\n", queried.load());
    return 0;
}
