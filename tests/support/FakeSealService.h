#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

/// What the fake service saw of one request.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;                                 // raw, as sent
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string userAgent;
    std::string operation;                          // the path's last part: "register", ...
    std::map<std::string, std::string> parameters;  // the form fields, decoded (the last of a name wins)

    /// The body's form fields, in wire order, names and values percent-decoded.
    std::vector<std::pair<std::string, std::string>> form() const;
    /// Number of headers called `name` (case-insensitive).
    std::size_t headerCount(const std::string& name) const;
    std::string header(const std::string& name) const;
};

/// One scripted answer.
struct Reply {
    int status = 200;
    std::string body;
    std::string location;  // sent as Location header when not empty
};

/// PEM files of a server certificate and its key.
struct TlsFiles {
    std::string certificate;
    std::string privateKey;
};

/// The one fake sealing service of the tests and benchmarks: an HTTP server
/// on 127.0.0.1 (ephemeral port) that records every request and answers
/// POSTs and GETs on any path. A request gets the next queued reply, else the
/// fallback's reply when one is set, else the answer of a sealing service:
/// - "register" in bulk mode: bulk seal "B<n>" (n counting from 1) with
///   members "B<n>.0" ... (or what onRegister's handler answers);
/// - "getseal": per requested bulk id it knows, a bulk seal over the hashes
///   registered with it, complete (anchored) after setCompleteSeals(true);
/// - "verifyseal": a hash verifies against a seal when the seal's first
///   DOC_SHA256 operation carries it (or as the judge decides);
/// - anything else: "{}".
/// Bodies of any size are accepted (a registration of 100,000 hashes).
class FakeSealService {
public:
    /// A "verifyseal" request as the service understood it.
    struct VerifyCall {
        std::vector<std::string> hashes;  // hex, as sent
        nlohmann::json seals;             // the array sent
    };

    FakeSealService();
    /// The same, speaking https with the given certificate.
    explicit FakeSealService(const TlsFiles& tls);
    ~FakeSealService();
    FakeSealService(const FakeSealService&) = delete;
    FakeSealService& operator=(const FakeSealService&) = delete;

    int port() const { return port_; }
    /// "http://127.0.0.1:<port>" + `path` (https for a TLS service): the base
    /// URL to hand to APICaller.
    std::string url(const std::string& path = "/platform") const;

    void enqueue(Reply reply);
    void setFallback(std::function<Reply(const RecordedRequest&)> fallback);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsFor(const std::string& operation) const;
    std::vector<VerifyCall> verifyCalls() const;

    /// Replaces the answer to "register"; gets the hex hashes sent.
    void onRegister(std::function<nlohmann::json(const std::vector<std::string>& hashes)> handler);
    /// Fixed bulk seals by id, answered instead of the built ones.
    void setBulkSeal(const std::string& id, const nlohmann::json& seal);
    /// Ids that "getseal" leaves out of its answer.
    void withhold(const std::string& id);
    void setCompleteSeals(bool complete);
    /// Overrides the default judgement of "verifyseal" for every following call.
    void setJudge(std::function<bool(const std::string& hashHex, const nlohmann::json& seal)> judge);

    /// A complete bulk seal over `hexHashes` (anchored on a test chain).
    static nlohmann::json completeBulkSeal(const std::string& id, const std::vector<std::string>& hexHashes);

private:
    void start();
    Reply answer(const RecordedRequest& request);
    nlohmann::json answerRegister(const std::vector<std::string>& hashes);
    nlohmann::json answerGetSeal(const std::vector<std::string>& ids);
    nlohmann::json answerVerify(const RecordedRequest& request);

    std::string scheme_ = "http";
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::deque<Reply> queue_;
    std::function<Reply(const RecordedRequest&)> fallback_;
    std::vector<RecordedRequest> requests_;
    std::function<nlohmann::json(const std::vector<std::string>&)> registerHandler_;
    std::function<bool(const std::string&, const nlohmann::json&)> judge_;
    std::map<std::string, std::vector<std::string>> registered_;
    std::map<std::string, nlohmann::json> fixedSeals_;
    std::vector<std::string> withheld_;
    bool completeSeals_ = false;
    int bulkCount_ = 0;
};

/// A JSON reply with status 200.
Reply jsonReply(const std::string& body);

/// Percent-decodes a form field (also "+" as blank).
std::string percentDecode(const std::string& text);

}  // namespace testsupport
