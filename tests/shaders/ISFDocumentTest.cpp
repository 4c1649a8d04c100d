/*
 * Pins down ISFDocument::parse. It checks when a text counts as an ISF document (an empty optional
 * when not), which headers throw ISFDocument::Failure and with what message, how each INPUTS entry
 * becomes an Input with a default and bounds, and how the body blanks the header while keeping
 * every line. The helpers build texts: header wraps JSON in a leading block comment ahead of some
 * code, withInputs adds a version 2 header around raw input entries, headerFailureOf turns a throw
 * into its message, and onlyInput parses a one-entry list.
 */
#include "shaders/isf/ISFDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kel::shaders {
namespace {

using Kind = ISFDocument::Input::Kind;

// The comment comes first because only whitespace, blank lines and a BOM may precede a header, as
// the detection cases show.
std::string header(const std::string& json, const std::string& code = "void main() {}\n")
{
    return "/*" + json + "*/\n" + code;
}

std::string withInputs(const std::string& entries)
{
    return header(R"({"ISFVSN": "2", "INPUTS": [)" + entries + "]}");
}

// Returns the Failure message, or the marker "<no failure>" when parse returns normally. A missing
// refusal therefore shows up as a mismatched message rather than a passing test. Exceptions of
// other types still propagate.
std::string headerFailureOf(const std::string& text)
{
    try {
        ISFDocument::parse(text);
    } catch (const ISFDocument::Failure& failure) {
        return failure.message;
    }
    return "<no failure>";
}

// Uses EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value.
// at(0) throws on an empty list, so a missing input fails the caller's test instead of reading
// past the end.
ISFDocument::Input onlyInput(const std::string& entry)
{
    const auto document = ISFDocument::parse(withInputs(entry));
    EXPECT_TRUE(document.has_value());
    EXPECT_EQ(document->inputs.size(), 1u);
    return document->inputs.at(0);
}

TEST(ISFDocumentDetection, DecidesWhetherATextCarriesAHeader)
{
    struct Case {
        const char* what;
        std::string text;
        bool isDocument;
    };
    const Case cases[] = {
        {"leading spaces, blank lines and a BOM", "  \n\n\xEF\xBB\xBF /*{\"ISFVSN\": \"2\"}*/\nvoid main(){}", true},
        {"line comment first", "// hello\n/*{\"ISFVSN\": \"2\"}*/\nvoid main(){}", false},
        {"ordinary block comment", "/* just a note */\nvoid main(){}", false},
        {"unclosed comment", "/*{\"ISFVSN\": \"2\"}\nvoid main(){}", false},
        {"slash star slash", "/*/ {\"INPUTS\": []} */", false},
        {"empty object", "/*{}*/\nvoid main(){}", false},
        {"description only", "/*{\"DESCRIPTION\": \"x\"}*/", false},
        {"empty INPUTS", "/*{\"INPUTS\": []}*/", true},
        {"PASSES only", "/*{\"PASSES\": []}*/", true},
        {"no comment at all", "void main(){}", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ISFDocument::parse(c.text).has_value(), c.isDocument) << c.what;
    }
}

TEST(ISFDocumentDetection, HeaderRangeStartsAtTheCommentAndTextAroundIsKept)
{
    const std::string text = "  \n\xEF\xBB\xBF/*{\"ISFVSN\": \"2\"}*/\nvoid main(){}";
    const auto document = ISFDocument::parse(text);
    ASSERT_TRUE(document);
    const std::size_t open = text.find("/*");
    EXPECT_EQ(document->headerRange.begin, open);
    EXPECT_EQ(document->headerRange.end, text.find("*/") + 2);
    EXPECT_EQ(document->original, text);
    EXPECT_TRUE(document->inputs.empty());
}

// The version must be the string "2" or start with "2.": a number 2, "1" and "20" are refused.
// IMPORTED and PERSISTENT_BUFFERS are refused even when empty. PASSES passes only as an empty list
// or a single empty object. A trailing comma gets its own wording rather than the reader's generic
// one.
TEST(ISFDocumentHeader, RefusesHeadersOutsideTheSupportedSubset)
{
    struct Case {
        std::string json;
        std::string message;
    };
    const std::string jsonError = "ISF header JSON error: ";
    const std::string version = "Only ISF version 2 generators are supported.";
    const std::string passes = "ISF feedback, sized targets and multiple passes are not supported.";
    const Case cases[] = {
        {R"({"INPUTS": [{"NAME": "a", "TYPE": "float"},]})", jsonError + "Trailing commas are not valid JSON."},
        {R"({"ISFVSN": "2", "PASSES": [],})", jsonError + "Trailing commas are not valid JSON."},
        {R"({"ISFVSN": "1"})", version},
        {R"({"ISFVSN": "20"})", version},
        {R"({"ISFVSN": 2})", version},
        {R"({"ISFVSN": "2", "IMPORTED": {}})", "ISF imported images and persistent buffers are not supported."},
        {R"({"ISFVSN": "2", "PERSISTENT_BUFFERS": []})", "ISF imported images and persistent buffers are not supported."},
        {R"({"PASSES": [{"x": 1}]})", passes},
        {R"({"PASSES": [{}, {}]})", passes},
        {R"({"PASSES": {}})", passes},
        {R"({"INPUTS": {}})", "ISF INPUTS must be an array of objects."},
        {R"({"INPUTS": [1]})", "ISF INPUTS must be an array of objects."},
        {R"({"ISFVSN": "2", "DESCRIPTION": "a" "b"})", "<json>"},
        {"{ this is not json }", "<json>"},
    };
    for (const Case& c : cases) {
        const std::string message = headerFailureOf(header(c.json));
        // For plain syntax errors the wording comes from the JSON reader, so only the prefix is
        // fixed. The size check demands more than five characters of description after it, and the
        // last check requires that the library's exception tag has been stripped.
        if (c.message == "<json>") {
            EXPECT_EQ(message.rfind(jsonError, 0), 0u) << c.json << " gave " << message;
            EXPECT_GT(message.size(), jsonError.size() + 5) << "the reader's description follows";
            EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, c.message) << c.json;
        }
    }
}

