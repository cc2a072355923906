/*
 * Answers JSON-RPC calls over HTTP with canned results, enough for a client to send a transaction
 * and read it back as mined. The service callback cuts the body out of each raw request and passes
 * it to answer(), which chooses the result by method name. Just the last input and two counters
 * survive from one call to the next, and answer() touches them under the mutex.
 */
#include "FakeEthereumNode.h"

#include <nlohmann/json.hpp>

namespace sealtest {
namespace {

using nlohmann::json;

const char* const kAccount = "0x90f8bf6a479f320ead074411a4b0e7944ea8c9c1";

// Pads the decimal digits to 64 places: 12 with '0' gives 0x, 62 zeros and 12.
std::string hashNumber(std::size_t n, char fill) {
    std::string digits = std::to_string(n);
    return "0x" + std::string(64 - digits.size(), fill) + digits;
}

}  // namespace

FakeEthereumNode::FakeEthereumNode(Lie lie) : lie_(lie) {
    service_ =
        std::make_unique<testsupport::HostileService>([this](testsupport::HostileService::Connection& c) {
            const std::string& request = c.request();
            const auto body = request.find("\r\n\r\n");
            c.send(testsupport::HostileService::answer(
                "200 OK", answer(body == std::string::npos ? "" : request.substr(body + 4))));
        });
}

std::string FakeEthereumNode::answer(const std::string& body) {
    // With exceptions off, malformed text parses to a discarded value, which is no object and so
    // gets the error reply.
    const json call = json::parse(body, nullptr, false);
    if (!call.is_object() || !call.contains("method"))
        return R"({"jsonrpc":"2.0","id":null,"error":{"message":"?"}})";
    const std::string method = call["method"];
    const json& params = call.value("params", json::array());
    json result;
    std::lock_guard<std::mutex> lock(mutex_);
    if (method == "eth_chainId") {
        ++attempts_;
        result = "0x4";
    } else if (method == "eth_accounts") {
        result = json::array({kAccount});
    } else if (method == "eth_sendTransaction") {
        lastInput_ = params.at(0).value("data", "");
        result = hashNumber(++sent_, '0');
    } else if (method == "eth_getTransactionReceipt") {
        result = {{"transactionHash", params.at(0)}, {"status", "0x1"}, {"blockNumber", "0x7"}};
    } else if (method == "eth_getTransactionByHash") {
        std::string input = lastInput_;
        json hash = params.at(0);
        // Changes just the last digit: 0xab becomes 0xa0, and the length stays the same.
        if (lie_ == Lie::AltersInput && !input.empty()) input.back() = input.back() == '0' ? '1' : '0';
        // Hashes handed out are padded with zeros, so one padded with 'f' matches none of them.
        if (lie_ == Lie::OtherTransaction) hash = hashNumber(sent_ + 1, 'f');
        result = sent_ == 0 ? json()
                            : json{{"hash", hash}, {"from", kAccount}, {"to", kAccount}, {"input", input}};
    } else if (method == "eth_getBlockByNumber") {
        result = {{"number", "0x7"}, {"timestamp", "0x65000000"}};
    } else {
        return json{
            {"jsonrpc", "2.0"}, {"id", call.value("id", json())}, {"error", {{"message", "unknown method"}}}}
            .dump();
    }
    return json{{"jsonrpc", "2.0"}, {"id", call.value("id", json())}, {"result", result}}.dump();
}

}  // namespace sealtest
