// FilesystemScanner::verify: files against their seals (through the service)
// and their signatures (with the scanner's signer).

#include <fstream>

#include "core/PrintableName.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/ExplorerLinks.h"
#include "engine/FilesystemScanner.h"
#include "engine/SealFiles.h"
#include "engine/SealInstructions.h"
#include "engine/StableHash.h"
#include "engine/VerificationBatch.h"
#include "signing/Signer.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What one name given for verification stands for.
struct VerifiedPaths {
    fs::path file;
    fs::path sealFile;
    fs::path signatureFile;
};

// A companion's name stands for the file it belongs to.
VerifiedPaths pathsFor(const std::string& name) {
    static const std::string kSignature = ".ssig";
    static const std::string kSeal = ".seal";
    if (Util::endsWith(name, kSignature)) {
        std::string file = name.substr(0, name.size() - kSignature.size());
        return {file, file + kSeal, name};
    }
    if (Util::endsWith(name, kSeal)) {
        std::string file = name.substr(0, name.size() - kSeal.size());
        return {file, name, file + kSignature};
    }
    return {name, name + kSeal, name + kSignature};
}

// The file's hash, read the way the scan reads it: a FIFO slipped in after
// the checks above does not block, and a file written to meanwhile is not
// judged by a hash of no content it ever had.
std::vector<uint8_t> hashForVerification(const fs::path& file) {
    StableHash hashed = hashStableFile(file);
    if (hashed.outcome == StableHash::Outcome::NotAFile)
        throw ProcessingException("File " + quotedPath(file) + " is not a regular file.");
    if (hashed.outcome == StableHash::Outcome::Changed)
        throw ProcessingException("File " + quotedPath(file) + " changed while it was being verified.");
    return std::move(hashed.hash);
}

json readSeal(const fs::path& sealFile) {
    return SealFiles::readCompanionJson(sealFile, "The seal file " + quotedPath(sealFile));
}

}  // namespace

VerificationResult FilesystemScanner::verify(const std::list<std::string>& names) {
    VerificationResult result;
    result.ok = true;

    const ExplorerLinks explorers = ExplorerLinks::fromUserSettings();
    SealInstructions explanation(explorers,
                                 [this](const std::string& text) { return apiCaller.urlEncode(text); });
    std::list<fs::path> examined;

    // Seals go to the service in batches that it accepts in one request,
    // results walked in order. After the first seal that fails, the verdict
    // and the count stand: later batches need not be sent.
    VerificationBatch batch;
    bool sent = false;
    bool failed = false;
    auto send = [&] {
        sent = true;
        if (failed) return;
        for (bool verified : apiCaller.verifySeals(batch.hashes(), batch.seals())) {
            if (!verified) {
                failed = true;
                break;
            }
            ++result.verifiedSeals;
        }
        batch.clear();
    };

    for (const std::string& name : names) {
        const VerifiedPaths paths = pathsFor(name);
        ++result.fileCount;
        if (!fs::exists(paths.file))
            throw ProcessingException("File " + quotedPath(paths.file) + " does not exist.");
        if (!fs::is_regular_file(paths.file))
            throw ProcessingException("File " + quotedPath(paths.file) + " is not a regular file.");

        ui.setValidityStatus(paths.file, UIInterface::ValidityStatus::Pending);
        try {
            if (signer != nullptr && fs::exists(paths.signatureFile)) {
                const std::vector<uint8_t> signature = Util::readFileAsBinary(paths.signatureFile);
                std::ifstream data(paths.file, std::ios::binary);
                if (!data) throw ProcessingException("Cannot read file " + quotedPath(paths.file) + ".");
                if (signer->verify(data, signature))
                    ++result.verifiedSignatures;
                else
                    result.ok = false;
            }
            if (fs::exists(paths.sealFile)) {
                std::vector<uint8_t> hash = hashForVerification(paths.file);
                json seal = readSeal(paths.sealFile);
                // Explained now, so that a malformed seal is named before any
                // service call is made for it.
                explanation.add(seal, paths.sealFile);
                const std::size_t bytes = VerificationBatch::encodedSize(seal);
                if (batch.wouldOverflow(bytes)) send();
                if (!failed) batch.add(std::move(hash), std::move(seal), bytes);
            }
        } catch (const ProcessingException&) {
            ui.setValidityStatus(paths.file, UIInterface::ValidityStatus::Invalid);
            throw;
        }
        examined.push_back(paths.file);
    }
    // Sent even when empty if nothing was: the service is asked once at least.
    if (!batch.empty() || !sent) send();

    if (failed) result.ok = false;
    // A file without a seal (or, with a signer, without a signature) fails.
    if (result.verifiedSeals < result.fileCount) result.ok = false;
    if (signer != nullptr && result.verifiedSignatures < result.fileCount) result.ok = false;

    result.instructions = explanation.instructions();
    result.explorerLinks = explanation.explorerLinks();
    result.anchorTimes = explanation.anchorTimes();

    const auto verdict =
        result.ok ? UIInterface::ValidityStatus::Valid : UIInterface::ValidityStatus::Invalid;
    for (const fs::path& file : examined) ui.setValidityStatus(file, verdict);
    return result;
}
