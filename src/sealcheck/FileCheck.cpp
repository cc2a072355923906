#include "sealcheck/FileCheck.h"

#include <fcntl.h>

#include <algorithm>
#include <fstream>

#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "sealcheck/SealReading.h"
#include "signing/PublicKey.h"

namespace fs = std::filesystem;

namespace sealcheck {

namespace {

// The file a name stands for: a companion's name stands for its file.
fs::path fileNamedBy(const std::string& name) {
    for (const char* suffix : {".seal", ".ssig"})
        if (Util::endsWith(name, suffix) && name.size() > std::string(suffix).size())
            return name.substr(0, name.size() - std::string(suffix).size());
    return name;
}

ProofResult describe(const sealformat::ParsedProof& proof, size_t index) {
    ProofResult result;
    result.number = index + 1;
    if (proof.anchor) {
        result.generalName = proof.anchor->blockchainGeneralName;
        result.instanceName = proof.anchor->instanceName;
        result.transaction = proof.anchor->blockChainId;
        result.claimedTimeMs = proof.anchor->insertedIntoBlockchainAt;
    }
    return result;
}

}  // namespace

FileResult FileCheck::check(const std::string& name, const std::optional<fs::path>& sealFile) {
    FileResult result;
    const fs::path file = sealFile ? fs::path(name) : fileNamedBy(name);
    const fs::path seal = sealFile ? *sealFile : CompanionFiles::sealFileOf(file);
    result.file = file.string();
    result.sealFile = seal.string();

    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) {
        result.reason = "the file does not exist";
        return result;
    }
    if (!fs::is_regular_file(status)) {
        result.reason = "it is not a regular file";
        return result;
    }
    if (!sealFile) listPreviousSeals(file, result);
    checkSignature(file, result);

    if (!CompanionFiles::entryExists(seal)) {
        if (!sealFile && CompanionFiles::entryExists(CompanionFiles::stateFileOf(file))) {
            result.verdict = Verdict::Pending;
            result.reason = "sealing is under way: there is a state file but no seal yet";
        } else {
            result.verdict = Verdict::Failed;
            result.reason = "there is no seal " + seal.string();
        }
        if (result.signature) result.verdict = combine(result.verdict, result.signature->verdict);
        return result;
    }
    try {
        result.hash = Util::toHex(CryptUtil::hashFile(file));
        std::string sealText;
        readSealText(AT_FDCWD, seal.string(), seal.string(), sealText);
        checkProofs(sealText, result);
    } catch (const ProcessingException& problem) {
        result.verdict = Verdict::Failed;
        result.reason = problem.what();
        result.proofs.clear();
    }
    if (result.signature) result.verdict = combine(result.verdict, result.signature->verdict);
    return result;
}

void FileCheck::checkProofs(const std::string& sealText, FileResult& result) {
    const ReadSeal seal = parseSealText(sealText, result.sealFile);
    const std::string sealedHash = sealformat::toHex(seal.proofs.front().docHash);
    if (sealedHash != result.hash) {
        // A changed file: its seal proves nothing about the new content, and
        // no source of truth is asked.
        result.verdict = Verdict::Failed;
        result.reason =
            "the file has changed: its SHA-256 is " + result.hash + ", the seal is for " + sealedHash;
        return;
    }
    result.verdict = Verdict::Verified;
    sources_.beginFile(result.file, result.hash);
    for (size_t i = 0; i < seal.proofs.size(); ++i) {
        const sealformat::ParsedProof& proof = seal.proofs[i];
        ProofResult proofResult = describe(proof, i);
        if (proof.declaredAnchor && *proof.declaredAnchor != proof.anchoredValue) {
            proofResult.verdict = Verdict::Failed;
            proofResult.reason = "the path leads to " + sealformat::toHex(proof.anchoredValue) +
                                 ", not to the anchored value " + sealformat::toHex(*proof.declaredAnchor);
        } else if (!proof.anchor) {
            proofResult.verdict = Verdict::Pending;
            proofResult.reason = "not anchored yet";
        } else {
            sources_.check(proof, proofResult);
        }
        result.verdict = combine(result.verdict, proofResult.verdict);
        result.proofs.push_back(std::move(proofResult));
    }
    uint64_t latest = 0;
    for (const ProofResult& proof : result.proofs) {
        if (proof.verdict != Verdict::Verified || !proof.attestedTimeMs) return;
        latest = std::max(latest, *proof.attestedTimeMs);
    }
    result.everySourceByMs = latest;
}

void FileCheck::checkSignature(const fs::path& file, FileResult& result) {
    const fs::path signatureFile = CompanionFiles::signatureFileOf(file);
    if (!CompanionFiles::entryExists(signatureFile)) return;
    SignatureResult signature;
    signature.file = signatureFile.string();
    if (publicKey_ == nullptr) {
        signature.verdict = Verdict::NotChecked;
        signature.reason = "no public key was given (--public-key FILE)";
    } else {
        try {
            const std::vector<uint8_t> bytes = Util::readFileAsBinary(signatureFile);
            std::ifstream data(file, std::ios::binary);
            const bool good = data && publicKey_->verify(data, bytes);
            signature.verdict = good ? Verdict::Verified : Verdict::Failed;
            if (!good) signature.reason = "the signature does not match the file and the public key";
        } catch (const ProcessingException& problem) {
            signature.verdict = Verdict::Failed;
            signature.reason = problem.what();
        }
    }
    result.signature = std::move(signature);
}

void FileCheck::listPreviousSeals(const fs::path& file, FileResult& result) {
    for (unsigned number = 1;; ++number) {
        const fs::path previous = CompanionFiles::previousSealOf(file, number);
        if (!CompanionFiles::entryExists(previous)) break;
        PreviousSeal listed;
        listed.number = number;
        listed.file = previous.string();
        try {
            const ReadSeal seal = readSealFile(previous);
            for (size_t i = 0; i < seal.proofs.size(); ++i)
                if (seal.proofs[i].anchor) listed.anchors.push_back(describe(seal.proofs[i], i));
        } catch (const ProcessingException& problem) {
            listed.problem = problem.what();
        }
        result.previousSeals.push_back(std::move(listed));
    }
}

}  // namespace sealcheck