// Commas, brackets and an escaped quote inside string values must not trip the trailing-comma
// check. Minor versions such as "2.0" and "2.1" are accepted.
TEST(ISFDocumentHeader, AcceptsWhatTheSubsetAllows)
{
    const char* accepted[] = {
        R"({"ISFVSN": "2.0", "INPUTS": []})",
        R"({"ISFVSN": "2.1"})",
        R"({"PASSES": []})",
        R"({"PASSES": [{}]})",
        R"({"INPUTS": [{"NAME": "a", "TYPE": "float", "LABEL": "x,}"}]})",
        R"({"INPUTS": [{"NAME": "a", "TYPE": "float", "LABEL": "quote \" ,]"}]})",
    };
    for (const char* json : accepted) {
        // Nesting EXPECT_TRUE inside EXPECT_NO_THROW reports a throw and a missing document as
        // separate failures for the same JSON.
        EXPECT_NO_THROW(EXPECT_TRUE(ISFDocument::parse(header(json)).has_value()) << json) << json;
    }
}

// metadata keeps unknown keys and nested extras inside input entries verbatim. A repeated key
// keeps its last value, so DESCRIPTION ends up as "two".
TEST(ISFDocumentHeader, KeepsEveryKeyAndTheLastOfRepeatedKeys)
{
    const auto document = ISFDocument::parse(header(
        R"({"ISFVSN": "2", "CATEGORIES": ["x"], "DESCRIPTION": "one", "DESCRIPTION": "two",
            "INPUTS": [{"NAME": "a", "TYPE": "float", "EXTRA": {"k": 1}}]})"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->metadata.at("CATEGORIES"), nlohmann::json::array({"x"}));
    EXPECT_EQ(document->metadata.at("DESCRIPTION"), "two");
    EXPECT_EQ(document->metadata.at("INPUTS").at(0).at("EXTRA").at("k"), 1);
}

