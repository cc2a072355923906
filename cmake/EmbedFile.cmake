# Building a file's content into a binary.
#
# qv_embed_file(INPUT <file> HEADER <header> NAMESPACE <namespace> FUNCTION <name>
#               [COMMENT <text>])
# adds a build step that writes <header>: the bytes of <file> as an array and
# `std::string_view <namespace>::<name>()` returning them. Bytes rather than a
# string literal, so that any content (quotes, backslashes, raw-string
# delimiters) embeds safely. List <header> among a target's sources.
#
# The same file, run with cmake -P, is that build step.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${INPUT} content HEX)
  string(LENGTH "${content}" hexLength)
  math(EXPR byteCount "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
  file(WRITE ${HEADER}.tmp
"// Generated from ${SOURCE_NAME} at build time; do not edit.
#pragma once

#include <cstddef>
#include <string_view>

namespace ${NAMESPACE} {
// A trailing zero keeps the array non-empty; it is not part of the text.
inline constexpr unsigned char ${FUNCTION}Bytes[] = {
  ${bytes}0x00
};
inline constexpr std::size_t ${FUNCTION}Size = ${byteCount};
inline std::string_view ${FUNCTION}() {
  return {reinterpret_cast<const char*>(${FUNCTION}Bytes), ${FUNCTION}Size};
}
}  // namespace ${NAMESPACE}
")
  # Only touch the header when its content changes, so dependants do not rebuild.
  file(COPY_FILE ${HEADER}.tmp ${HEADER} ONLY_IF_DIFFERENT)
  file(REMOVE ${HEADER}.tmp)
  return()
endif()

set(QV_EMBED_FILE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(qv_embed_file)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "INPUT;HEADER;NAMESPACE;FUNCTION;COMMENT" "")
  foreach(required IN ITEMS INPUT HEADER NAMESPACE FUNCTION)
    if(NOT ARG_${required})
      message(FATAL_ERROR "qv_embed_file: ${required} is missing")
    endif()
  endforeach()
  if(NOT ARG_COMMENT)
    set(ARG_COMMENT "Embedding ${ARG_INPUT}")
  endif()
  file(RELATIVE_PATH sourceName ${PROJECT_SOURCE_DIR} ${ARG_INPUT})
  add_custom_command(
    OUTPUT ${ARG_HEADER}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_INPUT} -DHEADER=${ARG_HEADER} -DSOURCE_NAME=${sourceName}
            -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${ARG_FUNCTION} -P ${QV_EMBED_FILE_SCRIPT}
    DEPENDS ${ARG_INPUT} ${QV_EMBED_FILE_SCRIPT}
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
endfunction()
