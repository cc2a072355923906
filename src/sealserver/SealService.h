#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "sealserver/FormBody.h"
#include "sealserver/SealAssembler.h"
#include "sealserver/SealStore.h"
#include "sealserver/ServerConfig.h"

namespace sealserver {

/// A request the service refuses; `status` is the HTTP status to answer with.
class RequestError : public std::runtime_error {
public:
    RequestError(int status, const std::string& message) : runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

/// The three operations of the API on decoded form parameters. Answers hold
/// the members clients read. Throws RequestError for bad input.
class SealService {
public:
    /// Most hashes or retrieval ids one request may carry.
    static constexpr size_t kMaxItemsPerRequest = 100'000;

    explicit SealService(SealStore& store);

    /// "hashes" (comma-separated hex), optional "mode" = "bulkSeal",
    /// "lookupInfos", "callback" (stored, never called).
    nlohmann::json registerHashes(const AccountConfig& account, const FormParams& params);
    /// "retrievalIds": a document per id and a bulk seal per bulk id, in order.
    nlohmann::json getSeals(const AccountConfig& account, const FormParams& params);
    /// "verifyDocHashes" and "seals" (a JSON array in the same order).
    nlohmann::json verifySeals(const FormParams& params);

private:
    bool verifySeal(const sealformat::Digest& hash, const nlohmann::json& seal);

    SealStore& store_;
    SealAssembler assembler_;
};

}  // namespace sealserver
