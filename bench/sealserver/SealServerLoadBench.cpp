// The local sealing service under many concurrent clients: each client
// registers 45 hashes and fetches their seals, over and over, for a fixed
// time, once with keep-alive connections and once with a new connection per
// request. The service runs as its own process (a fresh one per run), so its
// peak memory is its own.
//
//   bench_sealserver_load [--server PATH] [--clients N] [--seconds S]
//
// Targets: no errors; requests per second well above, and p99 latency well
// below, the figures before the service read its own requests (printed
// beside ours). Exit status 1 when any request failed.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../common/BenchOptions.h"
#include "sealformat/Digest.h"
#include "support/SealServiceProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* kAuth =
    "nzJD+dh4m2T+nPLdKSnskp3vXqCWKXsClipJnQNkZ6I= ojlRqbG41xpwtzFV2YK6qKw/bHXyw0JOqVU9bIBY6Zc=";
constexpr int kHashesPerRegistration = 45;

struct Options {
    std::filesystem::path server;
    int clients = 32;
    int seconds = 30;
};

// The service as its own process on a free port.
class ServiceProcess {
public:
    ServiceProcess(const std::filesystem::path& binary, const std::filesystem::path& dataDir)
        : process_(binary, {"--port", "0", "--data-dir", dataDir.string()}, "/dev/null") {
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
    testsupport::PipedProcess process_;
    int port_ = 0;
};

struct RunResult {
    std::vector<double> latenciesMs;
    size_t errors = 0;
    double seconds = 0;
    double peakMemoryMiB = 0;
};

std::string hashList(int client, uint64_t round) {
    std::string list;
    for (int i = 0; i < kHashesPerRegistration; ++i) {
        const std::string text =
            std::to_string(client) + "/" + std::to_string(round) + "/" + std::to_string(i);
        if (i > 0) list += "%2C";
        list +=
            sealformat::toHex(sealformat::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    return list;
}

RunResult run(const Options& options, bool keepAlive) {
    const auto dataDir =
        std::filesystem::temp_directory_path() / ("qv-bench-load-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dataDir);
    RunResult result;
    {
        ServiceProcess service(options.server, dataDir);
        std::mutex mutex;
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        const auto started = Clock::now();
        for (int c = 0; c < options.clients; ++c) {
            clients.emplace_back([&, c] {
                std::vector<double> latencies;
                size_t errors = 0;
                std::unique_ptr<httplib::Client> kept;
                auto post = [&](const std::string& operation, const std::string& body) {
                    std::unique_ptr<httplib::Client> fresh;
                    if (!kept || !keepAlive) {
                        fresh = std::make_unique<httplib::Client>("127.0.0.1", service.port());
                        fresh->set_keep_alive(keepAlive);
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
                    const auto registered = post("register", "hashes=" + hashList(c, round));
                    if (stop || !registered.contains("documents")) continue;
                    std::string ids;
                    for (const auto& document : registered["documents"])
                        ids += (ids.empty() ? "" : "%2C") + document["retrievalId"].get<std::string>();
                    post("getseal", "retrievalIds=" + ids);
                }
                std::lock_guard<std::mutex> lock(mutex);
                result.latenciesMs.insert(result.latenciesMs.end(), latencies.begin(), latencies.end());
                result.errors += errors;
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
        stop = true;
        for (auto& client : clients) client.join();
        result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        result.peakMemoryMiB = service.stop();
    }
    std::filesystem::remove_all(dataDir);
    return result;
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
    std::printf("%-16s %7d %7.0f %9zu %8.0f %8.1f %8.1f %8.1f %6zu %9.1f\n", mode, options.clients, r.seconds,
                r.latenciesMs.size(), perSecond, p50, p99, max, r.errors, r.peakMemoryMiB);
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
    if (auto status = benchcommon::readBenchOptions(table, argc, argv, "[OPTION...]")) return *status;
    std::printf("%-16s %7s %7s %9s %8s %8s %8s %8s %6s %9s\n", "mode", "clients", "seconds", "requests",
                "req/s", "p50 ms", "p99 ms", "max ms", "errors", "peak MiB");
    auto keptAlive = run(options, true);
    print("keep-alive", options, keptAlive);
    auto fresh = run(options, false);
    print("new connection", options, fresh);
    std::printf(
        "%-16s %7d %7d %9s %8d %8s %8s %8s %6s %9s   (figures before the service read its own requests)\n",
        "before", 24, 60, "-", 188, "-", "~1000", "-", "0", "-");
    return keptAlive.errors + fresh.errors == 0 ? 0 : 1;
}
