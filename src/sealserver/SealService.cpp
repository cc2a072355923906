/*
 * Answers the three API operations on form parameters: registering hashes, fetching seals and
 * verifying seals. Registration checks its input before the store is touched, then hands out
 * retrieval ids made from the store's row ids. Fetching parses those ids back, looks the items up
 * and has the assembler build their seals, collecting the answer under a size limit. Verifying
 * accepts a seal only if its proofs match anchorings found in the store. Bad input surfaces as
 * RequestError with an HTTP status.
 */
#include "sealserver/SealService.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/JsonNesting.h"
#include "core/ProcessingException.h"
#include "sealformat/MerkleTree.h"
#include "sealformat/PackedSeal.h"
#include "sealserver/RetrievalId.h"

namespace sealserver {
namespace {

using nlohmann::json;
using sealformat::Digest;

constexpr size_t kMaxCallbackLength = 2048;

// The returned reference points into params, which must outlive it.
const std::string& required(const FormParams& params, const std::string& name) {
    const auto it = params.find(name);
    if (it == params.end()) throw RequestError(400, "Missing parameter \"" + name + "\".");
    return it->second;
}

// A parameter that is present but empty yields an empty string, not nullopt; requestKey() depends
// on the difference.
std::optional<std::string> optional(const FormParams& params, const std::string& name) {
    const auto it = params.find(name);
    return it == params.end() ? std::nullopt : std::optional(it->second);
}

// Comma-separated pieces; an empty text has none.
std::vector<std::string_view> splitList(std::string_view text, const std::string& what) {
    // The pieces are views into text, so its owner must outlive them. Empty pieces are kept, so
    // that positions stay aligned for lists matched by index: "a,,b" gives three and "a," gives
    // two.
    std::vector<std::string_view> pieces;
    if (text.empty()) return pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == text.npos ? text.npos : comma - start));
        // Checked as the list grows, so an oversized request is refused before the rest is split.
        if (pieces.size() > SealService::kMaxItemsPerRequest)
            throw RequestError(413, "More than " + std::to_string(SealService::kMaxItemsPerRequest) + " " +
                                        what + " in one request.");
        if (comma == text.npos) break;
        start = comma + 1;
    }
    return pieces;
}

// One bad entry refuses the whole list; the message counts entries from 1. An empty text gives an
// empty vector, which the callers have to deal with.
std::vector<Digest> parseHashes(const std::string& text, const std::string& parameter) {
    std::vector<Digest> hashes;
    const auto pieces = splitList(text, "hashes");
    hashes.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const auto digest = sealformat::digestFromHex(pieces[i]);
        if (!digest)
            throw RequestError(400, "Entry " + std::to_string(i + 1) + " of \"" + parameter +
                                        "\" is not a SHA-256 hash in hex (64 digits).");
        hashes.push_back(*digest);
    }
    return hashes;
}

constexpr size_t kMaxRequestIdLength = 128;

// The client's id of a registration, and the fingerprint of everything the
// answer depends on, so that a retry must ask for the same to get it.
std::optional<RequestKey> requestKey(const FormParams& params) {
    const auto id = optional(params, "requestId");
    if (!id) return std::nullopt;
    // Bytes from 0x80 up fail as well, whether char is signed or not: they are either negative or
    // above 0x7e.
    const bool printable = std::all_of(id->begin(), id->end(), [](char c) { return c > 0x20 && c < 0x7f; });
    if (id->empty() || id->size() > kMaxRequestIdLength || !printable)
        throw RequestError(400, "\"requestId\" must be 1 to " + std::to_string(kMaxRequestIdLength) +
                                    " printable characters without blanks.");
    // Each value is written with its length and an absent one as "-", so that different requests
    // cannot run together into the same text. An absent mode adds "-", an empty one "+0:", and
    // "bulkSeal" gives "+8:bulkSeal".
    std::string asked;
    for (const char* name : {"hashes", "mode", "lookupInfos", "callback"}) {
        const auto value = optional(params, name);
        asked += value ? "+" + std::to_string(value->size()) + ":" + *value : "-";
    }
    return RequestKey{*id, sealformat::sha256(reinterpret_cast<const uint8_t*>(asked.data()), asked.size())};
}

// Input echoed in an error message is cut short.
std::string shortened(std::string_view text) {
    return text.size() <= 64 ? std::string(text) : std::string(text.substr(0, 64)) + "...";
}

// With the replace handler, invalid UTF-8 in a string becomes the replacement character; the
// default handler would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The getseal answer, written as it is built: a JSON tree of a large answer
// costs several times its text, and the text is what the budget bounds.
class SealAnswerText {
public:
    explicit SealAnswerText(size_t limit) : limit_(limit) {}

    void addBulkSeal(const json& bulkSeal) { append(bulkSeals_, bulkSeal); }
    void addDocument(const json& document) { append(documents_, document); }

