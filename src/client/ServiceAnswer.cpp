#include "client/ServiceAnswer.h"

#include <string_view>

#include "core/JsonNesting.h"
#include "core/ProcessingException.h"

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

std::string answerTo(const std::string& operation) {
    return "The answer to the service operation \"" + operation + "\"";
}

}  // namespace

nlohmann::json parse(const std::vector<uint8_t>& body, const std::string& operation,
                     const std::optional<ArrayLength>& expected) {
    JsonNesting::require(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                         answerTo(operation));
    if (!expected) return nlohmann::json::parse(body.begin(), body.end());

    // Counts the elements of the expected member while the parser builds
    // them, so that an answer with millions of surplus elements stops at
    // the first one instead of being built whole. The parser reports the
    // top-level object's keys and arrays at depth 1, their elements at 2.
    using Event = nlohmann::json::parse_event_t;
    std::string member;
    bool counting = false;
    std::size_t elements = 0;
    auto countElements = [&](int depth, Event event, nlohmann::json& parsed) {
        if (depth == 1) {
            if (event == Event::key) {
                member = parsed.get<std::string>();
            } else if (event == Event::array_start) {
                counting = member == expected->member;
                elements = 0;
            } else if (event == Event::array_end || event == Event::object_start) {
                counting = false;
            }
        } else if (depth == 2 && counting &&
                   (event == Event::value || event == Event::object_end || event == Event::array_end)) {
            if (++elements > expected->count) throw ProcessingException(expected->mismatch);
        }
        return true;
    };
    nlohmann::json answer = nlohmann::json::parse(body.begin(), body.end(), countElements);

    if (answer.is_object()) {
        auto found = answer.find(expected->member);
        if (found != answer.end() && found->is_array() && found->size() != expected->count)
            throw ProcessingException(expected->mismatch);
    }
    return answer;
}

const nlohmann::json& require(const nlohmann::json& parent, const std::string& name, Kind kind,
                              const Context& context) {
    const JsonMembers members(answerTo(context.operation), wording);
    return members.require(parent, name, kind, context.parentPath);
}

Context elementContext(const Context& context, const std::string& arrayName, std::size_t index) {
    return {context.operation, memberPath(context.parentPath, arrayName) + "[" + std::to_string(index) + "]"};
}

}  // namespace ServiceAnswer
