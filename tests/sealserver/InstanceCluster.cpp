/*
 * Runs several server processes on one newly created database, loads them from client threads, and
 * audits afterwards what was acknowledged. The clients keep a reference to the cluster, so they
 * must be stopped or destroyed before it. They ask it for ports on each attempt while a test
 * kills, freezes and restarts instances, so its mutex guards processes, ports and start counts.
 * The audit then compares the documents and item count the clients gathered with HTTP answers, SQL
 * counts, the exported ledger and an offline checker.
 */
#include "InstanceCluster.h"

#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <set>

#include "core/Util.h"
#include "sealformat/LedgerRecord.h"
#include "sealformat/Seal.h"
#include "support/TestSupport.h"

namespace sealtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The anchoring lock's two halves as pg_locks shows a bigint key.
constexpr const char* kLeaderQuery =
    "SELECT t.holder FROM anchoring_turn t WHERE EXISTS (SELECT 1 FROM pg_locks l WHERE l.locktype = "
    "'advisory' "
    "AND l.granted AND l.classid = 1364611909 AND l.objid = 1095499777 "
    "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()))";

// Cuts the line end psql leaves, so that a count printed as "0\n" compares equal to "0". Leading
// blanks stay.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

InstanceCluster::InstanceCluster(testsupport::PostgresProcess& database, const fs::path& dir,
                                 size_t instances)
    : database_(database), dir_(dir), conninfo_(database.createDatabase()), instances_(instances) {
    // Relies on the database name being the last setting: "host=/tmp dbname=t1" gives "t1".
    // Without any '=' the npos + 1 wraps to 0 and the whole string is taken.
    databaseName_ = conninfo_.substr(conninfo_.rfind('=') + 1);
    for (size_t i = 0; i < instances; ++i) start(i);
}

InstanceCluster::~InstanceCluster() {
    // An instance that is already killed has no process, and signal() returns at once for it, so
    // no check is needed here.
    for (size_t i = 0; i < instances_.size(); ++i) {
        signal(i, SIGCONT);
        signal(i, SIGKILL);
    }
}

void InstanceCluster::start(size_t i) {
    int starts = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The count goes into the log name, so a restart leaves the killed run's log readable: the
        // second start of instance 1 writes instance-1-start-2.log.
        starts = ++instances_[i].starts;
    }
    const auto log = dir_ / ("instance-" + std::to_string(i) + "-start-" + std::to_string(starts) + ".log");
    // Launched without the lock, so that clients can go on reading ports while this instance comes
    // up. Port 0 lets the system choose a free port, so a restart may listen elsewhere; the data
    // directory depends on the index alone and is kept.
    auto [process, port] =
        startServerProcess({"--port", "0", "--data-dir", (dir_ / ("data-" + std::to_string(i))).string(),
                            "--store-conninfo", conninfo_, "--anchor-interval", "0.2"},
                           log);
    // Process and port are published under one lock, so a reader sees both or neither.
    std::lock_guard<std::mutex> lock(mutex_);
    instances_[i].process = std::move(process);
    instances_[i].port = port;
}

void InstanceCluster::signal(size_t i, int signalNumber) {
    // Takes the process out of the slot so that the wait for its end happens after the mutex is
    // released; waiting under the lock would hold up every client asking for ports.
    std::unique_ptr<ChildProcess> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!instances_[i].process) return;
        instances_[i].process->signal(signalNumber);
        // Other signals leave process and port in place: an instance frozen with SIGSTOP is still
        // listed by ports(), and clients run into their timeouts on it.
        if (signalNumber == SIGKILL) {
            ended = std::move(instances_[i].process);
            instances_[i].port = 0;
        }
    }
    if (ended) ended->wait();
}

std::vector<int> InstanceCluster::ports() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> ports;
    for (const auto& instance : instances_) ports.push_back(instance.port);
    return ports;
}

std::optional<size_t> InstanceCluster::leader() {
    std::string holder;
    try {
        // Queried before the mutex is taken, so a slow database does not block the clients.
        holder = trimmed(sql(kLeaderQuery));
    } catch (const std::runtime_error&) {
        return std::nullopt;  // the database is down
    }
    const size_t colon = holder.rfind(':');
    // No row means nobody holds the lock, and the empty text has no colon.
    if (colon == std::string::npos) return std::nullopt;
    // The holder ends in the process id: "name:4711" gives 4711. Searching from the right
    // tolerates colons earlier in the text.
    const pid_t pid = std::stoi(holder.substr(colon + 1));
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < instances_.size(); ++i)
        if (instances_[i].process && instances_[i].process->pid() == pid) return i;
    // The pid belongs to no process held here, for instance one killed a moment ago.
    return std::nullopt;
}

