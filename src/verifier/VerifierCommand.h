#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace verifier {

/// A command that cannot be carried out; what() is a one-line reason.
class VerifierError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// The one command of the verifier:
///   <prog> --result <file> --getIndividualSeals <hashes> <bulk seal>
/// The two options may come in either order. An argument "@path" stands for
/// the contents of that file; any other value stands for itself.
struct VerifierCommand {
    std::filesystem::path resultFile;
    std::string hashesText;    // member hashes as hex, joined with ","
    std::string bulkSealText;  // the bulk seal as JSON

    /// Reads the command from argv (argv[0] is the program name and is not
    /// looked at). Throws VerifierError for a missing, repeated or unknown
    /// option, a missing value, or an argument file that cannot be read.
    static VerifierCommand parse(const std::vector<std::string>& arguments);
};

/// The contents of `file` as a regular file; VerifierError when it cannot be
/// read.
std::string readArgumentFile(const std::filesystem::path& file);

}  // namespace verifier
