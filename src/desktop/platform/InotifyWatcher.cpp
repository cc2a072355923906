/*
 * Turns inotify events on a directory tree into batched callbacks, through a session that holds
 * the descriptors, the tree of watches and a thread. watch() replaces the session and starts the
 * thread, which arms the tree, then polls the inotify descriptor and a wake descriptor; drain()
 * reads the queue, and handle() updates the watches and decides what counts. Callbacks and problem
 * reports leave the thread through post_. The mutex guards the session pointer, while the thread
 * works on its Session directly and shares flags with the callers through atomics.
 */
#include "desktop/platform/InotifyWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "core/FileDescriptor.h"
#include "desktop/platform/InotifyTree.h"
#include "engine/FilesystemScanner.h"

namespace {

// Gives a piece of a sentence: a file holding 8192 yields ", now 8192", and one that cannot be
// read yields nothing, so the message still reads well.
std::string currentLimit(const char* name) {
    std::ifstream file(std::string("/proc/sys/fs/inotify/") + name);
    std::string value;
    if (file >> value) return ", now " + value;
    return "";
}

std::string watchLimitMessage() {
    return "Not every folder of the seal directory can be watched for changes: the system's limit of inotify "
           "watches (fs.inotify.max_user_watches" +
           currentLimit("max_user_watches") +
           ") is reached. Changes in the remaining folders are found by the rescans every 30 seconds; raise "
           "the limit to have them found at once.";
}

std::string instanceLimitMessage() {
    return "The seal directory cannot be watched for changes: the system's limit of inotify instances "
           "(fs.inotify.max_user_instances" +
           currentLimit("max_user_instances") +
           ") is reached. Changes are found by the rescans every 30 seconds.";
}

}  // namespace

// Set once the watcher thread has armed the tree, or the watch has ended.
// Shared, so that a waiter outlives the session it waits for.
class InotifyWatcher::ArmedSignal {
public:
    void set() {
        {
            // Changing the flag under the mutex keeps a waiter from missing the notification
            // between its check and its sleep.
            std::lock_guard lock(mutex_);
            armed_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return armed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
};

struct InotifyWatcher::Session {
    FileDescriptor inotifyFd;
    FileDescriptor wakeFd;  // eventfd: written once to end the thread
    std::unique_ptr<InotifyTree> tree;
    std::function<void()> onChange;
    // Cleared by unwatch(); a callback posted before checks it on arrival.
    std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
    // Atomic because the watcher thread clears it without taking the mutex under which
    // isComplete() reads it.
    std::atomic<bool> complete{true};
    std::shared_ptr<ArmedSignal> armed = std::make_shared<ArmedSignal>();
    std::atomic<bool> stopping{false};  // cuts an arming short
    std::thread thread;
};

InotifyWatcher::InotifyWatcher(MainThreadPost postToMainThread, WatchProblemReport reportProblem,
                               std::chrono::milliseconds batchWindow, AddWatch addWatch)
    : post_(std::move(postToMainThread)),
      report_(std::move(reportProblem)),
      window_(batchWindow),
      addWatch_(addWatch ? std::move(addWatch) : AddWatch(::inotify_add_watch)) {}

InotifyWatcher::~InotifyWatcher() { unwatch(); }

bool InotifyWatcher::countsAsChange(uint32_t mask, std::string_view name) {
    // An overflow event carries no name, so it has to be recognised before the name filter.
    if ((mask & IN_Q_OVERFLOW) != 0) return true;
    if ((mask & IN_ISDIR) != 0) return false;
    constexpr uint32_t contentOrName =
        IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if ((mask & contentOrName) == 0) return false;
    return FilesystemScanner::toBeHandled(std::filesystem::path(name));
}

void InotifyWatcher::watch(const std::filesystem::path& directory, std::function<void()> onChange) {
    std::lock_guard lock(mutex_);
    stopLocked();
    auto session = std::make_unique<Session>();
    session->onChange = std::move(onChange);
    int initError = 0;
    session->inotifyFd = FileDescriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!session->inotifyFd.valid()) initError = errno;
    session->wakeFd = FileDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!session->wakeFd.valid() && initError == 0) initError = errno;
    if (initError != 0) {
        // Watching stays "on" without events, so that callers do not retry
        // (and report) on every look at the directory.
        session->complete = false;
        reportOnce(initError == EMFILE ? instanceLimitMessage()
                                       : std::string("The seal directory cannot be watched for changes: ") +
                                             std::strerror(initError) +
                                             ". Changes are found by the rescans every 30 seconds.");
        // No thread will run to set it, and waitUntilArmed() would otherwise block.
        session->armed->set();
        session_ = std::move(session);
        return;
    }
    session->tree =
        std::make_unique<InotifyTree>(session->inotifyFd.get(), directory, addWatch_, &session->stopping);
    // The thread arms the tree before it reads events: events of folders
    // armed early wait in the queue meanwhile.
    Session* running = session.get();
    // The raw pointer stays valid when the unique_ptr moves below, and stopLocked() joins the
    // thread before it destroys the Session.
    session->thread = std::thread([this, running] { run(*running); });
    session_ = std::move(session);
}