// Having no leader for a while just keeps the wait going. With an empty `previous`, whichever
// instance leads first is accepted.
bool InstanceCluster::newLeader(std::optional<size_t> previous, std::chrono::milliseconds timeout) {
    return eventually(
        [&] {
            const auto now = leader();
            return now && now != previous;
        },
        timeout);
}

std::string InstanceCluster::sql(const std::string& statement) {
    return database_.psql(statement, databaseName_);
}

// Reads the log files directly under the directory, without entering the data directories; the
// order is whatever the file system yields.
std::string InstanceCluster::logs() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().extension() == ".log")
            text += "--- " + entry.path().filename().string() + "\n" + Util::readFileAsText(entry.path());
    return text;
}

RegisteringClients::RegisteringClients(InstanceCluster& cluster, size_t clients,
                                       std::chrono::milliseconds pace)
    : cluster_(cluster), pace_(pace) {
    // cpp-httplib builds its response-line pattern, a function-local static,
    // on first use, behind a guard whose fast path the race detector cannot
    // see inside the library. One answer read here builds it before the
    // clients start.
    for (int port : cluster_.ports()) {
        // Any HTTP status will do, since the pattern is built by reading a response line; an
        // instance that does not answer is passed over for the next.
        if (port != 0 && httplib::Client("127.0.0.1", port).Get("/")) break;
    }
    // The index is captured by value because the loop goes on changing it while the thread starts.
    for (size_t c = 0; c < clients; ++c) threads_.emplace_back([this, c] { run(c); });
}

RegisteringClients::~RegisteringClients() { stop(); }

