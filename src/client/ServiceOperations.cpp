/*
 * Carries out the service operations "register", "getseal" and "verifyseal": the input is packed
 * into text parameters, sent through call, and the JSON answer is converted into lists. Where the
 * answer owes one array element per input, an ArrayLength goes along with the call, and
 * ServiceAnswer::require then checks the members that are read. Bulk registration differs: its
 * answer names one bulk seal and the first and last member id, and the ids of the single hashes
 * are computed from that range.
 */
#include <cctype>
#include <iostream>
#include <limits>

#include "client/APICaller.h"
#include "client/ServiceAnswer.h"
#include "core/ProcessingException.h"
#include "core/Util.h"

using ServiceAnswer::Context;
using ServiceAnswer::Kind;

namespace {

std::string joinHex(const std::list<std::vector<uint8_t>>& hashes) {
    std::list<std::string> hex;
    for (const auto& hash : hashes) hex.push_back(Util::toHex(hash));
    return Util::join(hex, ",");
}

// Like a stream extraction of an unsigned number: leading white space is
// skipped, digits are read up to the first other character, no digits give
// 0; a value too large saturates.
uint64_t readNumber(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        // Tests value * 10 + digit > kMax without computing the overflowing product. After
        // 1844674407370955161 a digit 5 still fits and gives exactly kMax; for a digit 6 the bound
        // drops to 1844674407370955160, so kMax is returned.
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

const Context kRegister{"register", ""};

// The bulk seal of a "register" answer for `count` hashes sent in bulk mode.
APICaller::BulkRegistration bulkRegistrationOf(const nlohmann::json& answer, std::size_t count) {
    const nlohmann::json& bulkSeal = ServiceAnswer::require(answer, "bulkSeal", Kind::Object, kRegister);
    const Context inner{kRegister.operation, "bulkSeal"};
    auto text = [&](const char* name) {
        return ServiceAnswer::require(bulkSeal, name, Kind::String, inner).get<std::string>();
    };
    APICaller::BulkRegistration registration;
    registration.bulkSealId = text("retrievalId");
    const std::string from = text("memberRetrievalIdFrom");
    const std::string to = text("memberRetrievalIdTo");
    auto [prefix, first] = APICaller::parseBulkSealMemberRetrievalId(from);
    uint64_t last = APICaller::parseBulkSealMemberRetrievalId(to).second;
    // Every hash sent needs its member, and a range from the network must
    // not make us build more ids than that. (Compared as a difference:
    // last - first + 1 wraps for the widest range.)
    const bool matches = count == 0 ? last < first : last >= first && last - first == count - 1;
    // For 3 hashes, "ab.5" to "ab.7" matches, since 7 - 5 equals 3 - 1. No hashes need an empty
    // range, with the last number below the first; that case is split off because count - 1 would
    // wrap at 0.
    if (!matches)
        throw ProcessingException("The answer to the service operation \"register\" names the member range " +
                                  from + " to " + to + ", which does not match the " + std::to_string(count) +
                                  " hashes sent.");
    registration.memberPrefix = std::move(prefix);
    registration.firstMember = first;
    return registration;
}

}  // namespace

// `index` counts from 0 in the order the hashes were sent: with the prefix "ab" and the first
// member 5, index 2 gives "ab.7". The index is not checked, so the caller must keep it below the
// count that was registered.
std::string APICaller::BulkRegistration::memberId(std::size_t index) const {
    return memberPrefix + "." + std::to_string(firstMember + index);
}

// `hexHashes` is the finished comma-separated list, and `count` must be the number of hashes in
// it: the member range in the answer is checked against `count`, not against the text.
APICaller::BulkRegistration APICaller::registerBulk(std::string hexHashes, std::size_t count) {
    std::map<std::string, std::string> parameters;
    parameters["hashes"] = std::move(hexHashes);
    parameters["mode"] = "bulkSeal";
    return bulkRegistrationOf(call(kRegister.operation, parameters), count);
}

// Returns one pair per hash, in the order of `hashes`: its retrieval id and, in bulk mode, the id
// of the bulk seal it belongs to. Outside bulk mode the second part is empty.
std::list<APICaller::Registration> APICaller::registerHashes(
    const std::list<std::vector<uint8_t>>& hashes, const std::optional<std::list<std::string>>& lookupInfos,
    const std::optional<std::string>& callback, bool bulk) {
    std::map<std::string, std::string> parameters;
    if (callback) parameters["callback"] = *callback;
    if (lookupInfos) parameters["lookupInfos"] = Util::join(*lookupInfos, ",");
    parameters["hashes"] = joinHex(hashes);
    if (bulk) parameters["mode"] = "bulkSeal";

    const Context context{"register", ""};
    const std::string sent = std::to_string(hashes.size()) + " hashes sent.";
    std::optional<ServiceAnswer::ArrayLength> expected;
    // A bulk answer is not held to a number of documents; bulkRegistrationOf checks its member
    // range against the number of hashes instead.
    if (!bulk)
        expected = ServiceAnswer::ArrayLength{
            "documents", hashes.size(),
            "The answer to the service operation \"register\" does not hold one document for each of the " +
                sent};
    nlohmann::json answer = call(context.operation, parameters, expected);

    std::list<Registration> registrations;
    if (!bulk) {
        const nlohmann::json& documents = ServiceAnswer::require(answer, "documents", Kind::Array, context);
        for (std::size_t i = 0; i < documents.size(); ++i) {
            Context element = ServiceAnswer::elementContext(context, "documents", i);
            registrations.emplace_back(
                ServiceAnswer::require(documents[i], "retrievalId", Kind::String, element).get<std::string>(),
                std::nullopt);
        }
    } else {
        const BulkRegistration bulkSeal = bulkRegistrationOf(answer, hashes.size());
        for (std::size_t i = 0; i < hashes.size(); ++i)
            registrations.emplace_back(bulkSeal.memberId(i), bulkSeal.bulkSealId);
    }

    if (verbose_) {
        std::list<std::string> ids;
        for (const auto& registration : registrations) ids.push_back(registration.first);
        std::cout << "retrievalIds: " << Util::join(ids, ",") << std::endl;
    }
    return registrations;
}

// The first list of the result has one entry per document of the answer, at the same position, and
// the second holds the bulk seals. An empty entry in the first list means that the seal is not
// ready, so a caller can ask again for just those ids.
APICaller::SealAnswer APICaller::getSeals(std::list<std::string> retrievalIds) {
    const Context context{"getseal", ""};
    const ServiceAnswer::ArrayLength expected{
        "documents", retrievalIds.size(),
        "The answer to the service operation \"getseal\" does not hold one document for each of the " +
            std::to_string(retrievalIds.size()) + " retrieval ids asked for."};
    nlohmann::json answer =
        call(context.operation, {{"retrievalIds", Util::join(retrievalIds, ",")}}, expected);

    // Both checks must come before the subscripts below: on a non-const object, operator[] would
    // insert a null for a missing member instead of reporting it.
    ServiceAnswer::require(answer, "documents", Kind::Array, context);
    ServiceAnswer::require(answer, "bulkSeals", Kind::Array, context);
    // The seals move out of the answer, so that a large one is never held twice.
    nlohmann::json& documents = answer["documents"];
    nlohmann::json& bulkSeals = answer["bulkSeals"];

    SealAnswer result;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        nlohmann::json& document = documents[i];
        // No seal (or a null one) means sealing has not finished yet.
        if (!document.is_object() || !document.contains("seal") || document["seal"].is_null()) {
            // The empty entry holds the place, so that later seals keep the position of their
            // document.
            result.first.emplace_back();
            continue;
        }
        Context element = ServiceAnswer::elementContext(context, "documents", i);
        ServiceAnswer::require(document, "seal", Kind::Object, element);
        result.first.emplace_back(std::move(document["seal"]));
    }
    for (std::size_t i = 0; i < bulkSeals.size(); ++i) {
        // Checked by hand because require looks a member up by name, while these elements have
        // only an index.
        if (!bulkSeals[i].is_object())
            throw ProcessingException(
                "The answer to the service operation \"getseal\" has a member \"bulkSeals[" +
                std::to_string(i) + "]\" that is not an object.");
        result.second.push_back(std::move(bulkSeals[i]));
    }
    return result;
}

