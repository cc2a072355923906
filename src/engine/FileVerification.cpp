// FilesystemScanner::verify: files against their seals (through the service)
// and their signatures (with the scanner's signer).

#include <fstream>

#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/ExplorerLinks.h"
#include "engine/FilesystemScanner.h"
#include "engine/PathQuoting.h"
#include "engine/SealInstructions.h"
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

json readSeal(const fs::path& sealFile) {
    json seal = json::parse(Util::readFileAsText(sealFile), nullptr, false);
    if (seal.is_discarded())
        throw ProcessingException("The seal file " + quotedPath(sealFile) + " is not valid JSON.");
    return seal;
}

}  // namespace

VerificationResult FilesystemScanner::verify(const std::list<std::string>& names) {
    VerificationResult result;
    result.ok = true;

    const ExplorerLinks explorers = ExplorerLinks::fromUserSettings();
    SealInstructions explanation(explorers,
                                 [this](const std::string& text) { return apiCaller.urlEncode(text); });
    std::list<std::vector<uint8_t>> hashes;
    std::list<json> seals;
    std::list<fs::path> examined;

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
                std::vector<uint8_t> hash = CryptUtil::hashFile(paths.file);
                json seal = readSeal(paths.sealFile);
                // Explained now, so that a malformed seal is named before any
                // service call is made.
                explanation.add(seal, paths.sealFile);
                hashes.push_back(std::move(hash));
                seals.push_back(std::move(seal));
            }
        } catch (const ProcessingException&) {
            ui.setValidityStatus(paths.file, UIInterface::ValidityStatus::Invalid);
            throw;
        }
        examined.push_back(paths.file);
    }

    for (bool verified : apiCaller.verifySeals(hashes, seals)) {
        if (!verified) {
            result.ok = false;
            break;
        }
        ++result.verifiedSeals;
    }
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
