# Writes OUTPUT, a header holding the bytes of INPUT as a byte array, so that
# the development configuration is built into the service binary.
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated from config/sealserver/development.json at build time; do not edit.
#pragma once

#include <cstddef>
#include <string_view>

namespace sealserver::embedded {
inline constexpr unsigned char kDevelopmentConfigBytes[] = {
  ${bytes}
};
inline constexpr std::size_t kDevelopmentConfigSize = ${byteCount};
inline std::string_view developmentConfigJson() {
  return {reinterpret_cast<const char*>(kDevelopmentConfigBytes), kDevelopmentConfigSize};
}
}  // namespace sealserver::embedded
")
# Only touch the header when its content changes, so dependants do not rebuild.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
