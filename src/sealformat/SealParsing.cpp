/*
 * Validates the JSON of individual and bulk seals and converts it to typed structures, throwing
 * SealFormatError at the first fault. Member lookups go through JsonMembers, with a context prefix
 * that tells the reader which proof and operation is meant. parseProof walks the operations once,
 * keeping a running hash and enforcing their order, and parseIndividualSeal applies it to each
 * proof. parseBulkSeal reads the member hashes and runs an anchor seal, if there is one, through
 * parseIndividualSeal before storing it.
 */
#include <string>

#include "core/CryptUtil.h"
#include "core/JsonMembers.h"
#include "sealformat/Seal.h"
#include "sealformat/TimeStampToken.h"

namespace sealformat {

namespace {

using nlohmann::json;

// JSON text of an input value for an error message: escapes keep it on one line.
std::string jsonText(const json& value) {
    // The replace handler substitutes invalid UTF-8, where the default handler would throw while
    // the error message is still being built.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // Counted in bytes: a text of 81 is cut to 77 plus three dots, so the result never exceeds 80.
    if (text.size() > 80) text = text.substr(0, 77) + "...";
    return text;
}

// Indexes count from zero in the code and from one in messages: where(0, 1) gives "Proof 1,
// operation 2: ".
std::string where(size_t proofIndex, size_t opIndex) {
    return "Proof " + std::to_string(proofIndex + 1) + ", operation " + std::to_string(opIndex + 1) + ": ";
}

// Handed to JsonMembers so that its faults surface as SealFormatError like the others here.
[[noreturn]] void raiseFormatError(const std::string& message) { throw SealFormatError(message); }

// "<context>member "x" is missing." and the like: `context` names the seal
// part, e.g. "Proof 1, operation 2: ".
std::string formatWording(const std::string& context, const JsonMemberFault& fault) {
    switch (fault.problem) {
        case JsonMemberFault::Problem::NotAnObject:
            return context + "not a JSON object.";
        case JsonMemberFault::Problem::Missing:
            return context + "member \"" + fault.name + "\" is missing.";
        case JsonMemberFault::Problem::WrongKind:
            break;
    }
    return context + "member \"" + fault.name + "\" is " + notOfKind(fault.wanted) + ".";
}

JsonMembers membersOf(const std::string& context) {
    return JsonMembers(context, formatWording, raiseFormatError);
}

// Accepts any JSON kind; the callers test for a non-empty array themselves and word that error on
// their own.
const json& member(const json& object, const char* name, const std::string& context) {
    return membersOf(context).require(object, name, JsonKind::Any);
}

// The result refers to the string inside the JSON value, so it must not outlive that value.
const std::string& stringMember(const json& object, const char* name, const std::string& context) {
    return membersOf(context).require(object, name, JsonKind::String).get_ref<const std::string&>();
}

Digest digestMember(const json& object, const char* name, const std::string& context) {
    const std::string& text = stringMember(object, name, context);
    std::optional<Digest> digest = digestFromHex(text);
    if (!digest)
        throw SealFormatError(context + "member \"" + name + "\" is not 64 hex digits: " + jsonText(text) +
                              ".");
    return *digest;
}

Anchor anchorFrom(const json& op, const std::string& context) {
    Anchor anchor;
    anchor.blockchainGeneralName = stringMember(op, "blockchainGeneralName", context);
    anchor.instanceName = stringMember(op, "instanceName", context);
    anchor.blockChainId = stringMember(op, "blockChainId", context);
    anchor.insertedIntoBlockchainAt = membersOf(context).unsignedInteger(op, "insertedIntoBlockchainAt");
    // Only this general name requires a token member; for other names the token field keeps its
    // default.
    if (anchor.blockchainGeneralName == kTimeStampGeneralName) {
        const std::string& text = stringMember(op, kTimeStampTokenMember, context);
        auto token = CryptUtil::base64DecodeStrict(text);
        // An empty string can decode without error, so an empty result is refused as well. The
        // decoded bytes are not parsed as a token here.
        if (!token || token->empty())
            throw SealFormatError(context + "member \"" + kTimeStampTokenMember + "\" is not base64.");
        anchor.timeStampToken = std::move(*token);
    }
    return anchor;
}

// DOC_SHA256, then path steps, then optionally ANCHOR_SHA256 directly followed
// by BLOCKCHAIN as the last operation.
ParsedProof parseProof(const json& proof, size_t proofIndex, AnchorMismatch mismatch) {
    const std::string context = "Proof " + std::to_string(proofIndex + 1) + ": ";
    if (!proof.is_object()) throw SealFormatError(context + "not a JSON object.");
    const json& operations = member(proof, "operations", context);
    if (!operations.is_array() || operations.empty())
        throw SealFormatError(context + "\"operations\" is not a non-empty array.");

    ParsedProof parsed{};
    for (size_t i = 0; i < operations.size(); ++i) {
        const json& op = operations[i];
        const std::string at = where(proofIndex, i);
        if (!op.is_object()) throw SealFormatError(at + "not a JSON object.");
        const std::string& opcode = stringMember(op, "opcode", at);
        const bool first = i == 0;
        if (opcode == kOpDocSha256) {
            if (!first) throw SealFormatError(at + "DOC_SHA256 may only be the first operation.");
            parsed.docHash = digestMember(op, "docHash", at);
            // anchoredValue is the running hash: it starts as the document hash and each path step
            // replaces it with the next result.
            parsed.anchoredValue = parsed.docHash;
            continue;
        }
        // DOC_SHA256 has been handled above, so any other opcode at index 0 ends here. Later
        // branches can therefore rely on a set docHash.
        if (first) throw SealFormatError(at + "the first operation must be DOC_SHA256.");
        if (opcode == kOpAppendThenSha256 || opcode == kOpPrependThenSha256) {
            if (parsed.declaredAnchor) throw SealFormatError(at + opcode + " after ANCHOR_SHA256.");
            PathStep step{
                opcode == kOpAppendThenSha256 ? StepKind::AppendThenSha256 : StepKind::PrependThenSha256,
                digestMember(op, "hash", at)};
            // Applying only the new step to the running value avoids evaluating the whole path
            // again for each operation.
            parsed.anchoredValue = applyPath(parsed.anchoredValue, {step});
            parsed.path.push_back(step);
        } else if (opcode == kOpAnchorSha256) {
            if (parsed.declaredAnchor) throw SealFormatError(at + "a second ANCHOR_SHA256.");
            // The anchor must be second to last: with four operations it has to stand at index 2,
            // as 2 + 2 = 4. This also guarantees that a BLOCKCHAIN accepted after it is the final
            // operation.
            if (i + 2 != operations.size())
                throw SealFormatError(at +
                                      "ANCHOR_SHA256 must be followed by BLOCKCHAIN as the last operation.");
            parsed.declaredAnchor = digestMember(op, "hash", at);
            // No path step can follow, so anchoredValue is final at this point. Unless the mode is
            // Reject, both values are kept even if they differ, and a caller can compare them.
            if (mismatch == AnchorMismatch::Reject && *parsed.declaredAnchor != parsed.anchoredValue)
                throw SealFormatError(at + "ANCHOR_SHA256 value " + toHex(*parsed.declaredAnchor) +
                                      " differs from the value the operations evaluate to, " +
                                      toHex(parsed.anchoredValue) + ".");
        } else if (opcode == kOpBlockchain) {
            if (!parsed.declaredAnchor)
                throw SealFormatError(at + "BLOCKCHAIN without ANCHOR_SHA256 before it.");
            parsed.anchor = anchorFrom(op, at);
        } else {
            throw SealFormatError(at + "unknown opcode " + jsonText(opcode) + ".");
        }
    }
    // A proof that ends after its path steps is accepted too; declaredAnchor and anchor then stay
    // unset.
    return parsed;
}

}  // namespace

// The proofs array may be empty as far as this function's own checks go, whereas each proof in it
// needs at least one operation.
std::vector<ParsedProof> parseIndividualSeal(const json& seal, AnchorMismatch mismatch) {
    if (!seal.is_object()) throw SealFormatError("The seal is not a JSON object.");
    const std::string& type = stringMember(seal, "type", "Seal: ");
    if (type != "individual")
        throw SealFormatError("Seal: type " + jsonText(type) + " is not \"individual\".");
    const json& complete = membersOf("Seal: ").require(seal, "isComplete", JsonKind::Boolean);
    const json& proofs = membersOf("Seal: ").require(seal, "proofs", JsonKind::Array);

    std::vector<ParsedProof> parsed;
    parsed.reserve(proofs.size());
    for (size_t i = 0; i < proofs.size(); ++i) parsed.push_back(parseProof(proofs[i], i, mismatch));
    // A seal that claims completeness is trusted by its readers: hold it to it.
    if (complete.get<bool>() && !allProofsAnchored(parsed))
        throw SealFormatError("Seal: \"isComplete\" is true but not every proof is anchored.");
    return parsed;
}

ParsedBulkSeal parseBulkSeal(const json& seal) {
    if (!seal.is_object()) throw SealFormatError("The bulk seal is not a JSON object.");
    const std::string context = "Bulk seal: ";
    const std::string& type = stringMember(seal, "type", context);
    if (type != "bulk") throw SealFormatError(context + "type " + jsonText(type) + " is not \"bulk\".");

    ParsedBulkSeal parsed;
    parsed.retrievalId = stringMember(seal, "retrievalId", context);
    const json& members = member(seal, "memberHashes", context);
    if (!members.is_array() || members.empty())
        throw SealFormatError(context + "\"memberHashes\" is not a non-empty array.");
    parsed.members.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        // An entry that is not a string is treated like bad hex: both leave digest empty and share
        // one error, which counts entries from one.
        const json& hash = members[i];
        std::optional<Digest> digest =
            hash.is_string() ? digestFromHex(hash.get_ref<const std::string&>()) : std::nullopt;
        if (!digest)
            throw SealFormatError(context + "member hash " + std::to_string(i + 1) +
                                  " is not 64 hex digits: " + jsonText(hash) + ".");
        parsed.members.push_back(*digest);
    }
    // A missing anchor seal is fine and leaves the field unset. An explicit null counts as present
    // and fails as not being an object.
    if (auto it = seal.find("anchorSeal"); it != seal.end()) {
        try {
            // Called for its checks alone; the parsed proofs are dropped. Whether they start at
            // the Merkle root is not tested here but in anchorPartOf, when seals are derived.
            parseIndividualSeal(*it);
        } catch (const SealFormatError& error) {
            throw SealFormatError(context + "anchor seal: " + error.what());
        }
        // The raw JSON is kept rather than the parsed form, so that derived seals can carry over
        // fields this parser does not read.
        parsed.anchorSeal = *it;
    }
    return parsed;
}

}  // namespace sealformat
