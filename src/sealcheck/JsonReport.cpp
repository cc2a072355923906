/*
 * Builds one JSON object per result and prints it as a single line. The library keeps object
 * members sorted by name, so the order of the assignments here does not affect the output. Tree
 * entries bypass those objects and are written as text, which means their order and escaping have
 * to be kept right by hand.
 */
#include "sealcheck/JsonReport.h"

#include <nlohmann/json.hpp>

namespace sealcheck {

namespace {

using nlohmann::json;

void writeLine(std::ostream& out, const json& object) {
    // An indent of -1 puts everything on one line, and line breaks inside strings are escaped, so
    // one object stays one line. Without the replace handler, dump throws on a file name that is
    // not valid UTF-8.
    out << object.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

// The JSON text of a string, bad UTF-8 replaced as in every other line.
std::string stringJson(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// For members that are absent, rather than empty, when there is nothing to say.
void setIfAny(json& object, const char* name, const std::string& value) {
    if (!value.empty()) object[name] = value;
}

// The part shared by proofs and the anchors of previous seals. The time given here is the seal's
// claim; proofJson adds the attested one separately as "time".
json anchorJson(const ProofResult& proof) {
    json object = {{"proof", proof.number}};
    // An anchor that could not be read keeps just its proof number.
    if (!proof.generalName.empty()) {
        object["source"] = proof.generalName;
        object["instance"] = proof.instanceName;
        object["transaction"] = proof.transaction;
        object["sealTime"] = isoUtcText(proof.claimedTimeMs);
    }
    return object;
}

json proofJson(const ProofResult& proof) {
    json object = anchorJson(proof);
    object["status"] = verdictName(proof.verdict);
    setIfAny(object, "reason", proof.reason);
    if (proof.block) object["block"] = *proof.block;
    if (proof.confirmations) object["confirmations"] = *proof.confirmations;
    if (proof.record) object["record"] = *proof.record;
    if (proof.attestedTimeMs) object["time"] = isoUtcText(*proof.attestedTimeMs);
    setIfAny(object, "blockHash", proof.blockHash);
    if (proof.lastRecord) object["lastRecord"] = *proof.lastRecord;
    setIfAny(object, "lastRecordHash", proof.lastRecordHash);
    if (proof.offline) object["offline"] = true;
    setIfAny(object, "note", proof.note);
    return object;
}

}  // namespace

void JsonReport::file(const FileResult& result) {
    json object = {{"file", result.file}, {"seal", result.sealFile}, {"status", verdictName(result.verdict)}};
    setIfAny(object, "sha256", result.hash);
    setIfAny(object, "reason", result.reason);
    // Written even when empty, so a reader always finds the "proofs" array, unlike "previousSeals"
    // below.
    json proofs = json::array();
    for (const ProofResult& proof : result.proofs) proofs.push_back(proofJson(proof));
    object["proofs"] = std::move(proofs);
    if (result.everySourceByMs) object["everySourceBy"] = isoUtcText(*result.everySourceByMs);
    if (result.signature) {
        json signature = {{"file", result.signature->file},
                          {"status", verdictName(result.signature->verdict)}};
        setIfAny(signature, "reason", result.signature->reason);
        object["signature"] = std::move(signature);
    }
    if (!result.previousSeals.empty()) {
        json previous = json::array();
        for (const PreviousSeal& seal : result.previousSeals) {
            // "anchors" starts as an explicit empty array, so it is present even for a seal that
            // has a problem instead.
            json entry = {{"number", seal.number}, {"file", seal.file}, {"anchors", json::array()}};
            for (const ProofResult& anchor : seal.anchors) entry["anchors"].push_back(anchorJson(anchor));
            setIfAny(entry, "problem", seal.problem);
            previous.push_back(std::move(entry));
        }
        object["previousSeals"] = std::move(previous);
    }
    writeLine(out_, object);
}

void JsonReport::treeEntry(const TreeEntry& entry) {
    // A line per file of a large tree: written member by member, without
    // building an object for each.
    out_ << "{\"file\":" << stringJson(entry.file);
    // The reason goes between file and state to keep the members in ascending order, as in the
    // other lines.
    if (!entry.reason.empty()) out_ << ",\"reason\":" << stringJson(entry.reason);
    // The state name is written without escaping, so treeStateName must return plain text free of
    // quotes and backslashes.
    out_ << ",\"state\":\"" << treeStateName(entry.state) << "\"}\n";
}

void JsonReport::treeTotals(const std::string& root, const TreeTotals& totals) {
    // Nested pairs that start with a string become JSON objects, here the counts inside a single
    // "totals" member.
    writeLine(out_, {{"totals",
                      {{"directory", root},
                       {"files", totals.files},
                       {"sealed", totals.sealed},
                       {"pending", totals.pending},
                       {"unsealed", totals.unsealed},
                       {"changed", totals.changed},
                       {"malformed", totals.malformed}}}});
}

}  // namespace sealcheck