// A literal like 1e400 that no double can hold, and a // comment inside the JSON, both fail as
// JSON errors rather than being read or skipped.
TEST(ISFDocumentHeader, NumbersBeyondADoubleAndCommentsAreJsonErrors)
{
    EXPECT_EQ(headerFailureOf(header(R"({"INPUTS": [], "X": 1e400})")).rfind("ISF header JSON error: ", 0), 0u);
    EXPECT_EQ(headerFailureOf(header("{\"INPUTS\": [] // c\n}")).rfind("ISF header JSON error: ", 0), 0u);
}

// Exactly 128 entries are accepted. Appending a 129th whose name is invalid yields the count
// message, not the name message, which shows the count is checked before any entry is examined.
TEST(ISFDocumentHeader, CountsInputsBeforeReadingAny)
{
    std::string entries;
    for (int i = 0; i < 128; ++i) {
        // The separator is added before every entry except the first, giving names n0 to n127.
        entries += (i ? "," : "") + std::string(R"({"NAME": "n)") + std::to_string(i) + R"(", "TYPE": "float"})";
    }
    const auto document = ISFDocument::parse(withInputs(entries));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->inputs.size(), 128u);
    EXPECT_EQ(headerFailureOf(withInputs(entries + R"(,{"NAME": "1bad", "TYPE": "float"})")),
              "ISF supports up to 128 controls.");
}

// The outer object is one level and levels - 1 array pairs nest inside it. For example nested(3)
// is {"ISFVSN": "2", "X": [[]]}, three levels deep. So 512 levels pass and 513 fail, and even
// 100000 levels end in the same Failure message.
TEST(ISFDocumentHeader, RefusesNestingDeeperThan512Levels)
{
    const auto nested = [](int levels) {
        return R"({"ISFVSN": "2", "X": )" + std::string(static_cast<std::size_t>(levels - 1), '[')
            + std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
    };
    EXPECT_TRUE(ISFDocument::parse(header(nested(512))).has_value());
    EXPECT_EQ(headerFailureOf(header(nested(513))), "ISF header JSON error: nesting deeper than 512 levels");
    EXPECT_EQ(headerFailureOf(header(nested(100000))), "ISF header JSON error: nesting deeper than 512 levels");
}

TEST(ISFDocumentHeader, LongStringsDoNotExhaustTheMatcher)
{
    // The string-literal pattern backtracks once per character; its stack
    // must not be capped.
    const std::string description(4 * 1024 * 1024, 'x');
    // The 4 MiB description must come back whole in metadata, not cut short or dropped.
    const auto document = ISFDocument::parse(header(R"({"ISFVSN": "2", "DESCRIPTION": ")" + description + "\"}"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->metadata.at("DESCRIPTION").get<std::string>().size(), description.size());
}