void InotifyWatcher::waitUntilArmed() {
    std::shared_ptr<ArmedSignal> armed;
    {
        std::lock_guard lock(mutex_);
        if (!session_) return;
        armed = session_->armed;
    }
    // Waits without mutex_, so that unwatch() can get in and cut the arming short.
    armed->wait();
}

void InotifyWatcher::unwatch() {
    std::lock_guard lock(mutex_);
    stopLocked();
}

// Expects mutex_ to be held. Clearing live silences callbacks already posted, stopping ends an
// arming in progress, and the eventfd wakes a thread asleep in poll(). The join can finish under
// the lock because run() and the methods it calls here do not take mutex_. The session goes last,
// as the thread uses it until it ends.
void InotifyWatcher::stopLocked() {
    if (!session_) return;
    session_->live->store(false);
    session_->stopping = true;
    if (session_->thread.joinable()) {
        uint64_t one = 1;
        writeAll(session_->wakeFd.get(), &one, sizeof one);
        session_->thread.join();
    }
    session_->armed->set();
    session_.reset();
}

bool InotifyWatcher::isWatching() const {
    std::lock_guard lock(mutex_);
    return session_ != nullptr;
}

bool InotifyWatcher::isComplete() const {
    std::lock_guard lock(mutex_);
    return !session_ || session_->complete;
}

void InotifyWatcher::noteArmed(Session& session, bool limitReached) {
    if (!limitReached) return;
    session.complete = false;
    reportOnce(watchLimitMessage());
}

void InotifyWatcher::reportOnce(const std::string& message) {
    // exchange() lets one caller through even when two threads report together; a later watch()
    // does not reset the flag.
    if (problemReported_.exchange(true)) return;
    // Through the main thread, so that a report never runs inside watch()
    // with the caller's locks held.
    post_([report = report_, message] { report(message); });
}

void InotifyWatcher::run(Session& session) {
    noteArmed(session, session.tree->arm("", false).limitReached);
    session.armed->set();
    pollfd fds[2] = {{session.inotifyFd.get(), POLLIN, 0}, {session.wakeFd.get(), POLLIN, 0}};
    std::optional<std::chrono::steady_clock::time_point> batchEnd;
    for (;;) {
        int timeout = -1;
        if (batchEnd) {
            // With a 2000 ms window and a first change at 0, an event at 1500 leaves a timeout of
            // 500. Rounding up avoids a run of zero timeouts in the last fraction of a
            // millisecond, and the floor of 0 matters because poll() takes a negative timeout as
            // endless.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*batchEnd - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        if ((fds[1].revents & POLLIN) != 0) return;
        // drain() stands before the batchEnd test so that the queue is emptied and the watches are
        // kept current during an open batch too.
        if ((fds[0].revents & POLLIN) != 0 && drain(session) && !batchEnd)
            batchEnd = std::chrono::steady_clock::now() + window_;
        if (batchEnd && std::chrono::steady_clock::now() >= *batchEnd) {
            batchEnd.reset();
            // Copies are captured because the session may be gone when the main thread gets to the
            // callback.
            post_([live = session.live, onChange = session.onChange] {
                if (live->load()) onChange();
            });
        }
    }
}

bool InotifyWatcher::drain(Session& session) {
    alignas(inotify_event) char buffer[64 * 1024];
    bool counted = false;
    for (;;) {
        ssize_t got = ::read(session.inotifyFd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return counted;
        for (const char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // The kernel pads names with zero bytes and len includes them: "a.txt" with len 16
            // gives a name of five characters and a step of 16 + 16 bytes.
            std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            // Every event is handled, also after one has counted: folder
            // events arm and disarm watches.
            if (handle(session, event->mask, event->wd, name)) counted = true;
            at += sizeof(inotify_event) + event->len;
        }
    }
}

bool InotifyWatcher::handle(Session& session, uint32_t mask, int watchDescriptor, std::string_view name) {
    InotifyTree& tree = *session.tree;
    if ((mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost, folder creations among them: arm again.
        noteArmed(session, tree.arm("", false).limitReached);
        return true;
    }
    if ((mask & IN_IGNORED) != 0) {
        tree.forget(watchDescriptor);
        return false;
    }
    const std::string* folder = tree.folderOf(watchDescriptor);
    // Events still queued from a disarmed folder have no entry any more, and events about a
    // watched folder itself have no name.
    if (folder == nullptr || name.empty()) return false;
    if ((mask & IN_ISDIR) == 0) return countsAsChange(mask, name);

    std::string child = InotifyTree::join(*folder, name);
    if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        // Files put inside before the watch existed gave no event, so the listing has to look for
        // them.
        InotifyTree::Armed armed = tree.arm(child, true);
        noteArmed(session, armed.limitReached);
        // A folder that cannot be looked into may hold anything.
        return armed.filesInside || armed.limitReached;
    }
    // A moved folder keeps its watch under the old path, so it must be ended here; the watch of a
    // deleted one ends with IN_IGNORED.
    if ((mask & IN_MOVED_FROM) != 0) tree.disarm(child);
    return false;
}
