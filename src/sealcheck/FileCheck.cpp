/*
 * Judges a file by the seal, signature and earlier seals beside it. One entry point takes a path,
 * the other an entry met by a directory walk; both describe the surroundings as a Site and then
 * run the same steps. The signature is checked before the seal, because checkSealed folds the
 * signature's verdict into the file's. checkSealed hashes the file and reads the seal, and
 * checkProofs compares the two before asking the sources about each anchored proof. The seal text
 * buffer and the sources are members used for file after file, so one FileCheck must handle one
 * file at a time.
 */
#include "sealcheck/FileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "core/CryptUtil.h"
#include "core/FileDescriptor.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "sealcheck/SealReading.h"
#include "signing/PublicKey.h"

namespace fs = std::filesystem;

namespace sealcheck {

// Where the companions are: by name in an open directory (AT_FDCWD with
// the whole path for a file named by its path) and, for a file a walk met,
// in the listing the walk read instead of by asking the file system.
struct FileCheck::Site {
    int directoryFd;
    std::string name;         // the file's
    const WalkEntry* walked;  // null: ask the file system

    std::string companion(const std::string& suffix) const { return name + suffix; }
    // D/.N.sealstate, named relative to the directory as the others are.
    std::string stateFile() const {
        // For "a.txt" in a walk this gives ".a.txt.sealstate".
        return walked ? "." + name + ".sealstate" : CompanionFiles::stateFileOf(name).string();
    }
    // An entry of any kind (a dangling link included) named `companion`.
    bool has(const std::string& companion) const {
        return walked ? walked->hasSibling(companion) : CompanionFiles::entryExists(companion);
    }
};

namespace {

// The file a name stands for: a companion's name stands for its file.
fs::path fileNamedBy(const std::string& name) {
    // One suffix at most is removed: "a.txt.seal" stands for "a.txt", and "a.seal.ssig" for
    // "a.seal". A name that is nothing but the suffix is kept, since removing it would leave an
    // empty path.
    for (const char* suffix : {".seal", ".ssig"})
        if (Util::endsWith(name, suffix) && name.size() > std::string(suffix).size())
            return name.substr(0, name.size() - std::string(suffix).size());
    return name;
}

// Copies what the seal claims and judges nothing; the verdict is left to the caller. Without an
// anchor only the number is filled in, counted from 1.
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
    // When the seal is given explicitly the name is taken literally, even if it ends in ".seal" or
    // ".ssig".
    const fs::path file = sealFile ? fs::path(name) : fileNamedBy(name);
    FileResult result;
    result.file = file.string();
    result.sealFile = (sealFile ? *sealFile : CompanionFiles::sealFileOf(file)).string();
    struct stat info {};
    if (::stat(result.file.c_str(), &info) != 0) {
        result.reason = "the file does not exist";
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.reason = "it is not a regular file";
        return result;
    }
    const Site site{AT_FDCWD, result.file, nullptr};
    // Earlier seals belong to the file's own seal, so they are not listed when another seal was
    // named.
    if (!sealFile) listPreviousSeals(site, result);
    checkSignature(site, result);
    // The empty descriptor tells checkSealed to open the file itself.
    checkSealed(site, sealFile ? result.sealFile : site.companion(".seal"), !sealFile, FileDescriptor(),
                info.st_size, result);
    return result;
}

FileResult FileCheck::check(const WalkEntry& entry) {
    // The entry describes the companion, not the file it stands for, so its name and descriptor
    // are of no use here and the check goes by path.
    if (fileNamedBy(entry.path).native() != entry.path) return check(entry.path);  // a companion's name
    FileResult result;
    result.file = entry.path;
    result.sealFile = entry.path + ".seal";
    // Opened first: the status that tells a regular file comes with the
    // descriptor that is hashed. Non-blocking, as a FIFO may have taken the
    // file's place since the listing.
    const char* name = entry.name.data();
    // openat reads the name as a C string, so the entry's name must be followed by a zero byte.
    FileDescriptor fd(::openat(entry.directoryFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // A file that cannot be opened, for lack of read permission for instance, is still looked up
    // by name. It then counts as existing, and the hashing step reports why it cannot be read.
    const bool known =
        fd.valid() ? ::fstat(fd.get(), &info) == 0 : ::fstatat(entry.directoryFd, name, &info, 0) == 0;
    if (!known) {
        result.reason = "the file does not exist";
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.reason = "it is not a regular file";
        return result;
    }
    const Site site{entry.directoryFd, std::string(entry.name), &entry};
    listPreviousSeals(site, result);
    checkSignature(site, result);
    // Hands over the descriptor whose status was just taken, so the size and the hashed content
    // belong to the same open file.
    checkSealed(site, site.companion(".seal"), true, std::move(fd), info.st_size, result);
    return result;
}

void FileCheck::checkSealed(const Site& site, const std::string& sealName, bool ownSeal, FileDescriptor file,
                            off_t size, FileResult& result) {
    if (!site.has(sealName)) {
        // A state file excuses a missing seal only when the file's own seal is meant; a seal named
        // explicitly has to exist.
        if (ownSeal && site.has(site.stateFile())) {
            result.verdict = Verdict::Pending;
            result.reason = "sealing is under way: there is a state file but no seal yet";
        } else {
            result.verdict = Verdict::Failed;
            result.reason = "there is no seal " + result.sealFile;
        }
        // This branch returns early, so the signature's verdict has to be folded in here as well
        // as at the end.
        if (result.signature) result.verdict = combine(result.verdict, result.signature->verdict);
        return;
    }
    try {
        // Opened already when the walk found it. The size just queried spares
        // the hash another query and the read that would only find the end.
        if (!file.valid())
            file = FileDescriptor(
                ::openat(site.directoryFd, site.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        result.hash = Util::toHex(file.valid() ? CryptUtil::hashOpenFile(file.get(), result.file, size)
                                               : CryptUtil::hashFile(result.file));  // names why it cannot
        file.close();
        readSealText(site.directoryFd, sealName, result.sealFile, sealText_);
        checkProofs(site, sealText_, result);
    } catch (const ProcessingException& problem) {
        // checkProofs may already have set Verified and added some proofs when it throws. Both are
        // undone, so that a failed file shows no partial result.
        result.verdict = Verdict::Failed;
        result.reason = problem.what();
        result.proofs.clear();
    }
    if (result.signature) result.verdict = combine(result.verdict, result.signature->verdict);
}

void FileCheck::checkProofs(const Site& site, const std::string& sealText, FileResult& result) {
    const ReadSeal seal = parseSealText(sealText, result.sealFile);
    // front() relies on the parser having delivered at least one proof.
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
    // Tells the sources which file the following checks concern, so it must come before the first
    // sources_.check.
    sources_.beginFile({result.file, site.directoryFd, site.name}, result.hash);
    for (size_t i = 0; i < seal.proofs.size(); ++i) {
        const sealformat::ParsedProof& proof = seal.proofs[i];
        ProofResult proofResult = describe(proof, i);
        // Tested before the anchor, so that no source is asked about a value that the path does
        // not lead to.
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
    // The moment by which all sources had attested the file is the latest of their times: 1000,
    // 3000 and 2000 give 3000. A single proof that is not verified, or has no attested time,
    // leaves everySourceByMs unset.
    uint64_t latest = 0;
    for (const ProofResult& proof : result.proofs) {
        if (proof.verdict != Verdict::Verified || !proof.attestedTimeMs) return;
        latest = std::max(latest, *proof.attestedTimeMs);
    }
    result.everySourceByMs = latest;
}

void FileCheck::checkSignature(const Site& site, FileResult& result) {
    // Without a signature file result.signature stays empty and has no influence on the verdict.
    if (!site.has(site.companion(".ssig"))) return;
    const fs::path file = result.file;
    const fs::path signatureFile = CompanionFiles::signatureFileOf(file);
    SignatureResult signature;
    signature.file = signatureFile.string();
    // With no key the signature is reported as NotChecked, and its file is not even read.
    if (publicKey_ == nullptr) {
        signature.verdict = Verdict::NotChecked;
        signature.reason = "no public key was given (--public-key FILE)";
    } else {
        try {
            const std::vector<uint8_t> bytes = Util::readFileAsBinary(signatureFile);
            // The signature is verified over the file's content, read here separately from the
            // pass that computes the SHA-256.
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

void FileCheck::listPreviousSeals(const Site& site, FileResult& result) {
    // Numbers run from 1 and the search ends at the first one missing: with
    // "a.txt.previous.1.seal" and "a.txt.previous.3.seal" present, only the first is listed.
    for (unsigned number = 1;; ++number) {
        const std::string suffix = ".previous." + std::to_string(number) + ".seal";
        if (!site.has(site.companion(suffix))) break;
        PreviousSeal listed;
        listed.number = number;
        listed.file = result.file + suffix;
        try {
            const ReadSeal seal = readSealFile(listed.file);
            // Numbers follow the position in the seal, not in this list: if only the second proof
            // is anchored, it is listed as number 2.
            for (size_t i = 0; i < seal.proofs.size(); ++i)
                if (seal.proofs[i].anchor) listed.anchors.push_back(describe(seal.proofs[i], i));
        } catch (const ProcessingException& problem) {
            // An unreadable earlier seal is noted on its own entry and leaves the file's verdict
            // alone.
            listed.problem = problem.what();
        }
        result.previousSeals.push_back(std::move(listed));
    }
}

}  // namespace sealcheck
