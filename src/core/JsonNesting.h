#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Guards the JSON parser against input nested deeply enough to exhaust the
/// stack: the parser recurses once per array or object level, so a few
/// hundred kilobytes of "[[[[..." from a hostile service or a damaged
/// companion file would otherwise crash the process. The deepest seal we
/// write nests fewer than ten levels; the limit leaves ample room.
namespace JsonNesting {

constexpr std::size_t kMaxDepth = 512;

/// The deepest nesting of arrays and objects in `text`, counted outside
/// string literals (escaped quotes included). Stops counting early once
/// `stopAbove` is passed. Does not validate the text otherwise.
std::size_t depthOf(std::string_view text, std::size_t stopAbove = kMaxDepth);

/// Throws ProcessingException "<what> is nested more than 512 levels deep."
/// when `text` nests deeper than kMaxDepth; `what` names the file or the
/// answer, e.g. "The seal file /a/b.seal" or "The answer of getseal".
void require(std::string_view text, const std::string& what);

}  // namespace JsonNesting
