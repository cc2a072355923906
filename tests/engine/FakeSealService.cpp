/*
 * Answers register and getseal requests over HTTP on a free loopback port, from a thread of its
 * own, so that tests can run a real client without a real service. Each request is decoded and
 * recorded before it is answered. A register call stores its hashes under a new id, and getseal
 * later builds its answer from that store, unless the test has withheld the id or fixed its seal.
 * Test and server threads share this state, so it is accessed under mutex_.
 */
#include "FakeSealService.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <httplib.h>

#include "core/Util.h"
#include "sealformat/Seal.h"

using nlohmann::json;

namespace {

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    for (const std::string& item : Util::split(text, ',')) items.push_back(item);
    return items;
}

// Decodes form encoding: "+" becomes a space and "%2C" a comma. A "%" with fewer than two
// characters after it is kept as it stands; otherwise hex digits must follow, as std::stoi throws
// when it finds no number.
std::string percentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

// Splits before decoding, so an encoded "&" or "=" stays inside its value. A pair without "=" gets
// an empty value, and a repeated name keeps its last one.
std::map<std::string, std::string> parseForm(const std::string& body) {
    std::map<std::string, std::string> parameters;
    if (body.empty()) return parameters;
    for (const std::string& pair : Util::split(body, '&')) {
        const size_t equals = pair.find('=');
        parameters[percentDecode(pair.substr(0, equals))] =
            equals == std::string::npos ? "" : percentDecode(pair.substr(equals + 1));
    }
    return parameters;
}

}  // namespace

FakeSealService::FakeSealService() : server_(std::make_unique<httplib::Server>()) {
    // Bodies are read through a content reader: the library's own form parsing
    // refuses bodies above a few KiB, far below 100,000 hashes.
    auto handle = [this](const std::string& operation) {
        // operation is captured by copy: the outer parameter refers to a temporary string that is
        // gone once the route is registered.
        return [this, operation](const httplib::Request&, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
            std::string body;
            reader([&body](const char* data, size_t length) {
                body.append(data, length);
                return true;
            });
            Request recorded{operation, parseForm(body)};
            // Copied under the lock but called after its release, because answerRegister and
            // answerGetSeal lock mutex_ themselves and a test's handler may call back into this
            // object.
            std::function<json(const std::vector<std::string>&)> handler;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(recorded);
                handler = registerHandler_;
            }
            json answer;
            if (operation == "register") {
                std::vector<std::string> hashes = splitList(recorded.parameters["hashes"]);
                answer = handler ? handler(hashes) : answerRegister(hashes);
            } else {
                answer = answerGetSeal(splitList(recorded.parameters["retrievalIds"]));
            }
            response.set_content(answer.dump(), "application/json");
        };
    };
    server_->Post("/API/v8/register", handle("register"));
    server_->Post("/API/v8/getseal", handle("getseal"));
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("Cannot bind the fake sealing service.");
    // Listening blocks, hence the thread. The constructor then waits until the server runs, so a
    // client can connect as soon as it returns.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSealService::~FakeSealService() {
    // Stopping makes the listen call return; without that the join would never end.
    server_->stop();
    thread_.join();
}

std::string FakeSealService::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeSealService::Request> FakeSealService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<FakeSealService::Request> FakeSealService::requestsFor(const std::string& operation) const {
    std::vector<Request> found;
    for (const Request& request : requests()) {
        if (request.operation == operation) found.push_back(request);
    }
    return found;
}

void FakeSealService::onRegister(std::function<json(const std::vector<std::string>&)> handler) {
    std::lock_guard lock(mutex_);
    registerHandler_ = std::move(handler);
}

void FakeSealService::setBulkSeal(const std::string& id, const json& seal) {
    std::lock_guard lock(mutex_);
    fixedSeals_[id] = seal;
}

void FakeSealService::withhold(const std::string& id) {
    std::lock_guard lock(mutex_);
    withheld_.push_back(id);
}

void FakeSealService::setCompleteSeals(bool complete) {
    std::lock_guard lock(mutex_);
    completeSeals_ = complete;
}

// Ids count up from B1. Five hashes under B1 give the member range B1.0 to B1.4; the signed cast
// makes an empty list end in -1 instead of a wrapped size.
json FakeSealService::answerRegister(const std::vector<std::string>& hashes) {
    std::lock_guard lock(mutex_);
    const std::string id = "B" + std::to_string(++bulkCount_);
    registered_[id] = hashes;
    return {{"bulkSeal",
             {{"retrievalId", id},
              {"memberRetrievalIdFrom", id + ".0"},
              {"memberRetrievalIdTo", id + "." + std::to_string(static_cast<long>(hashes.size()) - 1)}}}};
}

json FakeSealService::answerGetSeal(const std::vector<std::string>& ids) {
    std::lock_guard lock(mutex_);
    json answer = {{"documents", json::array()}, {"bulkSeals", json::array()}};
    for (const std::string& id : ids) {
        answer["documents"].push_back(json::object());
        // Withholding wins over a fixed seal, and that over a registered one. A withheld or
        // unknown id still has its empty documents entry, so for B1 and a withheld B2 the answer
        // holds two documents but one bulk seal.
        if (std::find(withheld_.begin(), withheld_.end(), id) != withheld_.end()) continue;
        if (auto fixed = fixedSeals_.find(id); fixed != fixedSeals_.end()) {
            answer["bulkSeals"].push_back(fixed->second);
        } else if (auto members = registered_.find(id); members != registered_.end()) {
            answer["bulkSeals"].push_back(completeSeals_ ? completeBulkSeal(id, members->second)
                                                         : json{{"type", "bulk"}, {"retrievalId", id}});
        }
    }
    return answer;
}

// Called with mutex_ held, so it must not lock. Each hash has to be one that digestFromHex
// accepts; the anchor is made of constants, and no ledger is asked.
json FakeSealService::completeBulkSeal(const std::string& id, const std::vector<std::string>& hexHashes) {
    std::vector<sealformat::Digest> members;
    for (const std::string& hex : hexHashes) members.push_back(*sealformat::digestFromHex(hex));
    sealformat::MerkleTree tree(members);
    sealformat::Proof proof{tree.root(), {}, sealformat::Anchor{"Ethereum", "testnet", "0xabc", 1700000000000}};
    return sealformat::makeBulkSeal(id, members, sealformat::makeIndividualSeal({proof}));
}
