#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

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

/// The three operations of the API on decoded form parameters. Each returns
/// its answer as compact JSON text holding the members clients read. Throws
/// RequestError for bad input.
class SealService {
public:
    /// Most hashes or retrieval ids one request may carry.
    static constexpr size_t kMaxItemsPerRequest = 100'000;
    /// `maxAnswerBytes` bounds each answer (413 above it) and so the memory
    /// one request costs.
    SealService(SealStore& store, size_t maxAnswerBytes);

    /// "hashes" (comma-separated hex), optional "mode" = "bulkSeal",
    /// "lookupInfos", "callback" (stored, never called), "requestId" (a
    /// retry under the same id gets the first answer and registers nothing;
    /// another request under it is refused with 409).
    std::string registerHashes(const AccountConfig& account, const FormParams& params);
    /// "retrievalIds": {"bulkSeals":[..],"documents":[..]} with a document per
    /// requested id, in order, and one bulk seal per distinct bulk id, in the
    /// order of first mention. The answer is written as it is built and
    /// refused with 413 once it would pass the answer limit.
    std::string getSeals(const AccountConfig& account, const FormParams& params);
    /// "verifyDocHashes" and "seals": a JSON array in the same order, or a
    /// single seal object or packed seal (sealformat::packSeal) when one hash
    /// is given.
    std::string verifySeals(const FormParams& params);

private:
    std::string registerWith(const RegistrationInfo& info, const std::vector<sealformat::Digest>& hashes,
                             bool bulk);
    bool verifySeal(const sealformat::Digest& hash, const nlohmann::json& seal);

    SealStore& store_;
    SealAssembler assembler_;
    size_t maxAnswerBytes_;
};

}  // namespace sealserver
