#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sealformat {

/// A seal in its compact binary form, for a form field or a command line:
/// the seal's compact JSON, deflated in the zlib format, then base64. The
/// usage text's example verification call carries one.
std::string packSeal(const nlohmann::json& seal);

/// The largest JSON text unpackSeal inflates; a real seal is a few KiB.
inline constexpr size_t kMaxUnpackedSealBytes = 1 << 20;

/// Reverses packSeal. Throws SealFormatError when the text is not base64,
/// not zlib data, inflates past kMaxUnpackedSealBytes, is nested too deeply
/// or is not a JSON object. Whether the seal holds together is not checked.
nlohmann::json unpackSeal(std::string_view packed);

}  // namespace sealformat
