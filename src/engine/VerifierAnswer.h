#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// The seal verifier's answer, a JSON array of individual seals, split into
/// the seals' texts without building a JSON value of it: the texts are what
/// the seal files receive. The verifier writes every seal in the compact
/// form of the companion files (SealFiles::toText, names in ascending order),
/// so the bytes stay what parsing and writing them again would give; taking
/// them over spares a tree of some ten allocations per proof step, the bulk
/// of a retrieval's processor time otherwise.
class VerifierAnswer {
public:
    /// Throws ProcessingException "The seal verifier returned no list of
    /// seals for the bulk seal <id> ." when `text` is not a JSON array.
    VerifierAnswer(std::string text, const std::string& bulkSealId);

    std::size_t size() const { return seals_.size(); }
    /// The text of the seal at `index`, as the answer holds it; valid while
    /// this object lives. Whether it is valid JSON is checked by
    /// isCompleteSealText.
    std::string_view seal(std::size_t index) const { return seals_[index]; }

private:
    std::string text_;  // the answer, followed by the parser's padding
    std::vector<std::string_view> seals_;
};

/// SealFiles::isComplete of the seal whose JSON text is `sealText`, with the
/// same verdicts and errors, checked in full: a ProcessingException naming
/// `origin` also when the text is not valid JSON or nests too deeply.
/// Thread-safe.
bool isCompleteSealText(std::string_view sealText, const std::string& origin);
