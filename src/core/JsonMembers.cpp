/*
 * Looks up members of parsed JSON and checks their kind before a caller reads them. The typed
 * getters go through require(), which goes through optional(), so the checks for a non-object, a
 * wrong kind and an absent member each stand in one place. A fault found there goes to fail(),
 * which words it and throws; malformed() serves callers that find a fault in the value itself.
 * Returned pointers and references point into the caller's JSON, so they last no longer than it
 * does.
 */
#include "core/JsonMembers.h"

#include "core/ProcessingException.h"

using nlohmann::json;

namespace {

// A JSON null fits only Any. UnsignedInteger goes by how the library stores the number: parsing 5
// gives an unsigned integer, while -1 and 5.0 are stored otherwise and are refused.
bool hasKind(const json& value, JsonKind kind) {
    switch (kind) {
        case JsonKind::Any:
            return true;
        case JsonKind::Object:
            return value.is_object();
        case JsonKind::Array:
            return value.is_array();
        case JsonKind::String:
            return value.is_string();
        case JsonKind::Boolean:
            return value.is_boolean();
        case JsonKind::Number:
            return value.is_number();
        case JsonKind::UnsignedInteger:
            return value.is_number_unsigned();
        case JsonKind::StringOrNumber:
            return value.is_string() || value.is_number();
    }
    return false;
}

}  // namespace

std::string notOfKind(JsonKind kind) {
    switch (kind) {
        case JsonKind::Any:
            // Any rejects no value in hasKind(), so it has no phrase of its own and takes the
            // general one below.
            break;
        case JsonKind::Object:
            return "not an object";
        case JsonKind::Array:
            return "not an array";
        case JsonKind::String:
            return "not a string";
        case JsonKind::Boolean:
            return "not a boolean";
        case JsonKind::Number:
            return "not a number";
        case JsonKind::UnsignedInteger:
            return "not an unsigned integer";
        case JsonKind::StringOrNumber:
            return "neither a string nor a number";
    }
    return "not of the expected kind";
}

JsonMembers::JsonMembers(std::string source)
    : JsonMembers(std::move(source), &JsonMembers::malformedWording) {}

JsonMembers::JsonMembers(std::string source, Wording wording, Raise raise)
    : source_(std::move(source)), wording_(std::move(wording)), raise_(raise) {}

const json& JsonMembers::require(const json& object, std::string_view name, JsonKind kind,
                                 std::string_view parent) const {
    const json* value = optional(object, name, kind, parent);
    // Only absence is left to handle here: optional() has already thrown for a non-object or a
    // wrong kind.
    if (value == nullptr)
        fail({JsonMemberFault::Problem::Missing, std::string(name), std::string(parent), kind});
    return *value;
}

const json* JsonMembers::optional(const json& object, std::string_view name, JsonKind kind,
                                  std::string_view parent) const {
    if (!object.is_object())
        fail({JsonMemberFault::Problem::NotAnObject, std::string(name), std::string(parent), kind});
    const auto found = object.find(name);
    if (found == object.end()) return nullptr;
    if (!hasKind(*found, kind))
        fail({JsonMemberFault::Problem::WrongKind, std::string(name), std::string(parent), kind});
    // A member that is present as null under kind Any gives a non-null pointer, unlike an absent
    // one.
    return &*found;
}

std::string JsonMembers::string(const json& object, std::string_view name, std::string_view parent) const {
    return require(object, name, JsonKind::String, parent).get<std::string>();
}

bool JsonMembers::boolean(const json& object, std::string_view name, std::string_view parent) const {
    return require(object, name, JsonKind::Boolean, parent).get<bool>();
}

uint64_t JsonMembers::unsignedInteger(const json& object, std::string_view name,
                                      std::string_view parent) const {
    return require(object, name, JsonKind::UnsignedInteger, parent).get<uint64_t>();
}

void JsonMembers::malformed(const std::string& problem) const {
    throw ProcessingException(source_ + " is malformed: " + problem + ".");
}

std::string JsonMembers::malformedWording(const std::string& source, const JsonMemberFault& fault) {
    std::string problem;
    switch (fault.problem) {
        case JsonMemberFault::Problem::NotAnObject:
            problem = (fault.parent.empty() ? std::string("it") : fault.parent) + " is not a JSON object";
            break;
        case JsonMemberFault::Problem::Missing:
            // Source "Answer", name "id" and parent "a proof" give: Answer is malformed: member
            // "id" of a proof is missing.
            problem = "member \"" + fault.name + "\"" + (fault.parent.empty() ? "" : " of " + fault.parent) +
                      " is missing";
            break;
        case JsonMemberFault::Problem::WrongKind:
            problem = "member \"" + fault.name + "\" is " + notOfKind(fault.wanted);
            break;
    }
    return source + " is malformed: " + problem + ".";
}

void JsonMembers::fail(JsonMemberFault fault) const {
    const std::string message = wording_(source_, fault);
    // raise_ is expected to throw; should it return, the throw below still keeps the promise of
    // [[noreturn]].
    if (raise_ != nullptr) raise_(message);
    throw ProcessingException(message);
}
