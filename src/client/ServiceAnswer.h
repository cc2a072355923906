#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/JsonMembers.h"

/// Parsing of a service answer and typed access to its members, on the
/// core's JsonMembers. A missing member or one of the wrong JSON type raises
/// ProcessingException naming the operation and the member, instead of a
/// bare JSON library error.
namespace ServiceAnswer {

using Kind = JsonKind;

/// The number of elements an array member of the answer must have, matching
/// the request, and the error raised otherwise.
struct ArrayLength {
    std::string member;  // a member of the answer's top-level object
    std::size_t count;
    std::string mismatch;  // the full sentence thrown as ProcessingException
};

/// Parses the UTF-8 `body` of the answer to `operation`. Refuses, before
/// building anything, an answer nested deeper than JsonNesting allows
/// ("The answer to the service operation "<operation>" is nested more than
/// 512 levels deep."). With `expected`, an answer whose array member
/// `expected->member` has another number of elements throws
/// `expected->mismatch`, as soon as one element too many is read; a missing
/// or non-array member is left to require(). Invalid JSON raises the JSON
/// library's parse error.
nlohmann::json parse(const std::vector<uint8_t>& body, const std::string& operation,
                     const std::optional<ArrayLength>& expected);

/// Where a member sits: the operation's name and, for members of nested
/// values, the path of the parent (e.g. "documents[2]"); empty at top level.
struct Context {
    std::string operation;
    std::string parentPath;
};

/// The member `name` of `parent`, which must exist and be of `kind`.
const nlohmann::json& require(const nlohmann::json& parent, const std::string& name, Kind kind,
                              const Context& context);

/// `context` for the element at `index` of the array member `arrayPath`.
Context elementContext(const Context& context, const std::string& arrayName, std::size_t index);

}  // namespace ServiceAnswer
