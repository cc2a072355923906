// The local sealing service under many concurrent clients: each client
// registers 45 hashes (under a request id of its own, as a client that
// retries does) and fetches their seals, over and over, for a fixed time:
// one SQLite instance with keep-alive connections and with a new connection
// per request, then the same with 100 hashes per registration, then three
// instances on one PostgreSQL database (a server of the benchmark's own,
// committing durably) with the clients spread round robin. The services run
// as their own processes (fresh ones per run), so their peak memory is their
// own. Then, in this process, the leader's round building over 200,000
// waiting registrations on each store.
//
//   bench_sealserver_load [--server PATH] [--clients N] [--seconds S] [--only MODE]
//
// Targets: no errors; requests per second well above, and p99 latency well
// below, the figures before the service read its own requests (printed
// beside ours); with 100 hashes per registration on one SQLite instance, at
// least 3x the hashes per second (registered plus fetched) of the service
// whose store took one request at a time, p99 under 150 ms; three instances
// on PostgreSQL at least 3x the registrations per second of one SQLite
// instance with p99 under 250 ms; round building at least 80,000 items/s on
// the leader. Exit status 1 when any request failed.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/BenchOptions.h"
#include "sealformat/Digest.h"
#include "sealserver/Anchorer.h"
#include "sealserver/ServerConfig.h"
#include "sealserver/store/OpenStore.h"
#include "support/PostgresProcess.h"
#include "support/SealServiceProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* kAuth =
    "nzJD+dh4m2T+nPLdKSnskp3vXqCWKXsClipJnQNkZ6I= ojlRqbG41xpwtzFV2YK6qKw/bHXyw0JOqVU9bIBY6Zc=";
// Hashes per second, registered plus fetched, with 100 hashes a request, of
// the service whose store took one request at a time: the median of 6 runs
// of --only hundreds on 15 processors, alternating with the service after it
// (p99 440 ms then).
constexpr double kHundredsBefore = 26'800;

struct Options {
    std::filesystem::path server;
    int clients = 32;
    int seconds = 30;
    std::string only;  // one mode, or all when empty
};

// The service as its own process on a free port.
class ServiceProcess {
public:
    ServiceProcess(const std::filesystem::path& binary, const std::vector<std::string>& storeArgs)
        : process_(binary, withPort(storeArgs), "/dev/null") {
        const auto line = process_.readLine(std::chrono::seconds(30)).value_or("");
        const size_t colon = line.rfind(':');
        if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos)
            throw std::runtime_error("The sealing service did not start: \"" + line + "\"");
        port_ = std::stoi(line.substr(colon + 1));
    }
    int port() const { return port_; }
    /// Stops the service (SIGTERM); its peak resident memory in MiB.
    double stop() {
        process_.signal(SIGTERM);
        process_.wait();
        return static_cast<double>(process_.maxRssKiB()) / 1024.0;
    }

private:
    static std::vector<std::string> withPort(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", "0"});
        return args;
    }
    testsupport::PipedProcess process_;
    int port_ = 0;
};

// What the clients run against: instances of one store.
struct Deployment {
    const char* name;
    bool keepAlive;
    size_t instances;
    testsupport::PostgresProcess* database;  // nullptr: SQLite
    int hashesPerRegistration = 45;
};

struct RunResult {
    std::vector<double> latenciesMs;
    size_t registrations = 0;
    size_t hashes = 0;  // registered plus fetched
    size_t errors = 0;
    double seconds = 0;
    double peakMemoryMiB = 0;
};

