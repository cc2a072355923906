/*
 * Runs an HTTP server on its own thread that answers verification requests with one verdict per
 * hash and keeps each request for the test to inspect. The constructor returns only once the
 * server is running, and the destructor stops it and joins the thread. The judge and the recorded
 * calls are shared between the server and the test, so one mutex guards both.
 */
#include "FakeSealService.h"

#include <httplib.h>

#include <stdexcept>

#include "core/Util.h"

using nlohmann::json;

namespace {

// The first DOC_SHA256 operation of the first proof decides alone; later ones are not consulted. A
// seal lacking an expected member makes at() throw, which counts as not verified.
bool sealCarriesHash(const std::string& hashHex, const json& seal) {
    try {
        for (const json& operation : seal.at("proofs").at(0).at("operations"))
            if (operation.at("opcode") == "DOC_SHA256") return operation.at("docHash") == hashHex;
    } catch (const json::exception&) {
    }
    return false;
}

}  // namespace

struct FakeSealService::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<VerifyCall> calls;
    std::function<bool(const std::string&, const json&)> judge = sealCarriesHash;
};

FakeSealService::FakeSealService() : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.server.Post(
        "/platform/API/v8/verifyseal", [&impl](const httplib::Request& request, httplib::Response& response) {
            VerifyCall call;
            const std::string hashes = request.get_param_value("verifyDocHashes");
            if (!hashes.empty())
                for (const std::string& hash : Util::split(hashes, ',')) call.hashes.push_back(hash);
            call.seals = json::parse(request.get_param_value("seals"));
            json results = json::array();
            {
                // Held while judging and recording, so a judge must not call setJudge or
                // verifyCalls: the mutex is not recursive and would deadlock.
                std::lock_guard<std::mutex> lock(impl.mutex);
                size_t i = 0;
                for (const std::string& hash : call.hashes) {
                    // A hash without a seal at its index is judged against JSON null, which the
                    // default judge rejects.
                    const json seal = i < call.seals.size() ? call.seals[i] : json();
                    results.push_back({{"verified", impl.judge(hash, seal)}});
                    ++i;
                }
                impl.calls.push_back(std::move(call));
            }
            response.set_content(json{{"verificationResults", results}}.dump(), "application/json");
        });
    // Bound before the thread starts, so that url() already knows the port the system picked.
    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    if (impl.port <= 0) throw std::runtime_error("cannot bind the fake sealing service");
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    while (!impl.server.is_running()) std::this_thread::yield();
}

FakeSealService::~FakeSealService() {
    // Makes listen_after_bind return; without it the join would wait forever.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeSealService::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/platform";
}

void FakeSealService::setJudge(std::function<bool(const std::string&, const json&)> judge) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->judge = std::move(judge);
}

std::vector<FakeSealService::VerifyCall> FakeSealService::verifyCalls() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->calls;
}
