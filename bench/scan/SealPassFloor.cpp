// The least the seal-writing pass must ask of the kernel: for every file F
// that has a state file .F.sealstate, the state file read, F hashed again,
// F.seal written to a temporary and renamed into place, and the state file
// removed. Spread as the pass spreads them: the directories of a batch on
// the core's parallel loop, one directory per thread; one flush of the file
// system per batch before its renames, and a batch's state files removed
// only after the next flush, so that each goes once its seal is on disk.
// Nothing is parsed, judged or reported. The scan benchmark times this
// beside the pass, so that the pass's time can be read against what its
// file operations alone cost on the same machine.
//
// Usage: qv_seal_pass_floor [--batch N] [--seal-bytes N] [--remove-beside] DIR
// (prints the number of seals written and the seconds it took)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/BenchOptions.h"
#include "core/CryptUtil.h"
#include "core/ParallelLoop.h"

namespace {

struct Directory {
    std::string path;
    std::vector<std::string> files;  // those with a state file, as listed
};

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + " failed: " + std::strerror(errno));
}

bool isStateFileName(std::string_view name) {
    return name.size() > 10 && name[0] == '.' && name.ends_with(".sealstate");
}

// Lists `directory`: its subfolders go to `subfolders`, its files that have
// a state file to `files`.
void list(Directory& directory, std::vector<std::string>& subfolders) {
    DIR* dir = ::opendir(directory.path.c_str());
    if (!dir) fail("Listing", directory.path);
    std::vector<std::string> stateNames;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type == DT_DIR) {
            subfolders.push_back(directory.path + "/" + entry->d_name);
        } else if (isStateFileName(name)) {
            stateNames.emplace_back(name.substr(1, name.size() - 11));
        } else {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    std::sort(stateNames.begin(), stateNames.end());
    for (std::string& name : names)
        if (std::binary_search(stateNames.begin(), stateNames.end(), name))
            directory.files.push_back(std::move(name));
}

// Every folder below `root`, listed level by level on the parallel loop.
std::vector<Directory> walk(const std::string& root) {
    std::vector<Directory> all;
    std::vector<std::string> level = {root};
    while (!level.empty()) {
        const std::size_t first = all.size();
        for (std::string& path : level) all.push_back({std::move(path), {}});
        std::vector<std::vector<std::string>> below(level.size());
        parallelFor(level.size(), [&](std::size_t i, std::size_t) { list(all[first + i], below[i]); });
        level.clear();
        for (auto& names : below)
            for (std::string& name : names) level.push_back(std::move(name));
    }
    return all;
}

// A run of one directory's files within a batch.
struct Run {
    const Directory* directory;
    std::size_t from, to;
};

std::string stateNameOf(const std::string& file) { return "." + file + ".sealstate"; }
std::string temporaryNameOf(const std::string& file) { return "." + file + ".seal.floor"; }

