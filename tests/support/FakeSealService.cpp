/*
 * Runs an HTTP or HTTPS server on the loopback address that plays a sealing service and remembers
 * the GET and POST requests it gets. A server thread turns a request into a record, and answer
 * stores it before choosing the reply: a queued one first, then the fallback, then the built-in
 * register, getseal and verifyseal operations. Registering keeps the hashes under a new id, from
 * which a later getseal builds its seal. Test code and server threads share this state under one
 * mutex, which the setters take too, so behaviour can be changed while the server runs.
 */
#include "support/FakeSealService.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "core/Util.h"
#include "sealformat/Seal.h"

using nlohmann::json;

namespace testsupport {
namespace {

// The lambda takes unsigned char because tolower is undefined for the negative values a plain char
// can hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Empty text gives no items, so an empty "hashes" field counts as zero hashes.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    for (const std::string& item : Util::split(text, ',')) items.push_back(item);
    return items;
}

// A hash verifies against a seal whose first DOC_SHA256 operation carries it.
bool sealCarriesHash(const std::string& hashHex, const json& seal) {
    // at() throws on a seal of another shape, null included, and that counts as not verified. The
    // comparison is exact, so the letter case of the hash matters.
    try {
        for (const json& operation : seal.at("proofs").at(0).at("operations"))
            if (operation.at("opcode") == "DOC_SHA256") return operation.at("docHash") == hashHex;
    } catch (const json::exception&) {
    }
    return false;
}

}  // namespace

