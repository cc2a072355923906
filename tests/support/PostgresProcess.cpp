/*
 * Runs a private PostgreSQL server for tests, from creating its data directory to shutting it down
 * or killing it. The constructor finds the installed programs, prepares the directory, runs
 * initdb, picks a port and starts the server; start() returns only once pg_isready succeeds. Data
 * directory, port and log file stay the same across stop() or kill() and a later start(). Server
 * and initdb run through setpriv, as the postgres user when the tests run as root, while psql and
 * pg_isready connect over loopback as clients.
 */
#include "support/PostgresProcess.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// The newest installed server's programs: Debian keeps them per version.
std::optional<fs::path> findBinDir() {
    std::optional<fs::path> best;
    int bestVersion = 0;
    std::error_code error;
    // With the error_code, a missing directory yields an empty loop instead of an exception, and
    // the search goes on along the PATH.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string name = entry.path().filename().string();
        // Compared as numbers, so 15 beats 9, which a text comparison would reverse. A name
        // without leading digits gives 0 and never wins.
        const int version = std::atoi(name.c_str());
        if (version > bestVersion && fs::exists(entry.path() / "bin" / "initdb") &&
            fs::exists(entry.path() / "bin" / "postgres")) {
            bestVersion = version;
            best = entry.path() / "bin";
        }
    }
    if (best) return best;
    // Elsewhere: initdb on the PATH, with its companions beside it.
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path initdb = fs::path(dir) / "initdb";
        if (!fs::exists(initdb)) continue;
        // Resolves symbolic links, since an initdb merely linked into a PATH directory need not
        // have postgres beside the link.
        const fs::path real = fs::canonical(initdb, error).parent_path();
        if (!error && fs::exists(real / "postgres") && fs::exists(real / "pg_isready")) return real;
    }
    return std::nullopt;
}

const std::optional<fs::path>& binDir() {
    // Searched once per process; a failed search is remembered too.
    static const std::optional<fs::path> dir = findBinDir();
    return dir;
}

bool runningAsRoot() { return ::geteuid() == 0; }

// True once `pid` has ended (a zombie has ended too: it holds nothing).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    // No readable stat entry means the process is gone and reaped.
    if (!std::getline(stat, content)) return true;
    // The program name stands in parentheses and may itself contain ")", so the last one counts.
    // In "42 (a) b) Z" it is at index 8, and the state letter at 10.
    const size_t close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

std::vector<pid_t> childrenOf(pid_t pid) {
    // Lists the children of the main thread, whose thread id equals the pid. An unreadable file
    // gives an empty list.
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; list >> child;) children.push_back(child);
    return children;
}

}  // namespace

std::optional<std::string> PostgresProcess::unavailableReason() {
    if (!binDir())
        return "PostgreSQL is not installed (no initdb and postgres); scripts/install-deps.sh installs it.";
    if (runningAsRoot() && ::getpwnam("postgres") == nullptr)
        return "Running as root, but there is no \"postgres\" user to run the server as.";
    return std::nullopt;
}

PostgresProcess::PostgresProcess(Options options) : options_(std::move(options)) {
    // Also secures what follows: past this check binDir() has a value, and a root run has a
    // postgres user to look up.
    if (const auto reason = unavailableReason()) throw std::runtime_error(*reason);
    binDir_ = *binDir();
    dataDir_ = scratch_ / "data";
    fs::create_directory(dataDir_);
    // initdb refuses to run as root, so the directory must belong to the postgres user before the
    // tool runs.
    if (runningAsRoot()) {
        const passwd* user = ::getpwnam("postgres");
        if (::chown(dataDir_.c_str(), user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + dataDir_.string() + " to the postgres user");
    }
    // The server refuses a data directory that other users can access.
    fs::permissions(dataDir_, fs::perms::owner_all, fs::perm_options::replace);
    // Trust authentication is why conninfo() and psql() carry no password.
    runTool("initdb", {"-D", dataDir_.string(), "-U", "postgres", "--auth=trust", "-E", "UTF8", "--locale=C",
                       "--no-sync", "--no-instructions"});
    // Chosen once and reused by each start(), so connection strings handed out earlier still fit
    // after a restart.
    port_ = freeLoopbackPort();
    start();
}

PostgresProcess::~PostgresProcess() {
    try {
        if (running()) stop();
    } catch (...) {
        // The scratch directory goes anyway.
    }
}

PostgresProcess& PostgresProcess::shared() {
    // Created on the first call and destroyed at program exit. If construction throws, the next
    // call tries again.
    static PostgresProcess server;
    return server;
}

std::vector<std::string> PostgresProcess::asServerUser(const fs::path& program) const {
    // setpriv execs in place, so the child is the program itself; it goes
    // down with the test program even when that one is killed.
    std::vector<std::string> words = {"setpriv", "--pdeathsig", "SIGQUIT"};
    // Changing user needs root; otherwise the server runs as the current user.
    if (runningAsRoot()) words.insert(words.end(), {"--reuid=postgres", "--regid=postgres", "--init-groups"});
    words.push_back(program.string());
    return words;
}

void PostgresProcess::runTool(const std::string& tool, const std::vector<std::string>& args) const {
    auto words = asServerUser(binDir_ / tool);
    words.insert(words.end(), args.begin(), args.end());
    const auto result = runProgram(words.front(), {words.begin() + 1, words.end()});
    if (result.exitStatus != 0) throw std::runtime_error(tool + " failed: " + result.err + result.out);
}

std::string PostgresProcess::conninfo(const std::string& database) const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + database;
}