// Reads the state file, hashes the file and writes the seal's temporary.
void stage(int dirFd, const std::string& file, const std::string& path, std::size_t sealBytes,
           std::string& buffer) {
    const std::string stateName = stateNameOf(file);
    const int state = ::openat(dirFd, stateName.c_str(), O_RDONLY | O_CLOEXEC);
    if (state < 0) fail("Opening", path + "/" + stateName);
    buffer.resize(64 * 1024);
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(state, buffer.data() + got, buffer.size() - got)) > 0;) {
        got += static_cast<std::size_t>(n);
        if (got == buffer.size()) buffer.resize(buffer.size() * 2);
    }
    ::close(state);

    const int content = ::openat(dirFd, file.c_str(), O_RDONLY | O_CLOEXEC);
    if (content < 0) fail("Opening", path + "/" + file);
    struct stat status;
    if (::fstat(content, &status) != 0) fail("Querying", path + "/" + file);
    const std::vector<uint8_t> hash = CryptUtil::hashOpenFile(content, path + "/" + file, status.st_size);
    ::close(content);

    // The seal: as long as the pass's, and differing with the file.
    buffer.resize(std::max(sealBytes, hash.size()));
    std::copy(hash.begin(), hash.end(), buffer.begin());
    const std::string temporary = temporaryNameOf(file);
    const int out = ::openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) fail("Creating", path + "/" + temporary);
    if (::write(out, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
        fail("Writing", path + "/" + temporary);
    if (::close(out) != 0) fail("Closing", path + "/" + temporary);
}

class Floor {
public:
    Floor(int rootFd, std::size_t sealBytes, bool removeBeside)
        : rootFd_(rootFd), sealBytes_(sealBytes), removeBeside_(removeBeside) {}
    ~Floor() {
        if (removing_.joinable()) removing_.join();
    }

    void writeBatch(const std::vector<Run>& runs) {
        std::vector<std::string> buffers(loopSlots());
        forEachRun(runs, [&](int dirFd, const Run& run, std::size_t slot) {
            for (std::size_t i = run.from; i < run.to; ++i)
                stage(dirFd, run.directory->files[i], run.directory->path, sealBytes_, buffers[slot]);
        });
        flush();
        settle();
        forEachRun(runs, [&](int dirFd, const Run& run, std::size_t) {
            for (std::size_t i = run.from; i < run.to; ++i) {
                const std::string& file = run.directory->files[i];
                if (::renameat(dirFd, temporaryNameOf(file).c_str(), dirFd, (file + ".seal").c_str()) != 0)
                    fail("Renaming", run.directory->path + "/" + file);
            }
        });
        placed_ = runs;
    }
    void finish() {
        if (placed_.empty()) return;
        flush();
        removeBeside_ = false;
        settle();
    }

private:
    void flush() {
        joinRemovals();
        if (::syncfs(rootFd_) != 0) fail("Flushing", "the file system");
    }
    // Removes the state files of the batch whose renames the last flush
    // made durable; with removeBeside_, on a thread of its own while the
    // next batch is staged, joined before the next flush.
    void settle() {
        joinRemovals();
        if (!removeBeside_) {
            removeStateFiles(placed_);
        } else {
            removing_ = std::thread([this, runs = std::move(placed_)] {
                try {
                    removeStateFiles(runs);
                } catch (...) {
                    removalFailure_ = std::current_exception();
                }
            });
        }
        placed_.clear();
    }
    void joinRemovals() {
        if (removing_.joinable()) removing_.join();
        if (removalFailure_) std::rethrow_exception(std::exchange(removalFailure_, nullptr));
    }
    static void removeStateFiles(const std::vector<Run>& runs) {
        for (const Run& run : runs) {
            const int dirFd = ::open(run.directory->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd < 0) fail("Opening", run.directory->path);
            for (std::size_t i = run.from; i < run.to; ++i) {
                const std::string stateName = stateNameOf(run.directory->files[i]);
                if (::unlinkat(dirFd, stateName.c_str(), 0) != 0)
                    fail("Removing", run.directory->path + "/" + stateName);
            }
            ::close(dirFd);
        }
    }
    template <typename Work>
    static void forEachRun(const std::vector<Run>& runs, const Work& work) {
        parallelFor(runs.size(), [&](std::size_t r, std::size_t slot) {
            const int dirFd = ::open(runs[r].directory->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd < 0) fail("Opening", runs[r].directory->path);
            work(dirFd, runs[r], slot);
            ::close(dirFd);
        });
    }

    int rootFd_;
    std::size_t sealBytes_;
    bool removeBeside_;
    std::vector<Run> placed_;  // renamed, not yet made durable by a flush
    std::thread removing_;     // the removals of the batch before, with removeBeside_
    std::exception_ptr removalFailure_;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> root;
    int batch = 2000;  // the seals the pass writes between two flushes
    int sealBytes = 2048;
    bool removeBeside = false;
    OptionTable table;
    table.value("--batch", "N", "seals per flush (default 2000)",
                [&](const std::string& v) { batch = benchcommon::countValue(v, 1); });
    table.value("--seal-bytes", "N", "bytes of each seal (default 2048)",
                [&](const std::string& v) { sealBytes = benchcommon::countValue(v, 32); });
    table.flag("--remove-beside",
               "remove a batch's state files on one thread of their own, beside the next batch, instead "
               "of on the parallel loop between the flush and the renames",
               [&] { removeBeside = true; });
    if (auto status = benchcommon::readBenchOptions(table, argc, argv,
                                                    "[--batch N] [--seal-bytes N] [--remove-beside] DIR",
                                                    benchcommon::onePositional(root)))
        return *status;
    if (!root) {
        std::cerr << usageErrorText("qv_seal_pass_floor", "Name the folder to seal.");
        return kUsageErrorStatus;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        const int rootFd = ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd < 0) fail("Opening", *root);
        const std::vector<Directory> directories = walk(*root);
        Floor floor(rootFd, static_cast<std::size_t>(sealBytes), removeBeside);
        std::vector<Run> runs;
        std::size_t inBatch = 0;
        std::size_t written = 0;
        for (const Directory& directory : directories) {
            for (std::size_t from = 0; from < directory.files.size();) {
                const std::size_t to =
                    std::min(directory.files.size(), from + (static_cast<std::size_t>(batch) - inBatch));
                runs.push_back({&directory, from, to});
                inBatch += to - from;
                written += to - from;
                from = to;
                if (inBatch == static_cast<std::size_t>(batch)) {
                    floor.writeBatch(runs);
                    runs.clear();
                    inBatch = 0;
                }
            }
        }
        if (!runs.empty()) floor.writeBatch(runs);
        floor.finish();
        ::close(rootFd);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        std::printf("%zu seals written in %.3f s\n", written, seconds.count());
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "qv_seal_pass_floor: " << error.what() << "\n";
        return 1;
    }
}
