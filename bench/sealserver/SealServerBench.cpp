// Registers 100,000 hashes in one bulk request and fetches the bulk seal,
// against the service running in this process on a loopback port.
// Targets: each request answered in under one second, also while an
// anchoring round over 400,000 registrations is built.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "sealformat/Digest.h"
#include "sealserver/SealServer.h"

namespace {

// Also the number of the last member seal asked for below (".100000"), and the labels spell it out
// as text, so changing it means changing those too.
constexpr size_t kHashes = 100'000;
const char* kAuth =
    "nzJD+dh4m2T+nPLdKSnskp3vXqCWKXsClipJnQNkZ6I= ojlRqbG41xpwtzFV2YK6qKw/bHXyw0JOqVU9bIBY6Zc=";

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The body must already be form-encoded, since it is sent as given. The result is false when no
// response came, so callers test it before reading the status or body.
httplib::Result post(httplib::Client& client, const std::string& operation, const std::string& body) {
    return client.Post("/platform/API/v8/" + operation, {{"X-ApiKey", kAuth}}, body,
                       "application/x-www-form-urlencoded");
}

// Only prints: the exit status is worked out separately in main. A time of exactly 1.0 s already
// counts as SLOW, and a failed request shows FAILED however fast it was.
void report(const char* what, double seconds, size_t bytes, bool ok) {
    std::printf("%-40s %8.3f s  %9zu bytes  %s\n", what, seconds, bytes,
                ok ? (seconds < 1.0 ? "ok" : "SLOW") : "FAILED");
}

}  // namespace

int main() {
    const auto dataDir =
        std::filesystem::temp_directory_path() / ("qv-bench-sealserver-" + std::to_string(getpid()));
    // A process id can recur, so a directory left under the same name is cleared first and the
    // store starts empty.
    std::filesystem::remove_all(dataDir);
    int status = 0;
    {
        auto config = sealserver::developmentConfig();
        config.dataDir = dataDir;
        // Port 0 lets the system pick a free port; start() returns the one to connect to.
        config.port = 0;
        // An hour is far longer than the run should take, so the rounds timed here are the ones
        // anchorNow() starts.
        config.anchorInterval = std::chrono::hours(1);
        sealserver::SealServer server(config);
        const int port = server.start();
        // Serving occupies a thread of its own while main acts as the client. Each way out of this
        // block calls stop() and then join(), because destroying a joinable thread ends the
        // program.
        std::thread serving([&] { server.serve(); });
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(120));

        std::string body = "mode=bulkSeal&hashes=";
        // Each hash takes 64 hex digits plus 3 characters for "%2C", and 32 covers the
        // 21-character prefix. The body comes to 21 + 6,400,000 + 299,997 = 6,700,018 bytes, so it
        // never reallocates while growing.
        body.reserve(kHashes * 67 + 32);
        for (size_t i = 0; i < kHashes; ++i) {
            const std::string text = "bench/" + std::to_string(i);
            if (i > 0) body += "%2C";
            body += sealformat::toHex(
                sealformat::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        }

        auto start = std::chrono::steady_clock::now();
        const auto registered = post(client, "register", body);
        const double registerSeconds = secondsSince(start);
        const bool registerOk = registered && registered->status == 200;
        report("register 100,000 hashes (bulk)", registerSeconds, body.size(), registerOk);
        if (!registerOk) {
            // Without a response there is no status or body to read, so 0 and the transport error
            // are printed instead.
            std::printf("register answered %d: %s\n", registered ? registered->status : 0,
                        registered ? registered->body.substr(0, 200).c_str()
                                   : httplib::to_string(registered.error()).c_str());
            server.stop();
            serving.join();
            return 1;
        }
        const auto bulkId =
            nlohmann::json::parse(registered->body)["bulkSeal"]["retrievalId"].get<std::string>();

        start = std::chrono::steady_clock::now();
        auto fetched = post(client, "getseal", "retrievalIds=" + bulkId);
        double seconds = secondsSince(start);
        report("getseal bulk seal (before anchoring)", seconds, fetched ? fetched->body.size() : 0,
               fetched && fetched->status == 200);

        start = std::chrono::steady_clock::now();
        server.anchorNow();
        std::printf("%-40s %8.3f s\n", "anchoring round (development ledger)", secondsSince(start));

        start = std::chrono::steady_clock::now();
        fetched = post(client, "getseal", "retrievalIds=" + bulkId);
        seconds = secondsSince(start);
        report("getseal bulk seal (anchored)", seconds, fetched ? fetched->body.size() : 0,
               fetched && fetched->status == 200);

        start = std::chrono::steady_clock::now();
        fetched = post(client, "getseal", "retrievalIds=" + bulkId + ".1%2C" + bulkId + ".100000");
        report("getseal two member seals", secondsSince(start), fetched ? fetched->body.size() : 0,
               fetched && fetched->status == 200);

        // The same hashes once more, one retrieval id each.
        start = std::chrono::steady_clock::now();
        // Dropping the 14-character mode prefix leaves a body that starts at "hashes=".
        const auto singles = post(client, "register", body.substr(std::string("mode=bulkSeal&").size()));
        report("register 100,000 hashes (one id each)", secondsSince(start), body.size(),
               singles && singles->status == 200);

        start = std::chrono::steady_clock::now();
        server.anchorNow();
        std::printf("%-40s %8.3f s\n", "anchoring round over 100,000 roots", secondsSince(start));

        // 400,000 registrations wait; while their round is built, requests
        // must still get the store (it is built in bounded steps).
        const std::string singlesBody = body.substr(std::string("mode=bulkSeal&").size());
        // Four batches of the same 100,000 hashes make the 400,000 waiting registrations.
        for (int batch = 0; batch < 4; ++batch) post(client, "register", singlesBody);
        std::atomic<bool> building{true};
        double longestWait = 0;
        // The prober has its own client, as main is busy in anchorNow(). longestWait needs no
        // lock: only this thread writes it, and main reads it after join().
        std::thread prober([&] {
            httplib::Client probe("127.0.0.1", port);
            while (building) {
                const auto asked = std::chrono::steady_clock::now();
                post(probe, "getseal", "retrievalIds=" + bulkId + ".1");
                longestWait = std::max(longestWait, secondsSince(asked));
            }
        });
        start = std::chrono::steady_clock::now();
        server.anchorNow();
        // Taken before the prober is told to stop, so its last request, which join() waits for,
        // does not lengthen the round's figure.
        const double roundSeconds = secondsSince(start);
        building = false;
        prober.join();
        std::printf("%-40s %8.3f s\n", "anchoring round over 400,000 roots", roundSeconds);
        report("longest getseal wait meanwhile", longestWait, 0, true);
        if (longestWait >= 1.0) status = 1;

        // Here seconds still holds the fetch of the anchored bulk seal, because the later steps
        // pass their times straight to the output.
        if (registerSeconds >= 1.0 || seconds >= 1.0) status = 1;
        server.stop();
        serving.join();
    }
    // The inner block has ended, so the server is already destroyed when its data directory is
    // removed.
    std::filesystem::remove_all(dataDir);
    return status;
}