std::string hashList(int client, uint64_t round, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        const std::string text =
            std::to_string(client) + "/" + std::to_string(round) + "/" + std::to_string(i);
        if (i > 0) list += "%2C";
        list +=
            sealformat::toHex(sealformat::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    return list;
}

RunResult run(const Options& options, const Deployment& deployment) {
    const auto dataDir =
        std::filesystem::temp_directory_path() / ("qv-bench-load-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dataDir);
    const bool keepAlive = deployment.keepAlive;
    RunResult result;
    {
        const std::string conninfo = deployment.database ? deployment.database->createDatabase() : "";
        std::vector<std::unique_ptr<ServiceProcess>> services;
        std::vector<int> ports;
        for (size_t i = 0; i < deployment.instances; ++i) {
            std::vector<std::string> args = {"--data-dir", (dataDir / std::to_string(i)).string()};
            if (deployment.database) args.insert(args.end(), {"--store-conninfo", conninfo});
            services.push_back(std::make_unique<ServiceProcess>(options.server, args));
            ports.push_back(services.back()->port());
        }
        std::mutex mutex;
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        const auto started = Clock::now();
        for (int c = 0; c < options.clients; ++c) {
            clients.emplace_back([&, c] {
                std::vector<double> latencies;
                size_t errors = 0;
                size_t registrations = 0;
                size_t hashes = 0;
                // Client-side round robin: each client keeps to one instance.
                const int port = ports[static_cast<size_t>(c) % ports.size()];
                std::unique_ptr<httplib::Client> kept;
                auto post = [&](const std::string& operation, const std::string& body) {
                    std::unique_ptr<httplib::Client> fresh;
                    if (!kept || !keepAlive) {
                        fresh = std::make_unique<httplib::Client>("127.0.0.1", port);
                        fresh->set_keep_alive(keepAlive);
                        // As libcurl does: a body sent apart from its head
                        // would otherwise wait for the delayed ACK (40 ms).
                        fresh->set_tcp_nodelay(true);
                        fresh->set_read_timeout(std::chrono::seconds(120));
                        fresh->set_connection_timeout(std::chrono::seconds(30));
                    }
                    if (keepAlive && !kept) kept = std::move(fresh);
                    httplib::Client& client = keepAlive ? *kept : *fresh;
                    const auto begin = Clock::now();
                    auto answer = client.Post("/platform/API/v8/" + operation, {{"X-ApiKey", kAuth}}, body,
                                              "application/x-www-form-urlencoded");
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                    if (!answer || answer->status != 200) {
                        ++errors;
                        return nlohmann::json();
                    }
                    return nlohmann::json::parse(answer->body, nullptr, false);
                };
                for (uint64_t round = 0; !stop; ++round) {
                    const auto registered = post(
                        "register", "hashes=" + hashList(c, round, deployment.hashesPerRegistration) +
                                        "&requestId=c" + std::to_string(c) + "-r" + std::to_string(round));
                    if (stop || !registered.contains("documents")) continue;
                    ++registrations;
                    hashes += registered["documents"].size();
                    std::string ids;
                    for (const auto& document : registered["documents"])
                        ids += (ids.empty() ? "" : "%2C") + document["retrievalId"].get<std::string>();
                    const auto fetched = post("getseal", "retrievalIds=" + ids);
                    if (fetched.contains("documents")) hashes += fetched["documents"].size();
                }
                std::lock_guard<std::mutex> lock(mutex);
                result.latenciesMs.insert(result.latenciesMs.end(), latencies.begin(), latencies.end());
                result.errors += errors;
                result.registrations += registrations;
                result.hashes += hashes;
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
        stop = true;
        for (auto& client : clients) client.join();
        result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        for (auto& service : services) result.peakMemoryMiB = std::max(result.peakMemoryMiB, service->stop());
    }
    std::filesystem::remove_all(dataDir);
    return result;
}

// The leader's round building over `count` waiting registrations: items
// moved into rounds, trees built and roots fixed, per second.
double roundBuilding(const sealserver::ServerConfig& config, size_t count) {
    auto store = sealserver::openSealStore(config);
    const sealserver::RegistrationInfo info{"bench", {"devledger"}, std::nullopt, std::nullopt, std::nullopt};
    std::vector<sealformat::Digest> batch(1000);
    for (size_t done = 0; done < count; done += batch.size()) {
        for (size_t i = 0; i < batch.size(); ++i) {
            const std::string text = "round/" + std::to_string(done + i);
            batch[i] = sealformat::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        }
        store->addSingles(info, batch, {});
    }
    sealserver::Anchorer anchorer(*store, {}, std::chrono::hours(1), [] { return uint64_t{0}; });
    const auto begin = Clock::now();
    anchorer.runOnce();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return static_cast<double>(count) / seconds;
}

double percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) return 0;
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

void print(const char* mode, const Options& options, RunResult& r) {
    const double perSecond = static_cast<double>(r.latenciesMs.size()) / r.seconds;
    const double p50 = percentile(r.latenciesMs, 0.50);
    const double p99 = percentile(r.latenciesMs, 0.99);
    const double max =
        r.latenciesMs.empty() ? 0 : *std::max_element(r.latenciesMs.begin(), r.latenciesMs.end());
    std::printf("%-20s %7d %7.0f %9zu %8.0f %8.1f %8.1f %8.1f %6zu %9.1f %8.0f\n", mode, options.clients,
                r.seconds, r.latenciesMs.size(), perSecond, p50, p99, max, r.errors, r.peakMemoryMiB,
                static_cast<double>(r.registrations) / r.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.server = std::filesystem::canonical("/proc/self/exe").parent_path() / "quorvantis-sealserver";
    OptionTable table;
    table.value("--server", "PATH", "the service program (default quorvantis-sealserver beside this one)",
                [&](const std::string& v) { options.server = v; });
    table.value("--clients", "N", "concurrent clients (default 32)",
                [&](const std::string& v) { options.clients = benchcommon::countValue(v, 1); });
    table.value("--seconds", "S", "seconds of each mode (default 30)",
                [&](const std::string& v) { options.seconds = benchcommon::countValue(v, 1); });
    table.value("--only", "MODE",
                "one mode: keep-alive, new-connection, hundreds, postgresql or rounds (default all)",
                [&](const std::string& v) {
                    if (v != "keep-alive" && v != "new-connection" && v != "hundreds" && v != "postgresql" &&
                        v != "rounds")
                        throw MalformedValue(
                            "It is one of keep-alive, new-connection, hundreds, postgresql, rounds.");
                    options.only = v;
                });
    if (auto status = benchcommon::readBenchOptions(table, argc, argv, "[OPTION...]")) return *status;
    const auto runs = [&](const char* mode) { return options.only.empty() || options.only == mode; };
    std::printf("%u cores\n", std::thread::hardware_concurrency());
    std::printf("%-20s %7s %7s %9s %8s %8s %8s %8s %6s %9s %8s\n", "mode", "clients", "seconds", "requests",
                "req/s", "p50 ms", "p99 ms", "max ms", "errors", "peak MiB", "reg/s");
    size_t errors = 0;
    std::optional<RunResult> keptAlive;
    if (runs("keep-alive") || runs("postgresql")) {
        keptAlive = run(options, {"keep-alive", true, 1, nullptr});
        print("keep-alive", options, *keptAlive);
        errors += keptAlive->errors;
    }
    if (runs("new-connection")) {
        auto fresh = run(options, {"new connection", false, 1, nullptr});
        print("new connection", options, fresh);
        errors += fresh.errors;
    }
    if (runs("keep-alive") || runs("new-connection"))
        std::printf(
            "%-20s %7d %7d %9s %8d %8s %8s %8s %6s %9s   (figures before the service read its own "
            "requests)\n",
            "before", 24, 60, "-", 188, "-", "~1000", "-", "0", "-");

    if (runs("hundreds")) {
        auto hundreds = run(options, {"100 hashes", true, 1, nullptr, 100});
        print("100 hashes", options, hundreds);
        errors += hundreds.errors;
        const double p99 = percentile(hundreds.latenciesMs, 0.99);
        std::printf(
            "100 hashes a request: %.0f hashes/s registered plus fetched, p99 %.0f ms "
            "(goal: at least %.0f hashes/s = 3x the %.0f of a store taking one request at a time, "
            "p99 < 150 ms)\n",
            static_cast<double>(hundreds.hashes) / hundreds.seconds, p99, 3 * kHundredsBefore,
            kHundredsBefore);
    }

    std::optional<testsupport::PostgresProcess> database;
    if (runs("postgresql") || runs("rounds"))
        database.emplace(testsupport::PostgresProcess::Options{{}, true});
    if (runs("postgresql")) {
        auto shared = run(options, {"3x PostgreSQL", true, 3, &*database});
        print("3x PostgreSQL", options, shared);
        errors += shared.errors;
        const double sqlitePerSecond = static_cast<double>(keptAlive->registrations) / keptAlive->seconds;
        const double sharedPerSecond = static_cast<double>(shared.registrations) / shared.seconds;
        std::printf(
            "registrations/s: 3x PostgreSQL %.0f = %.2fx one SQLite instance %.0f (goal: 3x, p99 < 250 ms)\n",
            sharedPerSecond, sharedPerSecond / sqlitePerSecond, sqlitePerSecond);
    }

    if (runs("rounds")) {
        constexpr size_t kWaiting = 200'000;
        const auto scratch =
            std::filesystem::temp_directory_path() / ("qv-bench-rounds-" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
        auto sqliteConfig = sealserver::developmentConfig();
        sqliteConfig.dataDir = scratch;
        auto postgresConfig = sqliteConfig;
        postgresConfig.store.kind = sealserver::StoreConfig::Kind::Postgresql;
        postgresConfig.store.conninfo = database->createDatabase();
        std::printf(
            "round building over %zu registrations: SQLite %.0f items/s, PostgreSQL %.0f items/s (goal: "
            "80000)\n",
            kWaiting, roundBuilding(sqliteConfig, kWaiting), roundBuilding(postgresConfig, kWaiting));
        std::filesystem::remove_all(scratch);
    }
    return errors == 0 ? 0 : 1;
}
