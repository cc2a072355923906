/*
 * Explains why a file does not verify, and finds such files in a long list. verifyFile first
 * checks what can be seen on disk, then asks the service through the scanner, and only after a
 * failure compares the seal's hashes with the file to choose a reason. failingFiles removes
 * repeated names and hands the rest to collectFailures, which asks for whole groups, splits those
 * that fail and ends at verifyFile for single names. Errors of the service pass through all of
 * these as exceptions, so they never turn into a verdict on a file.
 */
#include "console/FileVerdict.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "client/HttpTransfer.h"
#include "client/ServiceStatusError.h"
#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "engine/SealFiles.h"
#include "sealformat/Seal.h"

namespace fs = std::filesystem;

namespace {

// The file a name stands for: a companion's name stands for its file, as in
// the engine's verification.
fs::path fileOf(const std::string& name) {
    // Strips one ending of five characters: "report.pdf.ssig" has 15, and the first 10 are
    // "report.pdf".
    for (const char* ending : {".ssig", ".seal"})
        if (Util::endsWith(name, ending)) return name.substr(0, name.size() - std::string(ending).size());
    return name;
}

// An error while looking, such as a folder that may not be searched, counts as absent.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Whether the seal is for the file's present content: every proof names the
// hash it was made for.
bool sealMatchesContent(const fs::path& file, const fs::path& sealFile) {
    const nlohmann::json seal = SealFiles::readCompanionJson(sealFile, "The seal file " + sealFile.string());
    const std::vector<uint8_t> hash = CryptUtil::hashFile(file);
    const std::vector<sealformat::ParsedProof> proofs =
        sealformat::parseIndividualSeal(seal, sealformat::AnchorMismatch::Keep);
    // Without this check a seal with no proofs would pass the loop below and count as matching.
    if (proofs.empty()) return false;
    for (const sealformat::ParsedProof& proof : proofs)
        if (!std::equal(proof.docHash.begin(), proof.docHash.end(), hash.begin(), hash.end())) return false;
    return true;
}

// An error's sentence as a clause of ours.
std::string withoutPeriod(std::string sentence) {
    while (!sentence.empty() && (sentence.back() == '.' || sentence.back() == ' ')) sentence.pop_back();
    return sentence;
}

FileVerdict verdict(const std::string& name, FileVerdict::Reason reason, std::string explanation) {
    return {name, reason, std::move(explanation)};
}

}  // namespace

const char* reasonName(FileVerdict::Reason reason) {
    switch (reason) {
        case FileVerdict::Reason::Verified:
            return "verified";
        case FileVerdict::Reason::Missing:
            return "missing";
        case FileVerdict::Reason::Unsealed:
            return "unsealed";
        case FileVerdict::Reason::Pending:
            return "pending";
        case FileVerdict::Reason::Changed:
            return "changed";
        case FileVerdict::Reason::UnknownRecord:
            return "unknown record";
        case FileVerdict::Reason::Signature:
            return "signature";
        case FileVerdict::Reason::Unreadable:
            return "unreadable";
    }
    // Reached only by a value outside the enumeration; the switch has no default.
    return "unreadable";
}