std::string PostgresProcess::createDatabase() {
    // The counter gives each call a new name, so tests sharing one server do not meet in the same
    // database.
    const std::string name = "test" + std::to_string(++databases_);
    psql("CREATE DATABASE " + name);
    return conninfo(name);
}

std::string PostgresProcess::psql(const std::string& sql, const std::string& database) const {
    // -X ignores a personal psqlrc, and -A with -t leaves bare values: "SELECT 1" returns "1" and
    // a newline, without header or padding.
    const auto result = runProgram(binDir_ / "psql",
                                   {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                                    std::to_string(port_), "-U", "postgres", "-d", database, "-c", sql});
    if (result.exitStatus != 0) throw std::runtime_error("psql failed: " + result.err);
    return result.out;
}

void PostgresProcess::start() {
    auto words = asServerUser(binDir_ / "postgres");
    const std::vector<std::string> settings = {
        "listen_addresses=127.0.0.1",
        "port=" + std::to_string(port_),
        "unix_socket_directories=",
        "max_connections=200",
        "fsync=" + std::string(options_.durable ? "on" : "off"),
        "full_page_writes=" + std::string(options_.durable ? "on" : "off")};
    words.insert(words.end(), {"-D", dataDir_.string()});
    // The caller's settings come second because PostgreSQL lets the last -c for a name win, so
    // they can override the defaults above.
    for (const auto& list : {settings, options_.settings})
        for (const auto& setting : list) words.insert(words.end(), {"-c", setting});
    ChildOptions childOptions;
    // Appending keeps the messages of earlier runs when the server is started again.
    childOptions.out = ChildStream::appendTo(scratch_ / "server.log");
    childOptions.err = ChildStream::appendTo(scratch_ / "server.log");
    server_ = std::make_unique<ChildProcess>(
        words.front(), std::vector<std::string>(words.begin() + 1, words.end()), childOptions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto ready = runProgram(
            binDir_ / "pg_isready",
            {"-q", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U", "postgres", "-d", "postgres"});
        if (ready.exitStatus == 0) return;
        // A server that has exited will never become ready, so this fails at once with its log
        // instead of using up the 60 seconds.
        if (!server_->running()) throw std::runtime_error("PostgreSQL did not start:\n" + log());
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("PostgreSQL did not accept connections in time:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PostgresProcess::stop() {
    if (!server_) return;
    // SIGINT asks PostgreSQL for a fast shutdown: it disconnects clients and closes down cleanly,
    // where SIGTERM would wait for them to leave.
    server_->signal(SIGINT);
    server_->wait();
    server_.reset();
}

void PostgresProcess::kill() {
    if (!server_ || !server_->running()) return;
    // Held still first, so that it starts no process while they are killed.
    server_->signal(SIGSTOP);
    // Must be read while the server is alive: once it dies, its children get another parent and
    // drop off this list.
    const auto children = childrenOf(server_->pid());
    for (const pid_t child : children) ::kill(child, SIGKILL);
    server_->signal(SIGKILL);
    server_->wait();
    server_.reset();
    // The server's children are not this program's own, so waitpid cannot collect them and /proc
    // is polled instead. One deadline of 10 seconds covers them all; after it, kill() returns
    // regardless.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const pid_t child : children)
        while (!ended(child) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// False as well after stop() or kill(), which reset the pointer.
bool PostgresProcess::running() { return server_ && server_->running(); }

std::string PostgresProcess::log() const {
    // A log that cannot be opened reads as empty text.
    std::ifstream in(scratch_ / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
