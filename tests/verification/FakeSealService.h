#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

/// An in-process stand-in for the sealing service on an ephemeral loopback
/// port. It answers "verifyseal" only: a hash verifies against a seal when
/// the seal's first DOC_SHA256 operation carries that hash (or as `judge`
/// decides when set).
class FakeSealService {
public:
    struct VerifyCall {
        std::vector<std::string> hashes;  // hex, as sent
        nlohmann::json seals;             // the array sent
    };

    FakeSealService();
    ~FakeSealService();

    /// Base URL to hand to APICaller, e.g. http://127.0.0.1:PORT/platform.
    std::string url() const;

    /// Overrides the default judgement for every following call.
    void setJudge(std::function<bool(const std::string& hashHex, const nlohmann::json& seal)> judge);

    std::vector<VerifyCall> verifyCalls() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
