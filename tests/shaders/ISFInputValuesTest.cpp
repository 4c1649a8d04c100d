/*
 * Covers the value side of ISFDocument::Input and the header writer. It checks how sanitize clamps
 * a proposed four-lane value, which shader expression reads each kind's input slot, how
 * updatingDefaults writes current values back into the header while keeping the surrounding text,
 * and how IsfJson::write escapes and fails. The input helper builds an Input directly rather than
 * through parse, so tests can set any bounds.
 */
#include "shaders/isf/ISFDocument.h"
#include "shaders/text/IsfJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kel::shaders {
namespace {

using Kind = ISFDocument::Input::Kind;

// Name and label are fixed to "x"; only the kind and the three lane sets vary.
ISFDocument::Input input(Kind kind, InputValue defaultValue, InputValue minimum, InputValue maximum)
{
    ISFDocument::Input in;
    in.name = "x";
    in.label = "x";
    in.kind = kind;
    in.defaultValue = defaultValue;
    in.minimum = minimum;
    in.maximum = maximum;
    return in;
}

// Traced per kind: a non-finite lane takes the default's lane (-inf becomes 0.5, NaN or inf in
// lanes 2 and 3 become 0), and finite lanes are clamped to that lane's bounds. All four lanes are
// clamped whatever the kind's width, so a point2D's 3 and -1 become 1 and 0. A long rounds halves
// away from zero (2.5 to 3, 9.5 to 10) before clamping. A bool or event turns any nonzero value
// into 1. A colour uses per-lane bounds: 0 rises to 0.2 and 0.75 falls to 0.5.
TEST(ISFInputSanitize, MakesEveryLaneAcceptable)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto f = input(Kind::float_, {0.5, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1});
    const auto l = input(Kind::long_, {4, 0, 0, 0}, {0, 0, 0, 0}, {10, 10, 10, 10});
    const auto b = input(Kind::bool_, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1});
    const auto e = input(Kind::event, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1});
    const auto c = input(Kind::color, {1, 1, 1, 1}, {0, 0.2, 0, 0}, {1, 1, 0.5, 1});
    const auto p = input(Kind::point2D, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1});
    struct Case {
        const ISFDocument::Input& in;
        InputValue proposed;
        InputValue expected;
    };
    const Case cases[] = {
        {f, {1.5, -2, inf, nan}, {1, 0, 0, 0}},
        {f, {-inf, 0.25, 0, 0}, {0.5, 0.25, 0, 0}},
        {l, {2.5, -2.5, 10.4, 3}, {3, 0, 10, 3}},
        {l, {nan, -0.5, 9.5, 7.49}, {4, 0, 10, 7}},
        {b, {0.3, -0.0, 5, -7}, {1, 0, 1, 1}},
        {e, {2, 0, nan, 0}, {1, 0, 0, 0}},
        {c, {2, 0, 0.75, -1}, {1, 0.2, 0.5, 0}},
        {p, {0.5, 2, 3, -1}, {0.5, 1, 1, 0}},
    };
    for (const Case& k : cases) {
        const InputValue result = k.in.sanitize(k.proposed);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(result[i], k.expected[i]) << ISFDocument::Input::rawValue(k.in.kind) << " lane " << i;
        }
    }
    // A negative zero proposed for a bool comes back as plain 0, with no sign bit.
    EXPECT_FALSE(std::signbit(b.sanitize({-0.0, 0, 0, 0})[0]));
}

// A colour reads the whole slot and a point2D its first two lanes. A long reinterprets the bits of
// lane x as an int (as_type in Metal, floatBitsToInt in GLSL) rather than converting the value. A
// bool or event compares lane x with 0.0.
TEST(ISFInputExpressions, ReadTheInputBufferSlotByKind)
{
    struct Case {
        Kind kind;
        std::size_t index;
        const char* metal;
        const char* glsl;
    };
    const Case cases[] = {
        {Kind::color, 0, "kel_inputs[0]", "kel_inputs[0]"},
        {Kind::point2D, 12, "kel_inputs[12].xy", "kel_inputs[12].xy"},
        {Kind::long_, 3, "as_type<int>(kel_inputs[3].x)", "floatBitsToInt(kel_inputs[3].x)"},
        {Kind::float_, 7, "kel_inputs[7].x", "kel_inputs[7].x"},
        {Kind::bool_, 1, "kel_inputs[1].x != 0.0", "kel_inputs[1].x != 0.0"},
        {Kind::event, 127, "kel_inputs[127].x != 0.0", "kel_inputs[127].x != 0.0"},
    };
    for (const Case& c : cases) {
        const auto in = input(c.kind, {}, {}, {});
        EXPECT_EQ(in.metalValueExpression(c.index), c.metal);
        EXPECT_EQ(in.glslValueExpression(c.index), c.glsl);
    }
}

// One input of each editable kind, plus a DESCRIPTION containing a slash so escaping on write can
// be checked.
const char* const kHeader = R"(/*{
    "ISFVSN": "2",
    "DESCRIPTION": "a/b",
    "INPUTS": [
        {"NAME": "a", "TYPE": "float", "MIN": 0, "MAX": 2, "LABEL": "Amount"},
        {"NAME": "b", "TYPE": "bool", "LABEL": "On"},
        {"NAME": "c", "TYPE": "color", "MIN": [0, 0, 0, 0], "MAX": [1, 1, 1, 1]},
        {"NAME": "n", "TYPE": "long", "VALUES": [1, 2, 3]},
        {"NAME": "e", "TYPE": "event", "DEFAULT": 1}
    ]
}*/)";

