#include "client/ServiceAnswer.h"

#include "core/ProcessingException.h"

namespace ServiceAnswer {
namespace {

bool hasKind(const nlohmann::json& value, Kind kind) {
    switch (kind) {
        case Kind::Array: return value.is_array();
        case Kind::Object: return value.is_object();
        case Kind::String: return value.is_string();
        case Kind::Boolean: return value.is_boolean();
    }
    return false;
}

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Array: return "an array";
        case Kind::Object: return "an object";
        case Kind::String: return "a string";
        case Kind::Boolean: return "a boolean";
    }
    return "of the expected type";
}

std::string memberPath(const Context& context, const std::string& name) {
    return context.parentPath.empty() ? name : context.parentPath + "." + name;
}

}  // namespace

const nlohmann::json& require(const nlohmann::json& parent, const std::string& name, Kind kind,
                              const Context& context) {
    const std::string where = "The answer to the service operation \"" + context.operation + "\"";
    if (!parent.is_object() || !parent.contains(name))
        throw ProcessingException(where + " lacks the member \"" + memberPath(context, name) + "\".");
    const nlohmann::json& value = parent.at(name);
    if (!hasKind(value, kind))
        throw ProcessingException(where + " has a member \"" + memberPath(context, name) + "\" that is not " +
                                  kindName(kind) + ".");
    return value;
}

Context elementContext(const Context& context, const std::string& arrayName, std::size_t index) {
    return {context.operation, memberPath(context, arrayName) + "[" + std::to_string(index) + "]"};
}

}  // namespace ServiceAnswer
