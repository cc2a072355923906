#include "client/ServiceAnswer.h"

namespace ServiceAnswer {
namespace {

std::string memberPath(const std::string& parentPath, const std::string& name) {
    return parentPath.empty() ? name : parentPath + "." + name;
}

// "... lacks the member "documents[2].seal"." or "... has a member "x" that is not an array."
std::string wording(const std::string& source, const JsonMemberFault& fault) {
    const std::string path = memberPath(fault.parent, fault.name);
    if (fault.problem == JsonMemberFault::Problem::WrongKind)
        return source + " has a member \"" + path + "\" that is " + notOfKind(fault.wanted) + ".";
    return source + " lacks the member \"" + path + "\".";
}

}  // namespace

const nlohmann::json& require(const nlohmann::json& parent, const std::string& name, Kind kind,
                              const Context& context) {
    const JsonMembers members("The answer to the service operation \"" + context.operation + "\"", wording);
    return members.require(parent, name, kind, context.parentPath);
}

Context elementContext(const Context& context, const std::string& arrayName, std::size_t index) {
    return {context.operation, memberPath(context.parentPath, arrayName) + "[" + std::to_string(index) + "]"};
}

}  // namespace ServiceAnswer