// Can be called again: joined threads are skipped, so the destructor may follow an explicit stop.
// It can take as long as the slowest request under way, which may run to its 90 second deadline.
void RegisteringClients::stop() {
    stopping_ = true;
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

void RegisteringClients::run(size_t client) {
    // The flag is read between rounds and not between attempts, so a request once begun goes on to
    // an acknowledgement, a refusal or the deadline.
    for (uint64_t round = 0; !stopping_; ++round) {
        if (round > 0) std::this_thread::sleep_for(pace_);
        const bool bulk = round % 2 == 1;
        std::vector<std::string> contents;
        std::vector<std::string> hashes;
        for (int i = 0; i < (bulk ? 8 : 3); ++i) {
            contents.push_back("client " + std::to_string(client) + " round " + std::to_string(round) + " #" +
                               std::to_string(i));
            hashes.push_back(hashHex(contents.back()));
        }
        Params params{{"hashes", joined(hashes)},
                      {"requestId", "c" + std::to_string(client) + "-r" + std::to_string(round)}};
        if (bulk) params["mode"] = "bulkSeal";
        // Built once and resent unchanged, so each retry carries the same request id, such as
        // c0-r1. A retry stored as a second registration would show up in the audit's count.
        const std::string body = formBody(params);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        for (size_t attempt = 0;; ++attempt) {
            // Read anew for each attempt, because a restarted instance may have another port.
            const auto ports = cluster_.ports();
            // Each client begins at its own instance and moves on by one per attempt: client 1 of
            // three instances tries 1, 2, 0, 1. The modulo needs a cluster of at least one.
            const int port = ports[(client + attempt) % ports.size()];
            // 0: no answer (an instance down, frozen or cut off).
            int status = 0;
            std::string answer;
            if (port != 0) {
                httplib::Client http("127.0.0.1", port);
                http.set_connection_timeout(std::chrono::seconds(1));
                // A frozen process can still have connections accepted by the kernel, so it is the
                // read timeout that frees the client to try another instance.
                http.set_read_timeout(std::chrono::seconds(3));
                http.set_write_timeout(std::chrono::seconds(3));
                if (auto result =
                        http.Post("/platform/API/v8/register", {{"X-ApiKey", kKeyA + " " + kCredentialA}},
                                  body, "application/x-www-form-urlencoded")) {
                    status = result->status;
                    answer = result->body;
                }
            }
            if (status == 200) {
                const json reply = json::parse(answer);
                // Documents and item count change under one lock, but their getters lock
                // separately; call stop() before reading both for an audit.
                std::lock_guard<std::mutex> lock(mutex_);
                if (bulk) {
                    // The reply names the bulk as a whole; member ids are derived by appending 1
                    // to 8.
                    const std::string id = reply["bulkSeal"]["retrievalId"];
                    for (size_t n = 0; n < contents.size(); ++n)
                        acknowledged_.push_back({id + "." + std::to_string(n + 1), contents[n]});
                    // One bulk is one registration: rounds 0 and 1 together add eleven documents
                    // but four items.
                    ++items_;
                } else {
                    for (size_t n = 0; n < contents.size(); ++n)
                        acknowledged_.push_back({reply["documents"][n]["retrievalId"], contents[n]});
                    items_ += contents.size();
                }
                break;
            }
            // A 4xx is final. No answer, or another status such as 503, is retried until the
            // deadline, which is looked at after a failed attempt, so a late 200 still counts.
            const bool refused = status >= 400 && status < 500;
            if (refused || std::chrono::steady_clock::now() > deadline) {
                std::lock_guard<std::mutex> lock(mutex_);
                refusals_.push_back(params["requestId"] + ": " +
                                    (refused ? std::to_string(status) + " " + answer : "no answer in time"));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

size_t RegisteringClients::acknowledgedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return acknowledged_.size();
}

std::vector<Acknowledged> RegisteringClients::acknowledged() {
    std::lock_guard<std::mutex> lock(mutex_);
    return acknowledged_;
}

size_t RegisteringClients::registeredItems() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

std::vector<std::string> RegisteringClients::refusals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
}

namespace {

// Result of one pass over the documents. A seal not obtained stays null in `seals`; `incomplete`
// is kept apart from `problems` because waiting may still cure it.
struct SealCheck {
    std::vector<std::string> problems;
    size_t incomplete = 0;
    std::vector<json> seals;  // one per acknowledged document, in order
};

// The seal of every acknowledged document, or a problem for each one that
// has none or one for other content.
SealCheck checkSeals(int port, const std::vector<Acknowledged>& acknowledged) {
    SealCheck check;
    check.seals.resize(acknowledged.size());
    auto take = [&](size_t index, const json& document) {
        const auto& expected = acknowledged[index];
        if (!document.contains("seal")) {
            check.problems.push_back(expected.retrievalId + " has no seal");
            return;
        }
        const json& seal = document["seal"];
        const auto proofs = sealformat::parseIndividualSeal(seal);
        // The emptiness test must come first, as it guards proofs[0]. The digest is compared with
        // one computed afresh from the client's text.
        if (proofs.empty() || sealformat::toHex(proofs[0].docHash) != hashHex(expected.content))
            check.problems.push_back(expected.retrievalId + " is sealed for other content");
        // A seal without the field counts as incomplete.
        if (!seal.value("isComplete", false)) ++check.incomplete;
        check.seals[index] = seal;
    };
    // Asks for 400 ids at a time: 900 documents go as 0 to 399, 400 to 799 and 800 to 899.
    for (size_t start = 0; start < acknowledged.size(); start += 400) {
        const size_t end = std::min(acknowledged.size(), start + 400);
        std::vector<std::string> ids;
        for (size_t i = start; i < end; ++i) ids.push_back(acknowledged[i].retrievalId);
        const auto reply = call(port, "getseal", {{"retrievalIds", joined(ids)}});
        if (reply.status == 200) {
            // Matches answers to documents by position, so the reply must keep the order of the
            // ids sent.
            for (size_t i = start; i < end; ++i) take(i, reply.json["documents"][i - start]);
            continue;
        }
        // One id unknown fails the batch: find which, one by one.
        for (size_t i = start; i < end; ++i) {
            const auto single = call(port, "getseal", {{"retrievalIds", ids[i - start]}});
            if (single.status == 200)
                take(i, single.json["documents"][0]);
            else
                check.problems.push_back(ids[i - start] + " was acknowledged but is unknown (" +
                                         std::to_string(single.status) + ")");
        }
    }
    return check;
}

int anyPort(InstanceCluster& cluster) {
    for (const int port : cluster.ports())
        if (port != 0) return port;
    return 0;
}

}  // namespace

std::vector<std::string> auditAcknowledged(InstanceCluster& cluster,
                                           const std::vector<Acknowledged>& acknowledged,
                                           size_t registeredItems, const fs::path& workDir,
                                           std::chrono::seconds settle) {
    SealCheck seals;
    const auto deadline = std::chrono::steady_clock::now() + settle;
    // Runs at least one pass even when `settle` is zero. Each pass replaces the previous result,
    // so problems seen earlier but since gone are not reported.
    do {
        seals = checkSeals(anyPort(cluster), acknowledged);
        if (seals.incomplete == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (std::chrono::steady_clock::now() < deadline);
    std::vector<std::string> problems = seals.problems;
    if (seals.incomplete > 0)
        problems.push_back(std::to_string(seals.incomplete) +
                           " acknowledged documents have no complete seal");

    const size_t stored = std::stoul(cluster.sql("SELECT count(*) FROM items"));
    // Meaningful once the clients have stopped. Fewer rows point to a lost registration, more to a
    // retry stored twice or a request stored without its client hearing of it.
    if (stored != registeredItems)
        problems.push_back("the store holds " + std::to_string(stored) + " registrations, " +
                           std::to_string(registeredItems) + " were acknowledged");

    // The ledger as quorvantis-sealcheck reads it.
    fs::create_directories(workDir);
    const fs::path ledger = workDir / "devledger.jsonl";
    const auto exported =
        testsupport::runProgram(testsupport::binPath("quorvantis-sealserver"),
                                {"--data-dir", (workDir / "unused").string(), "--store-conninfo",
                                 cluster.conninfo(), "--export-devledger", ledger.string()});
    if (exported.exitStatus != 0) {
        problems.push_back("the ledger could not be exported: " + exported.err);
        // The checks below need the exported ledger, so the audit ends with what it has found so
        // far.
        return problems;
    }
    const auto contents = sealformat::parseLedger(Util::readFileAsText(ledger));
    if (contents.chainBreak)
        problems.push_back("the ledger breaks at record " +
                           std::to_string(contents.chainBreak->recordNumber));
    std::set<std::string> values;
    for (const auto& record : contents.records)
        if (!values.insert(record.value).second)
            problems.push_back("a root was anchored twice: " + record.value);
    const auto ledgerAnchorings =
        std::stoul(cluster.sql("SELECT count(*) FROM anchors WHERE source = 'devledger'"));
    if (ledgerAnchorings != contents.records.size())
        problems.push_back(std::to_string(contents.records.size()) + " ledger records for " +
                           std::to_string(ledgerAnchorings) + " anchorings");
    if (trimmed(cluster.sql("SELECT count(*) FROM rounds WHERE pending <> 0")) != "0")
        problems.push_back("rounds are left unfinished");

    // Every seal checked offline, as its owner would.
    const fs::path files = workDir / "files";
    std::vector<std::string> batch;
    auto checkBatch = [&] {
        // Keeps the final call from starting the checker without files when the count is a
        // multiple of 1000 or no seal was obtained.
        if (batch.empty()) return;
        std::vector<std::string> args = {"--ledger", ledger.string()};
        args.insert(args.end(), batch.begin(), batch.end());
        const auto result = testsupport::runProgram(testsupport::binPath("quorvantis-sealcheck"), args);
        if (result.exitStatus != 0)
            problems.push_back("quorvantis-sealcheck exits with " + std::to_string(result.exitStatus) + ": " +
                               result.out.substr(0, 600) + result.err.substr(0, 300));
        batch.clear();
    };
    for (size_t i = 0; i < acknowledged.size(); ++i) {
        // Its absence is already among the problems from checkSeals.
        if (seals.seals[i].is_null()) continue;
        const fs::path file = files / (std::to_string(i) + ".txt");
        testsupport::writeFile(file, acknowledged[i].content);
        testsupport::writeFile(file.string() + ".seal", seals.seals[i].dump());
        batch.push_back(file.string());
        // Bounds the length of one command line: 2500 seals take three runs, of 1000, 1000 and 500
        // files.
        if (batch.size() == 1000) checkBatch();
    }
    checkBatch();
    return problems;
}

}  // namespace sealtest
