#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/JsonMembers.h"

/// Typed access to the members of a service answer, on the core's
/// JsonMembers. A missing member or one of the wrong JSON type raises
/// ProcessingException naming the operation and the member, instead of a
/// bare JSON library error.
namespace ServiceAnswer {

using Kind = JsonKind;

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
