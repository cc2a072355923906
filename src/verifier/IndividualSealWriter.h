#pragma once

#include <filesystem>
#include <string>

namespace verifier {

/// Derives the individual seal of every given hash from a bulk seal and
/// writes them, as one compact JSON array in the order of the hashes, to
/// `resultFile`. The bulk seal must be well-formed and complete, its anchor
/// seal must start from the Merkle root of its members, and every hash must
/// be a member; otherwise VerifierError (or sealformat::SealFormatError) is
/// thrown. A failed write throws the AtomicFile's ProcessingException, which
/// names the file. Either way no result file and no temporary is left: the
/// file appears whole or not at all.
void writeIndividualSeals(const std::string& hashesText, const std::string& bulkSealText,
                          const std::filesystem::path& resultFile);

}  // namespace verifier