    std::string finish() {
        std::string text;
        text.reserve(bulkSeals_.size() + documents_.size() + 32);
        text += "{\"bulkSeals\":[";
        text += bulkSeals_;
        bulkSeals_ = std::string();
        text += "],\"documents\":[";
        text += documents_;
        text += "]}";
        return text;
    }

private:
    void append(std::string& list, const json& value) {
        const std::string text = compact(value);
        // The 32 covers what finish() and this call add: 31 fixed characters around the lists and
        // at most one comma. Earlier commas are already in the list sizes, so a text that passes
        // here stays within limit_ when finished.
        if (bulkSeals_.size() + documents_.size() + text.size() + 32 > limit_)
            throw RequestError(413, "The answer would be larger than " +
                                        std::to_string(limit_ / (1024 * 1024)) +
                                        " MiB; ask for fewer retrieval ids at a time.");
        if (!list.empty()) list += ',';
        list += text;
    }

    size_t limit_;
    std::string bulkSeals_;
    std::string documents_;
};

}  // namespace

SealService::SealService(SealStore& store, size_t maxAnswerBytes)
    : store_(store), assembler_(store), maxAnswerBytes_(maxAnswerBytes) {}

std::string SealService::registerHashes(const AccountConfig& account, const FormParams& params) {
    const auto hashes = parseHashes(required(params, "hashes"), "hashes");
    const auto mode = optional(params, "mode");
    // An absent mode means single registrations. As "bulkSeal" is the only value accepted,
    // has_value() is enough below to tell the two apart.
    if (mode && *mode != "bulkSeal") throw RequestError(400, "Unknown mode \"" + shortened(*mode) + "\".");
    RegistrationInfo info{account.apiKey, account.sourcesOfTruth, optional(params, "lookupInfos"),
                          optional(params, "callback"), requestKey(params)};
    if (info.callback && info.callback->size() > kMaxCallbackLength)
        throw RequestError(
            400, "The callback is longer than " + std::to_string(kMaxCallbackLength) + " characters.");

    try {
        return registerWith(info, hashes, mode.has_value());
    } catch (const RequestConflict&) {
        // Dereferencing info.request relies on a conflict being reported only for a registration
        // that carries a request id.
        throw RequestError(409, "The request id \"" + shortened(info.request->id) +
                                    "\" was used before for another registration.");
    }
}

std::string SealService::registerWith(const RegistrationInfo& info, const std::vector<Digest>& hashes,
                                      bool bulk) {
    if (!bulk) {
        std::vector<std::string> lookupInfos;
        if (info.lookupInfos)
            for (auto piece : splitList(*info.lookupInfos, "lookup infos")) lookupInfos.emplace_back(piece);
        // Created as an array so that a request without hashes is answered with [] and not null.
        json documents = json::array();
        for (const int64_t id : store_.addSingles(info, hashes, lookupInfos))
            documents.push_back({{"retrievalId", singleRetrievalId(id)}});
        return compact({{"documents", std::move(documents)}});
    }

    if (hashes.empty()) throw RequestError(400, "A bulk registration needs at least one hash.");
    // Only the root is needed here. The members are stored in the same order, from which the
    // assembler rebuilds the tree when a seal is asked for.
    const sealformat::MerkleTree tree(hashes);
    const int64_t id = store_.addBulk(info, tree.root(), hashes);
    // Member ids count from 1, so three hashes give the range 1 to 3; getSeals() subtracts 1 to
    // reach the leaf.
    return compact({{"bulkSeal",
                     {{"retrievalId", bulkRetrievalId(id)},
                      {"memberRetrievalIdFrom", memberRetrievalId(id, 1)},
                      {"memberRetrievalIdTo", memberRetrievalId(id, hashes.size())}}}});
}