// The verdicts come back in the order of the answer's results, whose number must equal that of the
// hashes. A hash that fails verification is a false in the list, not an exception.
std::list<bool> APICaller::verifySeals(const std::list<std::vector<uint8_t>>& hashes,
                                       const std::list<nlohmann::json>& seals) {
    nlohmann::json sealArray = nlohmann::json::array();
    for (const auto& seal : seals) sealArray.push_back(seal);

    const Context context{"verifyseal", ""};
    const ServiceAnswer::ArrayLength expected{
        "verificationResults", hashes.size(),
        "Number of verification results does not equal number of hashes to compare."};
    // The seals travel as one JSON array in text form; dump throws the JSON library's error when a
    // string in a seal is not valid UTF-8.
    nlohmann::json answer = call(
        context.operation, {{"verifyDocHashes", joinHex(hashes)}, {"seals", sealArray.dump()}}, expected);

    const nlohmann::json& results =
        ServiceAnswer::require(answer, "verificationResults", Kind::Array, context);
    std::list<bool> verified;
    for (std::size_t i = 0; i < results.size(); ++i) {
        Context element = ServiceAnswer::elementContext(context, "verificationResults", i);
        // Only a JSON boolean is accepted: a missing "verified" or a text such as "true" throws
        // rather than counting as either verdict.
        verified.push_back(
            ServiceAnswer::require(results[i], "verified", Kind::Boolean, element).get<bool>());
    }
    return verified;
}

// Splits at the last period, so the prefix may hold periods itself: "a.b.12" gives "a.b" and 12.
// The number follows readNumber's lenient rules, so "a.b." gives 0 and "a.b.12x" gives 12. Without
// a period the result is empty, or an exception if `throwIfMissing` is set.
std::optional<std::pair<std::string, uint64_t>> APICaller::parseBulkSealMemberRetrievalId(
    const std::string& id, bool throwIfMissing) {
    std::size_t period = id.rfind('.');
    if (period == std::string::npos) {
        if (throwIfMissing) throw ProcessingException("Missing period in memberRetrievalId.");
        return std::nullopt;
    }
    return std::make_pair(id.substr(0, period), readNumber(id.substr(period + 1)));
}

std::pair<std::string, uint64_t> APICaller::parseBulkSealMemberRetrievalId(const std::string& id) {
    // Dereferencing is valid because with true a missing period throws, so an empty optional never
    // gets here.
    return *parseBulkSealMemberRetrievalId(id, true);
}