// Values are matched by input name, and unknown names are ignored. The text before and after the
// comment survives byte for byte. A long is written as an integer, a colour as four doubles, and a
// bool as true. An event is written as false even though a value of 1 was passed. Bounds, labels
// and other keys are kept, and the rewritten text parses back to the same values.
TEST(ISFUpdatingDefaults, WritesCurrentValuesAndKeepsEverythingElse)
{
    const std::string before = " \n\xEF\xBB\xBF";
    const std::string after = "\nvoid main() { gl_FragColor = vec4(a); }\n";
    const auto document = ISFDocument::parse(before + kHeader + after);
    ASSERT_TRUE(document);
    const std::string text =
        document->updatingDefaults({{"a", {0.25, 0, 0, 0}}, {"b", {1, 0, 0, 0}}, {"c", {1, 0, 0, 1}},
                                    {"n", {3, 0, 0, 0}}, {"e", {1, 0, 0, 0}}, {"unknown", {9, 9, 9, 9}}});
    EXPECT_EQ(text.substr(0, before.size() + 2), before + "/*");
    EXPECT_EQ(text.substr(text.size() - after.size() - 2), "*/" + after);
    EXPECT_NE(text.find(R"("a\/b")"), std::string::npos) << "slashes in strings are escaped";
    EXPECT_NE(text.find(R"("DEFAULT": 3)"), std::string::npos) << "a long is written as an integer";
    EXPECT_EQ(text.find(R"("DEFAULT": 3.0)"), std::string::npos);

    const auto reread = ISFDocument::parse(text);
    ASSERT_TRUE(reread);
    const auto& inputs = reread->metadata.at("INPUTS");
    EXPECT_EQ(inputs[0].at("DEFAULT"), 0.25);
    EXPECT_EQ(inputs[0].at("LABEL"), "Amount");
    EXPECT_EQ(inputs[0].at("MAX"), 2);
    EXPECT_EQ(inputs[0].at("NAME"), "a");
    EXPECT_EQ(inputs[0].at("TYPE"), "float");
    EXPECT_EQ(inputs[1].at("DEFAULT"), true);
    EXPECT_EQ(inputs[2].at("DEFAULT"), nlohmann::json::array({1.0, 0.0, 0.0, 1.0}));
    EXPECT_TRUE(inputs[3].at("DEFAULT").is_number_integer());
    EXPECT_EQ(inputs[3].at("DEFAULT"), 3);
    EXPECT_EQ(inputs[4].at("DEFAULT"), false);
    EXPECT_EQ(reread->metadata.at("DESCRIPTION"), "a/b");
    EXPECT_EQ(reread->inputs[0].defaultValue[0], 0.25);
    EXPECT_EQ(reread->inputs[2].defaultValue, (InputValue{1, 0, 0, 1}));
    // Keys come out sorted.
    EXPECT_LT(text.find("\"DESCRIPTION\""), text.find("\"INPUTS\""));
    EXPECT_LT(text.find("\"INPUTS\""), text.find("\"ISFVSN\""));
}

// An input with no value in the map keeps its parsed default, and a point2D is written as a
// two-element array. A header without INPUTS gains an empty INPUTS array.
TEST(ISFUpdatingDefaults, UsesDefaultsForMissingValuesAndAddsInputs)
{
    const auto point = ISFDocument::parse(R"(/*{"INPUTS": [{"NAME": "p", "TYPE": "point2D", "DEFAULT": [0.5, 0.25]}]}*/)");
    ASSERT_TRUE(point);
    const auto reread = ISFDocument::parse(point->updatingDefaults({}));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->metadata.at("INPUTS")[0].at("DEFAULT"), nlohmann::json::array({0.5, 0.25}));

    for (const char* header : {R"(/*{"ISFVSN": "2"}*/)", R"(/*{"PASSES": []}*/)"}) {
        const auto document = ISFDocument::parse(header);
        ASSERT_TRUE(document) << header;
        const auto rewritten = ISFDocument::parse(document->updatingDefaults({}));
        ASSERT_TRUE(rewritten) << header;
        EXPECT_EQ(rewritten->metadata.at("INPUTS"), nlohmann::json::array()) << header;
    }
}

// Output is indented by two spaces, with slashes escaped in both keys and values. A string that is
// not valid UTF-8 throws IsfJson::Error whose message starts with the writer's own "invalid UTF-8
// byte" text.
TEST(IsfJsonWrite, EscapesSlashesInKeysAndFailsAsTheWriterSays)
{
    EXPECT_EQ(IsfJson::write(nlohmann::json{{"a/b", "c/d"}}), "{\n  \"a\\/b\": \"c\\/d\"\n}");
    try {
        IsfJson::write(nlohmann::json("\xFF"));
        FAIL() << "invalid UTF-8 must not be written";
    } catch (const IsfJson::Error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("invalid UTF-8 byte", 0), 0u) << error.what();
    }
}

}  // namespace
}  // namespace kel::shaders
