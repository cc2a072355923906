#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/APIConfiguration.h"
#include "client/ServiceAnswer.h"
#include "client/TransferLimits.h"

class UIInterface;

/// Client side of the sealing service's HTTP API. One object stands for one
/// endpoint and credential pair and owns one reusable transfer handle; it
/// serves one thread at a time and is not copied. libcurl stays inside the
/// implementation.
class APICaller {
public:
    /// (retrieval id, bulk seal retrieval id) per registered hash.
    using Registration = std::pair<std::string, std::optional<std::string>>;
    /// First: one optional seal per requested id; second: the bulk seals.
    using SealAnswer = std::pair<std::list<std::optional<nlohmann::json>>, std::list<nlohmann::json>>;

    /// `ui` is consulted only here (user agent) and not kept.
    APICaller(const std::string& serverURL, const std::string& apiKey, const std::string& apiCredential,
              bool verbose, UIInterface& ui);
    virtual ~APICaller();
    APICaller(const APICaller&) = delete;
    APICaller& operator=(const APICaller&) = delete;

    /// A new transfer handle with the user agent of `ui` (client version, and
    /// "-" + anonymous client id when there is one). Owned by the caller, who
    /// releases it with curl_easy_cleanup. Returned as void* so that libcurl's
    /// header does not leak into callers.
    static void* lowLevelCommonInit(UIInterface& ui);

    /// Bounds every later call: the deadline of each call, redirects
    /// included, and the size of each answer. TransferLimits' defaults apply
    /// until this is called.
    void setLimits(const TransferLimits& limits) { limits_ = limits; }

    /// One form POST to serverURL + "/API/v8/" + operation; returns the parsed
    /// JSON answer. Throws ProcessingException on transport and protocol
    /// failures, at the deadline, for an answer past the size limit and for
    /// one nested too deeply (HttpTransfer::perform and ServiceAnswer::parse
    /// give the messages); invalid UTF-8 raises std::range_error and invalid
    /// JSON the JSON library's parse error.
    nlohmann::json call(const std::string& operation, const std::map<std::string, std::string>& parameters);

    /// Percent-encodes `text` with the rule of the form body.
    std::string urlEncode(const std::string& text);

    /// Registers hashes ("register"); in bulk mode every member gets its id
    /// and the bulk seal's id.
    std::list<Registration> registerHashes(const std::list<std::vector<uint8_t>>& hashes,
                                           const std::optional<std::list<std::string>>& lookupInfos,
                                           const std::optional<std::string>& callback, bool bulk);

    /// What a bulk registration answers: the bulk seal's id, and the ids of
    /// its members, "<memberPrefix>.<firstMember + i>" for the i-th hash sent.
    struct BulkRegistration {
        std::string bulkSealId;
        std::string memberPrefix;
        uint64_t firstMember = 0;
        std::string memberId(std::size_t index) const;
    };

    /// registerHashes in bulk mode without lookup infos or callback, for
    /// `count` hashes given as comma-separated hex text: a caller holding
    /// many hashes compactly builds that text once and hands it over, rather
    /// than a list of them. The answer is checked as registerHashes checks it.
    BulkRegistration registerBulk(std::string hexHashes, std::size_t count);

    /// Fetches seals by retrieval id ("getseal").
    SealAnswer getSeals(std::list<std::string> retrievalIds);

    /// Verifies the i-th hash against the i-th seal ("verifyseal").
    std::list<bool> verifySeals(const std::list<std::vector<uint8_t>>& hashes,
                                const std::list<nlohmann::json>& seals);

    /// Splits "prefix.number" at its last period.
    static std::optional<std::pair<std::string, uint64_t>> parseBulkSealMemberRetrievalId(
        const std::string& id, bool throwIfMissing);
    static std::pair<std::string, uint64_t> parseBulkSealMemberRetrievalId(const std::string& id);

    /// The preset configurations, default first; built afresh on every call.
    static std::list<APIConfiguration> getConfigurations();
    /// The configuration whose values appear in the console's usage examples.
    static APIConfiguration getConfigurationForExamplesAndHelp();

private:
    /// call() whose answer must hold `expected` elements in one array member;
    /// parsing stops at the first element too many.
    nlohmann::json call(const std::string& operation, const std::map<std::string, std::string>& parameters,
                        const std::optional<ServiceAnswer::ArrayLength>& expected);

    void* handle_;  // CURL*
    std::string serverURL_;
    std::string apiKey_;
    std::string apiCredential_;
    bool verbose_;
    TransferLimits limits_;
};
