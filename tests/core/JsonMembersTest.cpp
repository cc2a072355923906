/*
 * Checks that JsonMembers fetches members of a wanted kind from a JSON object and turns each fault
 * into one sentence. That sentence is put together from the source text given to the constructor,
 * the member's name and, if the caller passes one, the name of the parent. Faults leave as
 * exceptions, so the reads are wrapped in closures and messageOf supplies the text to compare. The
 * last test passes callbacks to the constructor that replace the wording and the exception type.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/JsonMembers.h"
#include "support/TestSupport.h"

using nlohmann::json;
using testsupport::messageOf;

namespace {

TEST(JsonMembersTest, ReadsMembersOfTheWantedKind) {
    const JsonMembers members("The state file /d/.a.sealstate");
    // The suffix in 7u matters: the library stores it as an unsigned number, whereas the -3 of the
    // next test is stored as a signed one.
    const json object = {{"s", "text"}, {"b", true}, {"u", 7u}, {"n", 1.5}, {"a", json::array()}};
    EXPECT_EQ(members.string(object, "s"), "text");
    EXPECT_TRUE(members.boolean(object, "b"));
    EXPECT_EQ(members.unsignedInteger(object, "u"), 7u);
    EXPECT_EQ(members.require(object, "n", JsonKind::Number).get<double>(), 1.5);
    EXPECT_EQ(members.require(object, "u", JsonKind::StringOrNumber), 7);
    EXPECT_TRUE(members.require(object, "a", JsonKind::Array).empty());
    // optional returns a pointer, null when the member is absent. Absence is thus no fault here,
    // but a present member of the wrong kind still is, as the next test shows.
    EXPECT_EQ(members.optional(object, "absent", JsonKind::String), nullptr);
    EXPECT_EQ(*members.optional(object, "s", JsonKind::String), "text");
}

TEST(JsonMembersTest, FaultsNameTheSourceTheMemberAndWhatIsWrong) {
    const JsonMembers members("The seal in /d/a.seal");
    const json object = {{"s", "text"}, {"u", -3}, {"o", json::object()}};
    // The closures capture the object and the reader by reference; both live until the end of the
    // test, past the loop that runs them.
    const struct {
        const char* name;
        std::function<void()> read;
        std::string message;
    } cases[] = {
        {"missing", [&] { members.string(object, "absent"); },
         "The seal in /d/a.seal is malformed: member \"absent\" is missing."},
        {"missing below a parent", [&] { members.string(object, "absent", "a proof"); },
         "The seal in /d/a.seal is malformed: member \"absent\" of a proof is missing."},
        {"wrong kind", [&] { members.boolean(object, "s"); },
         "The seal in /d/a.seal is malformed: member \"s\" is not a boolean."},
        {"negative for unsigned", [&] { members.unsignedInteger(object, "u"); },
         "The seal in /d/a.seal is malformed: member \"u\" is not an unsigned integer."},
        {"object for text or number", [&] { members.require(object, "o", JsonKind::StringOrNumber); },
         "The seal in /d/a.seal is malformed: member \"o\" is neither a string nor a number."},
        {"present optional of the wrong kind", [&] { members.optional(object, "s", JsonKind::Array); },
         "The seal in /d/a.seal is malformed: member \"s\" is not an array."},
        {"top level not an object", [&] { members.string(json::array(), "s"); },
         "The seal in /d/a.seal is malformed: it is not a JSON object."},
        {"parent not an object", [&] { members.string(nullptr, "s", "an operation"); },
         "The seal in /d/a.seal is malformed: an operation is not a JSON object."},
        {"other fault", [&] { members.malformed("member \"s\" is not hexadecimal"); },
         "The seal in /d/a.seal is malformed: member \"s\" is not hexadecimal."},
    };
    // The case with a null parent blames "an operation" and not the member, because the kind of
    // the parent is checked before the member is looked up.
    for (const auto& c : cases) EXPECT_EQ(messageOf(c.read), c.message) << c.name;
}

TEST(JsonMembersTest, ACallerMayWordTheFaultItself) {
    const JsonMembers members("The answer", [](const std::string& source, const JsonMemberFault& fault) {
        // The fault carries its parts separately, so a caller can arrange them freely: parent
        // "documents[2]" and name "id" become "documents[2].id", and the wanted kind String
        // becomes "not a string".
        return source + " lacks " + fault.parent + "." + fault.name + " (" + notOfKind(fault.wanted) + ").";
    });
    EXPECT_EQ(messageOf([&] { members.require(json::object(), "id", JsonKind::String, "documents[2]"); }),
              "The answer lacks documents[2].id (not a string).");

    // ... and raise its own error type.
    const JsonMembers own("Seal: ", JsonMembers::malformedWording,
                          [](const std::string& message) { throw std::invalid_argument(message); });
    // The third constructor argument receives the finished message and decides what to throw, here
    // a type of the standard library.
    EXPECT_THROW(own.string(json::object(), "type"), std::invalid_argument);
    // A member that is present with the value null satisfies Any, so require returns that null and
    // reports nothing missing.
    EXPECT_EQ(own.require(json{{"any", nullptr}}, "any", JsonKind::Any), nullptr);
}

}  // namespace
