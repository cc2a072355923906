#pragma once

#include <string>
#include <vector>

class FilesystemScanner;

/// One file's verification through the sealing service, with the reason a
/// person can act on when it fails. Used where a run names every file that
/// did not verify, not just that one did not.
struct FileVerdict {
    enum class Reason {
        Verified,
        Missing,        // the file is not there (or is no regular file)
        Unsealed,       // no seal beside it
        Pending,        // its seal is not complete yet
        Changed,        // its content is not what its seal is for
        UnknownRecord,  // the service does not know the record the seal names
        Signature,      // its signature is missing or does not verify
        Unreadable,     // the file or its seal cannot be read; `explanation` says why
    };

    std::string file;  // as named, a companion standing for its file
    Reason reason = Reason::Unreadable;
    std::string explanation;  // a sentence without a final period, e.g. "it has no seal"

    bool verified() const { return reason == Reason::Verified; }
};

/// "verified", "missing", "unsealed", "pending", "changed", "unknown record",
/// "signature", "unreadable".
const char* reasonName(FileVerdict::Reason reason);

/// Verifies the file `name` (or the file its ".seal" / ".ssig" companion
/// stands for) with `scanner`, in a service request of its own, and finds the
/// reason of a failure: the seal's hash compared with the file's tells a
/// changed file from a record the service does not know; the scanner's
/// signer, when it has one, decides signatures. Errors of the file alone
/// become a verdict; an error of the service (no answer, a refusal) is
/// thrown, since it says nothing about the file.
FileVerdict verifyFile(FilesystemScanner& scanner, const std::string& name, bool withSignature);

/// The names among `names` that do not verify, each once, in the order
/// first named, with their reasons. Verifies whole groups and halves a group
/// that fails, so that a few failures among many files cost a few requests
/// (about log2 of the count per failure), not one per file; a group known to
/// fail already (`knownToFail`, the whole list) is not asked again. Errors of
/// the service are thrown, as by verifyFile.
std::vector<FileVerdict> failingFiles(FilesystemScanner& scanner, const std::vector<std::string>& names,
                                      bool withSignature, bool knownToFail);
