#pragma once

#include <optional>
#include <string_view>

#include "sealcheck/SealReading.h"

namespace sealcheck {

/// The quick road through a seal: accepts only a plainly well-formed
/// individual seal (operations in the canonical order, every member of the
/// right type, no member twice, nothing after the object) and evaluates its
/// proofs, sharing the work between proofs with the same path. Returns
/// nullopt for anything else, leaving the verdict and the wording of the
/// problem to sealformat's parser, which stays the one authority on the
/// format. Whatever it accepts, that parser accepts with the same result
/// (with SealEvaluation::Shape, short of the proofs' paths, declared and
/// anchored values, which are checked but not kept).
std::optional<ReadSeal> parseWellFormedSeal(std::string_view text,
                                            SealEvaluation evaluation = SealEvaluation::Proofs);

}  // namespace sealcheck
