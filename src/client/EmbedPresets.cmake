# Writes OUTPUT, a header holding the bytes of INPUT as a byte array, so that
# any file content (quotes, backslashes, raw-string delimiters) embeds safely.
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated from config/presets.json at build time; do not edit.
#pragma once

#include <cstddef>
#include <string_view>

namespace embedded {
// A trailing zero keeps the array non-empty; it is not part of the text.
inline constexpr unsigned char kPresetsBytes[] = {
  ${bytes}0x00
};
inline constexpr std::size_t kPresetsSize = ${byteCount};
inline std::string_view presetsJson() {
  return {reinterpret_cast<const char*>(kPresetsBytes), kPresetsSize};
}
}  // namespace embedded
")
# Only touch the header when its content changes, so dependants do not rebuild.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