// Every name fault shares one message: a gl_ or kel_ prefix, a double underscore, a leading digit,
// the reserved TIME or main, a duplicate, and a missing or non-string NAME. TYPE must match
// exactly, and a missing TYPE is treated as unknown. VALUES entries must be integers that fit 32
// bits. MIN must not exceed MAX in any component. Colours need 4 components and points need 2, so
// a scalar MAX on a point2D is refused. null, strings and 1e39 (above the 32-bit float range) are
// invalid numbers. Entries are checked in order, so in the last case the second entry's type error
// is reported before the third entry's name.
TEST(ISFDocumentInput, RefusesBadEntries)
{
    const std::string names = "ISF input names must be unique, non-reserved GLSL identifiers.";
    struct Case {
        std::string entries;
        std::string message;
    };
    const Case cases[] = {
        {R"({"NAME": "gl_x", "TYPE": "float"})", names},
        {R"({"NAME": "kel_x", "TYPE": "float"})", names},
        {R"({"NAME": "a__b", "TYPE": "float"})", names},
        {R"({"NAME": "1a", "TYPE": "float"})", names},
        {R"({"NAME": "TIME", "TYPE": "float"})", names},
        {R"({"NAME": "main", "TYPE": "float"})", names},
        {R"({"NAME": "a", "TYPE": "float"}, {"NAME": "a", "TYPE": "bool"})", names},
        {R"({"TYPE": "float"})", names},
        {R"({})", names},
        {R"({"NAME": 3, "TYPE": "float"})", names},
        {R"({"NAME": "img", "TYPE": "image"})", "ISF input img: image/audio inputs and unknown input types are not supported."},
        {R"({"NAME": "f", "TYPE": "Float"})", "ISF input f: image/audio inputs and unknown input types are not supported."},
        {R"({"NAME": "f"})", "ISF input f: image/audio inputs and unknown input types are not supported."},
        {R"({"NAME": "x", "TYPE": "float", "VALUES": [1]})", "ISF input x VALUES must contain integers."},
        {R"({"NAME": "x", "TYPE": "long", "VALUES": ["1"]})", "ISF input x VALUES must contain integers."},
        {R"({"NAME": "x", "TYPE": "long", "VALUES": [1.5]})", "ISF input x requires 32-bit integer values."},
        {R"({"NAME": "x", "TYPE": "long", "VALUES": [2147483648]})", "ISF input x requires 32-bit integer values."},
        {R"({"NAME": "x", "TYPE": "float", "MIN": 5})", "ISF input x MIN must not exceed MAX."},
        {R"({"NAME": "p", "TYPE": "point2D", "MIN": [0, 2], "MAX": [1, 1]})", "ISF input p MIN must not exceed MAX."},
        {R"({"NAME": "c", "TYPE": "color", "DEFAULT": [1, 0, 0]})", "ISF input c needs 4 numeric components."},
        {R"({"NAME": "p", "TYPE": "point2D", "MAX": 1})", "ISF input p needs 2 numeric components."},
        {R"({"NAME": "c", "TYPE": "color", "MIN": [0, 0, null, 0]})", "ISF input c contains an invalid numeric value."},
        {R"({"NAME": "x", "TYPE": "long", "DEFAULT": 1.5})", "ISF input x DEFAULT must be a 32-bit integer."},
        {R"({"NAME": "x", "TYPE": "long", "MIN": -2147483649})", "ISF input x bounds must be 32-bit integers."},
        {R"({"NAME": "x", "TYPE": "float", "DEFAULT": "1"})", "ISF input x contains an invalid numeric value."},
        {R"({"NAME": "x", "TYPE": "float", "DEFAULT": null})", "ISF input x contains an invalid numeric value."},
        {R"({"NAME": "x", "TYPE": "float", "DEFAULT": 1e39})", "ISF input x contains an invalid numeric value."},
        {R"({"NAME": "ok", "TYPE": "float"}, {"NAME": "x", "TYPE": "nope"}, {"NAME": "1a"})",
         "ISF input x: image/audio inputs and unknown input types are not supported."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(headerFailureOf(withInputs(c.entries)), c.message) << c.entries;
    }
}

// Reserved names match by case, so time and Main pass, and a single leading underscore is allowed.
// Pinning the reserved list at 43 names makes any change to that list show up here.
TEST(ISFDocumentInput, AcceptsNamesThatOnlyResembleReservedOnes)
{
    const auto document = ISFDocument::parse(withInputs(
        R"({"NAME": "time", "TYPE": "float"}, {"NAME": "Main", "TYPE": "bool"}, {"NAME": "_x9", "TYPE": "event"})"));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->inputs.size(), 3u);
    EXPECT_EQ(document->inputs[1].kind, Kind::bool_);
    EXPECT_EQ(ISFDocument::reservedNames().size(), 43u);
}