FileVerdict verifyFile(FilesystemScanner& scanner, const std::string& name, bool withSignature) {
    using Reason = FileVerdict::Reason;
    const fs::path file = fileOf(name);
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return verdict(name, Reason::Missing,
                       present(file) ? "it is not a regular file" : "it does not exist");
    const fs::path sealFile = CompanionFiles::sealFileOf(file);
    // Used twice: without a seal it tells pending from unsealed, and after a failed verification
    // it explains a seal whose content still matches.
    const bool stateFile = present(CompanionFiles::stateFileOf(file));
    if (!present(sealFile))
        return stateFile ? verdict(name, Reason::Pending, "it is registered but its seal has not arrived yet")
                         : verdict(name, Reason::Unsealed, "it has no seal (" + sealFile.string() + ")");
    if (withSignature && !present(CompanionFiles::signatureFileOf(file)))
        return verdict(name, Reason::Signature,
                       "it has no signature (" + CompanionFiles::signatureFileOf(file).string() + ")");

    VerificationResult result;
    try {
        // The two service errors are rethrown ahead of the general handler, which would otherwise
        // turn a silent or refusing service into an unreadable file.
        result = scanner.verify({name});
    } catch (const ConnectionFailedException&) {
        throw;
    } catch (const ServiceStatusError&) {
        throw;
    } catch (const ProcessingException& problem) {
        return verdict(name, Reason::Unreadable, withoutPeriod(problem.what()));
    }
    if (result.ok) return verdict(name, Reason::Verified, "it is sealed and has not changed");
    // The seal held: then it is the signature that failed.
    if (withSignature && result.verifiedSeals == result.fileCount && result.verifiedSignatures == 0)
        return verdict(name, Reason::Signature, "its signature does not verify with your key");
    try {
        // Asked before the state file is considered, so a changed file is reported as changed even
        // while its seal is pending.
        if (!sealMatchesContent(file, sealFile))
            return verdict(name, Reason::Changed, "it has changed since it was sealed");
    } catch (const std::exception& problem) {
        return verdict(name, Reason::Unreadable, "its seal cannot be read: " + withoutPeriod(problem.what()));
    }
    if (stateFile) return verdict(name, Reason::Pending, "its seal is not complete yet");
    return verdict(name, Reason::UnknownRecord,
                   "the sealing service does not know the record its seal names");
}

namespace {

// Whether every name of [begin, end) verifies in one request; a problem of a
// file (missing, unreadable, malformed) counts as a failure of the group.
bool groupVerifies(FilesystemScanner& scanner, std::vector<std::string>::const_iterator begin,
                   std::vector<std::string>::const_iterator end) {
    // Only the yes or no matters here: a false makes collectFailures split the group, and the
    // reason is found later for the single name.
    try {
        return scanner.verify({begin, end}).ok;
    } catch (const ConnectionFailedException&) {
        throw;
    } catch (const ServiceStatusError&) {
        throw;
    } catch (const ProcessingException&) {
        return false;
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

// Appends the failures of [begin, end) in list order. With one failure among eight names known to
// fail, it asks for two groups of four, two of two and then two single names: at most six
// requests, not eight.
void collectFailures(FilesystemScanner& scanner, std::vector<std::string>::const_iterator begin,
                     std::vector<std::string>::const_iterator end, bool withSignature, bool knownToFail,
                     std::vector<FileVerdict>& failures) {
    if (begin == end) return;
    if (end - begin == 1) {
        // A single name goes to verifyFile even when it is known to fail, because the reason is
        // still needed.
        FileVerdict verdict = verifyFile(scanner, *begin, withSignature);
        if (!verdict.verified()) failures.push_back(std::move(verdict));
        return;
    }
    if (!knownToFail && groupVerifies(scanner, begin, end)) return;
    // Five names split into two and three. With at least two names neither half is empty, so the
    // recursion ends.
    const auto middle = begin + (end - begin) / 2;
    // A failed group does not tell which half is at fault, so both are asked afresh. The left half
    // goes first to keep the order of the names.
    collectFailures(scanner, begin, middle, withSignature, false, failures);
    collectFailures(scanner, middle, end, withSignature, false, failures);
}

}  // namespace

std::vector<FileVerdict> failingFiles(FilesystemScanner& scanner, const std::vector<std::string>& names,
                                      bool withSignature, bool knownToFail) {
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const std::string& name : names)
        if (seen.insert(name).second) distinct.push_back(name);
    // The list named twice may have failed only for a duplicate's sake: ask again once deduplicated.
    std::vector<FileVerdict> failures;
    // For the names a, b, a there are two distinct ones out of three, so the earlier failure does
    // not count as known and the pair is asked once more.
    collectFailures(scanner, distinct.begin(), distinct.end(), withSignature,
                    knownToFail && distinct.size() == names.size(), failures);
    return failures;
}