// Handles the ids in the order given. One unknown id refuses the whole request, and the seals
// built so far are dropped.
std::string SealService::getSeals(const AccountConfig& account, const FormParams& params) {
    const std::string& idList = required(params, "retrievalIds");
    SealAnswerText answer(maxAnswerBytes_);
    // Per-request caches: many ids usually share a few bulks and rounds.
    std::map<int64_t, std::optional<ItemRecord>> items;
    // Anchorings are read once per item, so the seals of a bulk and its members in one answer
    // agree even if an anchoring is recorded meanwhile.
    std::map<int64_t, std::vector<AnchorRecord>> anchors;
    // A bulk seal can be megabytes: one copy per request, however often its id is named.
    std::set<int64_t> bulkSealsGiven;
    for (const auto text : splitList(idList, "retrieval ids")) {
        const auto id = parseRetrievalId(text);
        std::optional<ItemRecord>* item = nullptr;
        if (id) {
            auto found = items.find(id->itemId);
            if (found == items.end()) found = items.emplace(id->itemId, store_.item(id->itemId)).first;
            item = &found->second;
        }
        // Items of other accounts are as unknown as missing ones.
        if (!item || !item->has_value() || (*item)->apiKey != account.apiKey || (*item)->kind != id->kind ||
            (id->member && *id->member > (*item)->memberCount))
            throw RequestError(404, "Unknown retrieval id \"" + shortened(text) + "\".");
        const ItemRecord& record = **item;
        auto anchorsIt = anchors.find(record.id);
        if (anchorsIt == anchors.end())
            anchorsIt = anchors.emplace(record.id, assembler_.anchorsOf(record)).first;

        json document = {{"retrievalId", std::string(text)}};
        if (record.kind == ItemKind::Single) {
            document["seal"] = assembler_.singleSeal(record, anchorsIt->second, account.completion);
        } else if (id->member) {
            document["seal"] =
                assembler_.memberSeal(record, *id->member - 1, anchorsIt->second, account.completion);
        } else if (bulkSealsGiven.insert(record.id).second) {
            // The bulk seal goes into its own list, under the id as first spelled in the request;
            // the document entry of a bulk carries no seal.
            answer.addBulkSeal(
                assembler_.bulkSeal(record, std::string(text), anchorsIt->second, account.completion));
        }
        answer.addDocument(document);
    }
    return answer.finish();
}

namespace {

const char* const kSealsFormMessage =
    "\"seals\" must be a JSON array of seals, or one seal object or one packed seal for one hash.";

// Blank text counts as JSON, so that it fails in the parser and gets the general message about the
// accepted forms, not an unpacking error.
bool looksLikeJson(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos || text[first] == '[' || text[first] == '{';
}

// A packed seal (base64) in a form field whose "+" were not written as %2B
// arrives with blanks in their place; base64 has no blanks, so they go back.
json unpackForOneHash(std::string text, size_t hashCount) {
    if (hashCount != 1) throw RequestError(400, kSealsFormMessage);
    std::replace(text.begin(), text.end(), ' ', '+');
    try {
        return sealformat::unpackSeal(text);
    } catch (const sealformat::SealFormatError& error) {
        throw RequestError(400, error.what());
    }
}

}  // namespace

std::string SealService::verifySeals(const FormParams& params) {
    const auto hashes = parseHashes(required(params, "verifyDocHashes"), "verifyDocHashes");
    const std::string& text = required(params, "seals");
    try {
        JsonNesting::require(text, "\"seals\"");
    } catch (const ProcessingException& error) {
        throw RequestError(400, error.what());
    }
    // With exceptions turned off, a syntax error yields a discarded value, which the check further
    // down turns into a 400.
    json seals =
        looksLikeJson(text) ? json::parse(text, nullptr, false) : unpackForOneHash(text, hashes.size());
    // One seal on its own stands for a list of one (as typed by hand).
    if (seals.is_object() && hashes.size() == 1) seals = json::array({std::move(seals)});
    if (seals.is_discarded() || !seals.is_array()) throw RequestError(400, kSealsFormMessage);
    // Seals and hashes are paired by position, so the counts have to match. No hashes with "[]"
    // passes and gives an empty result list.
    if (seals.size() != hashes.size())
        throw RequestError(400, "\"seals\" and \"verifyDocHashes\" differ in length.");
    json results = json::array();
    for (size_t i = 0; i < hashes.size(); ++i) {
        if (!seals[i].is_object())
            throw RequestError(400, "Seal " + std::to_string(i + 1) + " is not a JSON object.");
        results.push_back({{"verified", verifySeal(hashes[i], seals[i])}});
    }
    return compact({{"verificationResults", std::move(results)}});
}

// Every proof has to pass, so a seal that still has an unanchored proof does not verify, however
// many others are anchored. A seal that cannot be parsed gives false for its entry and does not
// refuse the request.
bool SealService::verifySeal(const Digest& hash, const json& seal) {
    std::vector<sealformat::ParsedProof> proofs;
    try {
        proofs = sealformat::parseIndividualSeal(seal);
    } catch (const sealformat::SealFormatError&) {
        return false;  // a seal that does not hold together does not verify
    } catch (const json::exception&) {
        return false;
    }
    // Without this, a seal with no proofs would skip the loop and count as verified.
    if (proofs.empty()) return false;
    for (const auto& proof : proofs) {
        if (proof.docHash != hash || !proof.declaredAnchor || *proof.declaredAnchor != proof.anchoredValue ||
            !proof.anchor)
            return false;
        // Only values this service wrote, at the record the seal names.
        const auto recorded = store_.findAnchor(proof.anchor->blockchainGeneralName,
                                                proof.anchor->instanceName, proof.anchor->blockChainId);
        // The insertion time is compared too, so a seal with the right value but a different time
        // fails.
        if (!recorded || recorded->value != proof.anchoredValue ||
            recorded->anchor.insertedIntoBlockchainAt != proof.anchor->insertedIntoBlockchainAt)
            return false;
    }
    return true;
}

}  // namespace sealserver
