#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

/// The kinds of JSON value a member may be required to have.
enum class JsonKind { Any, Object, Array, String, Boolean, Number, UnsignedInteger, StringOrNumber };

/// What is wrong with a member, for the reader's error message.
struct JsonMemberFault {
    enum class Problem {
        NotAnObject,  // the value that should hold the member is no object
        Missing,
        WrongKind,
    };
    Problem problem;
    std::string name;    // the member's name
    std::string parent;  // what holds it, as the caller named it; empty at the top
    JsonKind wanted;     // for WrongKind
};

/// "not an array", "neither a string nor a number", ...: the phrase that
/// follows "is " when a value is not of `kind`.
std::string notOfKind(JsonKind kind);

/// Typed access to the members of JSON from outside (companion files,
/// service answers, seals, configuration files): a missing or mistyped
/// member raises ProcessingException (or the caller's error type) naming the
/// source and the member, instead of a bare JSON library error or a crash
/// further on.
///
/// By default the message reads "<source> is malformed: <problem>." with the
/// problem "member \"<name>\" is missing" (" of <parent>" after the name when
/// a parent is given), "member \"<name>\" is not a string" and the like, or
/// "<parent, else 'it'> is not a JSON object". A caller that has its own
/// sentences passes a Wording.
class JsonMembers {
public:
    /// Builds the whole message for a fault; `source` as given to the reader.
    using Wording = std::function<std::string(const std::string& source, const JsonMemberFault& fault)>;
    /// Throws the caller's own error type with the message; must not return.
    using Raise = void (*)(const std::string& message);

    explicit JsonMembers(std::string source);
    /// With its own wording, and its own error type when `raise` is given
    /// (ProcessingException otherwise).
    JsonMembers(std::string source, Wording wording, Raise raise = nullptr);

    /// The member `name` of `object`, which must exist and be of `kind`.
    /// `parent` names `object` in messages (e.g. "a proof", "documents[2]").
    const nlohmann::json& require(const nlohmann::json& object, std::string_view name, JsonKind kind,
                                  std::string_view parent = {}) const;

    /// The member when present (then it must be of `kind`), else nullptr.
    const nlohmann::json* optional(const nlohmann::json& object, std::string_view name, JsonKind kind,
                                   std::string_view parent = {}) const;

    std::string string(const nlohmann::json& object, std::string_view name,
                       std::string_view parent = {}) const;
    bool boolean(const nlohmann::json& object, std::string_view name, std::string_view parent = {}) const;
    uint64_t unsignedInteger(const nlohmann::json& object, std::string_view name,
                             std::string_view parent = {}) const;

    /// Throws "<source> is malformed: <problem>." for faults beyond a
    /// member's presence and kind (a value out of range, bad hex, ...).
    [[noreturn]] void malformed(const std::string& problem) const;

    /// The default message for `fault`.
    static std::string malformedWording(const std::string& source, const JsonMemberFault& fault);

private:
    [[noreturn]] void fail(JsonMemberFault fault) const;

    std::string source_;
    Wording wording_;
    Raise raise_;
};
