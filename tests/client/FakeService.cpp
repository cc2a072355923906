/*
 * Runs a scripted HTTP server on a thread of its own and keeps a record of what it was sent. Each
 * GET or POST is recorded and answered with the oldest queued reply, or by the fallback when the
 * queue is empty. The test thread and the server's threads share the queue, the fallback and the
 * record, all guarded by one mutex. The free functions decode form bodies and make header names
 * comparable.
 */
#include "FakeService.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace testsupport {
namespace {

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, so each character passes through unsigned
    // char first.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the %: "%2C" gives 2 * 16 + 12 = 44, a comma. A
        // cut-off or malformed one such as "%4" is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// Splits before decoding, so an escaped & or = stays inside its field. "a=1&b" gives ("a", "1")
// and ("b", ""); an empty body gives no fields rather than one empty one.
std::vector<std::pair<std::string, std::string>> RecordedRequest::form() const {
    std::vector<std::pair<std::string, std::string>> fields;
    if (body.empty()) return fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = body.find('&', start);
        std::string field = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t equals = field.find('=');
        fields.emplace_back(percentDecode(field.substr(0, equals)),
                            equals == std::string::npos ? "" : percentDecode(field.substr(equals + 1)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

std::size_t RecordedRequest::headerCount(const std::string& name) const { return headers.count(lower(name)); }

std::string RecordedRequest::header(const std::string& name) const {
    // With a repeated header, find() may return any of its values; headerCount tells whether there
    // is just one.
    auto found = headers.find(lower(name));
    return found == headers.end() ? std::string() : found->second;
}

Reply jsonReply(const std::string& body) { return Reply{200, body, ""}; }

FakeService::FakeService() : server_(std::make_unique<httplib::Server>()) {
    fallback_ = [](const RecordedRequest&) { return jsonReply("{}"); };
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        recorded.body = request.body;
        for (const auto& [name, value] : request.headers) recorded.headers.emplace(lower(name), value);
        recorded.userAgent = request.get_header_value("User-Agent");
        Reply reply;
        {
            // Recording and choosing the reply happen under one lock, so replies go out in the
            // order of the record. The fallback runs with the lock held and must not call back
            // into this object.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(recorded);
            if (!queue_.empty()) {
                reply = queue_.front();
                queue_.pop_front();
            } else {
                reply = fallback_(recorded);
            }
        }
        response.status = reply.status;
        if (!reply.location.empty()) response.set_header("Location", reply.location);
        if (!reply.body.empty()) response.set_content(reply.body, "application/json");
    };
    // One request per connection: a kept-alive client connection would hold
    // up stop() until the server's keep-alive timeout.
    server_->set_keep_alive_max_count(1);
    server_->Post(".*", handle);
    server_->Get(".*", handle);
    // Binding before the thread starts makes the port known to url() at once, and a failed bind
    // throws while there is no thread to join.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake service cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is only safe once the accept loop runs.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
    // stop() ends the accept loop, which lets join() return; the handler uses the members, so the
    // thread must end before they are destroyed.
    server_->stop();
    thread_.join();
}

std::string FakeService::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeService::enqueue(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(reply));
}

void FakeService::setFallback(std::function<Reply(const RecordedRequest&)> fallback) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(fallback);
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so a test can walk through it while further requests arrive.
    return requests_;
}

}  // namespace testsupport
