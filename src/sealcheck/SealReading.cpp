#include "sealcheck/SealReading.h"

#include "core/JsonNesting.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "sealcheck/FastSealParser.h"

namespace sealcheck {

namespace {

[[noreturn]] void malformed(const std::string& origin, const std::string& problem) {
    std::string text = problem;
    if (!text.empty() && text.back() == '.') text.pop_back();
    throw ProcessingException("The seal file " + origin + " is malformed: " + text + ".");
}

}  // namespace

ReadSeal parseSealText(std::string_view text, const std::string& origin) {
    std::optional<ReadSeal> quick = parseWellFormedSeal(text);
    if (quick && !quick->proofs.empty()) {
        for (size_t i = 1; i < quick->proofs.size(); ++i)
            if (quick->proofs[i].docHash != quick->proofs[0].docHash) quick.reset();
        if (quick) return std::move(*quick);
    }
    // Anything unusual is read by the format's own parser, which names the problem.
    if (JsonNesting::depthOf(text) > JsonNesting::kMaxDepth)
        malformed(origin, "it is nested more than " + std::to_string(JsonNesting::kMaxDepth) + " levels deep");
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) malformed(origin, "it is not valid JSON");
    ReadSeal seal;
    try {
        seal.proofs = sealformat::parseIndividualSeal(json, sealformat::AnchorMismatch::Keep);
    } catch (const sealformat::SealFormatError& error) {
        malformed(origin, error.what());
    }
    if (seal.proofs.empty()) malformed(origin, "it holds no proof");
    for (size_t i = 1; i < seal.proofs.size(); ++i)
        if (seal.proofs[i].docHash != seal.proofs[0].docHash)
            malformed(origin, "Proof " + std::to_string(i + 1) + ": member \"docHash\" differs from proof 1's");
    seal.complete = sealformat::allProofsAnchored(seal.proofs);
    return seal;
}

ReadSeal readSealFile(const std::filesystem::path& sealFile) {
    std::string text;
    try {
        text = Util::readFileAsText(sealFile);
    } catch (const ProcessingException&) {
        throw ProcessingException("The seal file " + sealFile.string() + " cannot be read.");
    }
    return parseSealText(text, sealFile.string());
}

}  // namespace sealcheck