// Decodes form encoding: "a%2Fb+c" gives "a/b c". A percent sign without two hex digits behind it
// is kept, so "5%" stays "5%".
std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() ? Util::hexDigitValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? Util::hexDigitValue(text[i + 2]) : -1;
        if (text[i] == '%' && high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own increment passes the percent sign.
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// Keeps the order of the fields and repeated names: "a=1&b&a=2" gives (a, 1), (b, empty), (a, 2).
std::vector<std::pair<std::string, std::string>> RecordedRequest::form() const {
    std::vector<std::pair<std::string, std::string>> fields;
    if (body.empty()) return fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = body.find('&', start);
        std::string field = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The field is split before it is decoded, so an encoded %26 or %3D inside a value is not
        // taken for a separator.
        std::size_t equals = field.find('=');
        fields.emplace_back(percentDecode(field.substr(0, equals)),
                            equals == std::string::npos ? "" : percentDecode(field.substr(equals + 1)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

// Names are recorded in lower case, so the query is lowered as well.
std::size_t RecordedRequest::headerCount(const std::string& name) const { return headers.count(lower(name)); }

std::string RecordedRequest::header(const std::string& name) const {
    auto found = headers.find(lower(name));
    return found == headers.end() ? std::string() : found->second;
}

Reply jsonReply(const std::string& body) { return Reply{200, body, ""}; }

// The judge is in place before start(), because requests can arrive as soon as the server runs.
FakeSealService::FakeSealService() : server_(std::make_unique<httplib::Server>()), judge_(sealCarriesHash) {
    start();
}

FakeSealService::FakeSealService(const TlsFiles& tls)
    : scheme_("https"),
      server_(std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.privateKey.c_str())),
      judge_(sealCarriesHash) {
    // Checked before start(), so that an unusable certificate or key is reported as such and not
    // as a failure to bind.
    if (!server_->is_valid()) throw std::runtime_error("fake sealing service cannot load its certificate");
    start();
}

void FakeSealService::start() {
    // Bodies are read through a content reader: the library's own form
    // parsing refuses bodies above a few KiB, far below 100,000 hashes.
    auto record = [this](const httplib::Request& request, std::string body) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        recorded.body = std::move(body);
        for (const auto& [name, value] : request.headers) recorded.headers.emplace(lower(name), value);
        recorded.userAgent = request.get_header_value("User-Agent");
        // The last path segment: "/api/register" gives "register". Without a slash, npos + 1 wraps
        // to 0 and the whole path is kept.
        recorded.operation = request.path.substr(request.path.rfind('/') + 1);
        // A repeated field keeps its last value here; form() still shows them all.
        for (auto& [name, value] : recorded.form()) recorded.parameters[name] = value;
        return recorded;
    };
    auto respond = [this](const RecordedRequest& recorded, httplib::Response& response) {
        const Reply reply = answer(recorded);
        response.status = reply.status;
        if (!reply.location.empty()) response.set_header("Location", reply.location);
        if (!reply.body.empty()) response.set_content(reply.body, "application/json");
    };
    // The handlers hold copies of both lambdas, since they outlive start(). The lambdas capture
    // this, so the server has to stop before the members go.
    server_->Post(".*", [record, respond](const httplib::Request& request, httplib::Response& response,
                                          const httplib::ContentReader& reader) {
        std::string body;
        // The body arrives in pieces; returning true asks for the next one.
        reader([&body](const char* data, size_t length) {
            body.append(data, length);
            return true;
        });
        respond(record(request, std::move(body)), response);
    });
    server_->Get(".*", [record, respond](const httplib::Request& request, httplib::Response& response) {
        respond(record(request, ""), response);
    });
    // One request per connection: a kept-alive client connection would hold
    // up stop() until the server's keep-alive timeout.
    server_->set_keep_alive_max_count(1);
    // The system picks a free port, so services running side by side do not collide. Binding
    // before the thread starts means url() is right once the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake sealing service cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is only safe once the accept loop runs.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSealService::~FakeSealService() {
    // Stopping comes first, because join waits for the accept loop to return. Destroying a thread
    // that is still joinable would end the program.
    server_->stop();
    thread_.join();
}

std::string FakeSealService::url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

Reply FakeSealService::answer(const RecordedRequest& request) {
    std::function<json(const std::vector<std::string>&)> registerHandler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before a reply is chosen, so requests answered from the queue or the fallback
        // show up in requests() too.
        requests_.push_back(request);
        if (!queue_.empty()) {
            Reply reply = queue_.front();
            queue_.pop_front();
            return reply;
        }
        // The fallback runs with the mutex held, so it must not call methods of this service that
        // lock it.
        if (fallback_) return fallback_(request);
        // Copied so that it can run after the lock is released. The built-in answers below lock
        // for themselves, and one thread cannot take a std::mutex twice.
        registerHandler = registerHandler_;
    }
    auto parameter = [&](const char* name) {
        auto found = request.parameters.find(name);
        return found == request.parameters.end() ? std::string() : found->second;
    };
    if (request.operation == "register") {
        const std::vector<std::string> hashes = splitList(parameter("hashes"));
        return jsonReply((registerHandler ? registerHandler(hashes) : answerRegister(hashes)).dump());
    }
    if (request.operation == "getseal")
        return jsonReply(answerGetSeal(splitList(parameter("retrievalIds"))).dump());
    if (request.operation == "verifyseal") return jsonReply(answerVerify(request).dump());
    // An operation not handled above still succeeds, with an empty object.
    return jsonReply("{}");
}

void FakeSealService::enqueue(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(reply));
}

void FakeSealService::setFallback(std::function<Reply(const RecordedRequest&)> fallback) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(fallback);
}

std::vector<RecordedRequest> FakeSealService::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeSealService::requestsFor(const std::string& operation) const {
    std::vector<RecordedRequest> found;
    // requests() takes the lock and returns a copy, so this method must not hold the mutex itself.
    for (const RecordedRequest& request : requests())
        if (request.operation == operation) found.push_back(request);
    return found;
}

std::vector<FakeSealService::VerifyCall> FakeSealService::verifyCalls() const {
    std::vector<VerifyCall> calls;
    for (const RecordedRequest& request : requestsFor("verifyseal")) {
        VerifyCall call;
        auto hashes = request.parameters.find("verifyDocHashes");
        if (hashes != request.parameters.end()) call.hashes = splitList(hashes->second);
        auto seals = request.parameters.find("seals");
        // The false turns parse exceptions off: malformed text gives a discarded value that a test
        // can check for.
        if (seals != request.parameters.end()) call.seals = json::parse(seals->second, nullptr, false);
        calls.push_back(std::move(call));
    }
    return calls;
}

