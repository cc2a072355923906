#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

/// A sealing service on an ephemeral loopback port that records every request.
/// "register" in bulk mode answers bulk seal "B<n>" (n counting from 1) with
/// members "B<n>.0" ...; "getseal" answers, per requested bulk id it knows,
/// a bulk seal over the registered hashes: complete (anchored) when
/// `completeSeals` is set, without anchor seal otherwise.
class FakeSealService {
public:
    struct Request {
        std::string operation;
        std::map<std::string, std::string> parameters;
    };

    FakeSealService();
    ~FakeSealService();
    FakeSealService(const FakeSealService&) = delete;
    FakeSealService& operator=(const FakeSealService&) = delete;

    std::string url() const;
    std::vector<Request> requests() const;
    std::vector<Request> requestsFor(const std::string& operation) const;

    /// Replaces the answer to "register"; gets the hex hashes sent.
    void onRegister(std::function<nlohmann::json(const std::vector<std::string>& hashes)> handler);
    /// Fixed bulk seals by id, answered instead of the built ones.
    void setBulkSeal(const std::string& id, const nlohmann::json& seal);
    /// Ids that "getseal" leaves out of its answer.
    void withhold(const std::string& id);
    void setCompleteSeals(bool complete);

    /// A complete bulk seal over `hexHashes` (anchored on a test chain).
    static nlohmann::json completeBulkSeal(const std::string& id, const std::vector<std::string>& hexHashes);

private:
    nlohmann::json answerRegister(const std::vector<std::string>& hashes);
    nlohmann::json answerGetSeal(const std::vector<std::string>& ids);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::function<nlohmann::json(const std::vector<std::string>&)> registerHandler_;
    std::map<std::string, std::vector<std::string>> registered_;
    std::map<std::string, nlohmann::json> fixedSeals_;
    std::vector<std::string> withheld_;
    bool completeSeals_ = false;
    int bulkCount_ = 0;
};