// Values are four lanes. Defaults fill unused lanes with 0, and bounds are copied into all four
// lanes. A long with no MIN or MAX spans the full 32-bit range and defaults to its first VALUES
// entry. A float's implied range is 0 to 1, widened to take in a default outside it: DEFAULT 2
// gives a maximum of 2, DEFAULT -3 a minimum of -3. Explicit bounds are never widened: a DEFAULT
// of 7 with MIN 0 and MAX 1 is kept as given. A colour defaults to 1 in every lane, and true
// counts as 1. An event's default is always 0, though its DEFAULT 5 still raises the maximum to 5.
TEST(ISFDocumentInput, FillsValuesAndBoundsByKind)
{
    struct Case {
        std::string entry;
        InputValue defaultValue;
        InputValue minimum;
        InputValue maximum;
    };
    const double lo = -2147483648.0;
    const double hi = 2147483647.0;
    const Case cases[] = {
        {R"({"NAME": "x", "TYPE": "long", "VALUES": [2, 3]})", {2, 0, 0, 0}, {lo, lo, lo, lo}, {hi, hi, hi, hi}},
        {R"({"NAME": "x", "TYPE": "float", "DEFAULT": 2})", {2, 0, 0, 0}, {0, 0, 0, 0}, {2, 2, 2, 2}},
        {R"({"NAME": "x", "TYPE": "float", "DEFAULT": -3})", {-3, 0, 0, 0}, {-3, -3, -3, -3}, {1, 1, 1, 1}},
        {R"({"NAME": "x", "TYPE": "float", "DEFAULT": 7, "MIN": 0, "MAX": 1})", {7, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}},
        {R"({"NAME": "x", "TYPE": "float", "MIN": 1, "MAX": 1})", {0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {R"({"NAME": "p", "TYPE": "point2D", "DEFAULT": [0.5, 0.25]})", {0.5, 0.25, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}},
        {R"({"NAME": "c", "TYPE": "color"})", {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}},
        {R"({"NAME": "c", "TYPE": "color", "DEFAULT": [0.1, 0.2, 0.3, true]})", {0.1, 0.2, 0.3, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}},
        {R"({"NAME": "e", "TYPE": "event", "DEFAULT": 5})", {0, 0, 0, 0}, {0, 0, 0, 0}, {5, 5, 5, 5}},
        {R"({"NAME": "b", "TYPE": "bool", "DEFAULT": true})", {1, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}},
        {R"({"NAME": "b", "TYPE": "bool", "DEFAULT": false, "MAX": false, "MIN": false})", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const ISFDocument::Input input = onlyInput(c.entry);
        EXPECT_EQ(input.defaultValue, c.defaultValue) << c.entry;
        EXPECT_EQ(input.minimum, c.minimum) << c.entry;
        EXPECT_EQ(input.maximum, c.maximum) << c.entry;
    }
}

// options come from VALUES, and optionLabels may be shorter than options. LABELS is used only when
// every entry is a string, and a non-string LABEL falls back to the input's name. A float with
// LABELS gets no options.
TEST(ISFDocumentInput, ReadsLabelsAndOptions)
{
    const ISFDocument::Input withLabels =
        onlyInput(R"({"NAME": "m", "TYPE": "long", "VALUES": [1, 2, 3], "LABELS": ["a", "b"], "LABEL": "Mode"})");
    EXPECT_EQ(withLabels.options, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(withLabels.optionLabels, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(withLabels.label, "Mode");

    const ISFDocument::Input oddLabels = onlyInput(R"({"NAME": "m", "TYPE": "float", "LABELS": ["a", 2], "LABEL": 7})");
    EXPECT_TRUE(oddLabels.optionLabels.empty());
    EXPECT_EQ(oddLabels.label, "m");
    EXPECT_TRUE(oddLabels.options.empty());
}

// Lanes compare as numbers, so -0.0 equals 0.0 and both hash alike. A different optionLabels or a
// single differing bound lane makes two inputs unequal.
TEST(ISFDocumentInput, EqualityAndHashCompareLanesAsNumbers)
{
    ISFDocument::Input a = onlyInput(R"({"NAME": "x", "TYPE": "float", "DEFAULT": 0})");
    ISFDocument::Input b = a;
    b.defaultValue[0] = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ISFDocument::Input>{}(a), std::hash<ISFDocument::Input>{}(b));
    b.optionLabels = {"z"};
    EXPECT_NE(a, b);
    b = a;
    b.maximum[3] = 2;
    EXPECT_NE(a, b);
}

// kindFromRaw needs the exact spelling, with no case folding or trimming. rawValue maps each of
// the six kinds back to a spelling that kindFromRaw accepts.
TEST(ISFDocumentInput, KindsComeOnlyFromExactRawValues)
{
    EXPECT_EQ(ISFDocument::Input::kindFromRaw("point2D"), Kind::point2D);
    EXPECT_EQ(ISFDocument::Input::kindFromRaw("long"), Kind::long_);
    EXPECT_FALSE(ISFDocument::Input::kindFromRaw("Point2D"));
    EXPECT_FALSE(ISFDocument::Input::kindFromRaw("float "));
    for (const Kind kind : {Kind::float_, Kind::bool_, Kind::long_, Kind::color, Kind::point2D, Kind::event}) {
        EXPECT_EQ(ISFDocument::Input::kindFromRaw(ISFDocument::Input::rawValue(kind)), kind);
    }
}

// Counts '\n' only, so a CRLF line counts once.
int lineCount(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Every code point before "void" becomes exactly one character of the body. The BOM, each CR, and
// each of the two multibyte characters become a space, while the LF bytes stay, which is why only
// spaces and newlines remain. Counting the bytes that are not UTF-8 continuation bytes therefore
// gives the offset of "void" in the body. Text after the header is kept byte for byte, CRLF
// included.
TEST(ISFDocumentBody, BlanksTheHeaderAndKeepsEveryLine)
{
    const std::string text = "\xEF\xBB\xBF\r\n/*{\r\n \"ISFVSN\": \"2\", \"DESCRIPTION\": \"\xC3\xA9\xF0\x9F\x98\x80\"\r\n}*/ void main() {}\r\n// end\r\n";
    const auto document = ISFDocument::parse(text);
    ASSERT_TRUE(document);
    EXPECT_EQ(lineCount(document->body), lineCount(text));
    const std::string headerPart = document->body.substr(0, document->body.find("void"));
    EXPECT_EQ(headerPart.find_first_not_of(" \n"), std::string::npos) << headerPart;
    EXPECT_EQ(document->body.substr(document->body.find("void")), "void main() {}\r\n// end\r\n");
    // One space per code point: é and the emoji each become one space.
    const std::string before = text.substr(0, text.find("void"));
    const auto codePoints = std::count_if(before.begin(), before.end(),
                                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    EXPECT_EQ(document->body.find("void"), static_cast<std::size_t>(codePoints));
    // Ensures the sample really holds multibyte characters; otherwise the offset check above would
    // prove nothing.
    EXPECT_LT(codePoints, static_cast<long>(before.size()));
}

// Invalid bytes are replaced both in the header, where metadata receives the replacement
// character, and in the code, where the trailing lone byte becomes one. original holds the
// repaired text, and headerRange indexes into that repaired text.
TEST(ISFDocumentBody, InvalidUtf8BecomesReplacementCharacters)
{
    const std::string text = "/*{\"ISFVSN\": \"2\", \"D\": \"a\xFF\"}*/\nvoid main() {} \xC3";
    const auto document = ISFDocument::parse(text);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->metadata.at("D"), "a\xEF\xBF\xBD");
    EXPECT_EQ(document->original.substr(document->original.size() - 3), "\xEF\xBF\xBD");
    EXPECT_EQ(document->headerRange.end, document->original.find("*/") + 2);
}

}  // namespace
}  // namespace kel::shaders