void FakeSealService::onRegister(std::function<json(const std::vector<std::string>&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    registerHandler_ = std::move(handler);
}

void FakeSealService::setBulkSeal(const std::string& id, const json& seal) {
    std::lock_guard<std::mutex> lock(mutex_);
    fixedSeals_[id] = seal;
}

void FakeSealService::withhold(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    withheld_.push_back(id);
}

void FakeSealService::setCompleteSeals(bool complete) {
    std::lock_guard<std::mutex> lock(mutex_);
    completeSeals_ = complete;
}

// The judge is called with the mutex held, so it must not call back into the service's locking
// methods.
void FakeSealService::setJudge(std::function<bool(const std::string&, const json&)> judge) {
    std::lock_guard<std::mutex> lock(mutex_);
    judge_ = std::move(judge);
}

json FakeSealService::answerRegister(const std::vector<std::string>& hashes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string id = "B" + std::to_string(++bulkCount_);
    registered_[id] = hashes;
    // For id B1 with three hashes the members run from B1.0 to B1.2. The cast to a signed type
    // comes before the subtraction, so an empty list gives -1 instead of a huge number.
    return {{"bulkSeal",
             {{"retrievalId", id},
              {"memberRetrievalIdFrom", id + ".0"},
              {"memberRetrievalIdTo", id + "." + std::to_string(static_cast<long>(hashes.size()) - 1)}}}};
}

json FakeSealService::answerGetSeal(const std::vector<std::string>& ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    json answer = {{"documents", json::array()}, {"bulkSeals", json::array()}};
    for (const std::string& id : ids) {
        // One empty object goes in for each requested id, also for withheld and unknown ones, so
        // bulkSeals can be shorter than documents.
        answer["documents"].push_back(json::object());
        if (std::find(withheld_.begin(), withheld_.end(), id) != withheld_.end()) continue;
        // A seal set by the test takes precedence over one built from registered hashes.
        if (auto fixed = fixedSeals_.find(id); fixed != fixedSeals_.end()) {
            answer["bulkSeals"].push_back(fixed->second);
        } else if (auto members = registered_.find(id); members != registered_.end()) {
            answer["bulkSeals"].push_back(completeSeals_ ? completeBulkSeal(id, members->second)
                                                         : json{{"type", "bulk"}, {"retrievalId", id}});
        }
    }
    return answer;
}

json FakeSealService::answerVerify(const RecordedRequest& request) {
    std::vector<std::string> hashes;
    auto found = request.parameters.find("verifyDocHashes");
    if (found != request.parameters.end()) hashes = splitList(found->second);
    found = request.parameters.find("seals");
    const json seals =
        found == request.parameters.end() ? json() : json::parse(found->second, nullptr, false);
    json results = json::array();
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < hashes.size(); ++i) {
        // Hashes and seals are paired by position. With two hashes and one seal, the second hash
        // is judged against null.
        const json seal = seals.is_array() && i < seals.size() ? seals[i] : json();
        results.push_back({{"verified", judge_(hashes[i], seal)}});
    }
    return {{"verificationResults", results}};
}

// Runs with the mutex held by answerGetSeal and takes no lock itself.
json FakeSealService::completeBulkSeal(const std::string& id, const std::vector<std::string>& hexHashes) {
    std::vector<sealformat::Digest> members;
    // Expects hashes that digestFromHex accepts, since the result is dereferenced at once.
    for (const std::string& hex : hexHashes) members.push_back(*sealformat::digestFromHex(hex));
    sealformat::MerkleTree tree(members);
    // The single proof starts from the Merkle root, so one anchor with fixed values covers all
    // members of the bulk seal.
    sealformat::Proof proof{
        tree.root(), {}, sealformat::Anchor{"Ethereum", "testnet", "0xabc", 1700000000000}};
    return sealformat::makeBulkSeal(id, members, sealformat::makeIndividualSeal({proof}));
}

}  // namespace testsupport
