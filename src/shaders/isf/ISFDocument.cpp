#include "shaders/isf/ISFDocument.h"

#include "shaders/isf/IsfParse.h"
#include "shaders/text/IsfJson.h"
#include "shaders/text/Rx.h"

#include <unicode/uchar.h>

#include <cmath>
#include <limits>

namespace kel::shaders {

namespace {

using nlohmann::json;

// Bounds of a 32-bit integer as doubles; also the MIN and MAX a long input gets when none are
// given.
constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;
const std::string kProcessingFailure = "Shader text could not be processed.";

// Halves away from zero: std::round's rule.
bool isIntegral(double x)
{
    // NaN and infinities are rejected first; 2.5 rounds to 3 and so is not integral.
    return std::isfinite(x) && std::round(x) == x;
}

bool isInt32(double x)
{
    // 2147483648 is integral but out of range.
    return isIntegral(x) && x >= kInt32Min && x <= kInt32Max;
}

// Whether x stays finite when rounded to single precision: below the
// midpoint between FLT_MAX (2^128 - 2^104) and 2^128, which rounds to
// infinity. Computed in double to avoid an out-of-range float conversion.
bool finiteAsFloat(double x)
{
    static const double limit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    return std::isfinite(x) && std::fabs(x) < limit;
}

bool isSpaceOrBom(UChar32 c)
{
    // U+FEFF is not White_Space, so it is added here for the skip before the header only.
    return c == 0xFEFF || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

icu::UnicodeString trimmed(const icu::UnicodeString& text)
{
    int32_t start = 0;
    int32_t end = text.length();
    // Stepped by code point, so a surrogate pair is never split.
    while (start < end && u_hasBinaryProperty(text.char32At(start), UCHAR_WHITE_SPACE)) {
        start = text.moveIndex32(start, 1);
    }
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!u_hasBinaryProperty(text.char32At(previous), UCHAR_WHITE_SPACE)) {
            break;
        }
        end = previous;
    }
    return text.tempSubStringBetween(start, end);
}

std::size_t utf8Length(const icu::UnicodeString& text, int32_t end)
{
    return toUtf8(text.tempSubString(0, end)).size();
}

ISFDocument::Failure inputFailure(std::string_view name, std::string_view rest)
{
    return ISFDocument::Failure("ISF input " + std::string(name) + std::string(rest));
}

// A null result stands for an absent key in every caller.
const json* member(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Reads the header object out of the comment's inside; every failure here
// carries the JSON error prefix.
json readHeaderObject(const icu::UnicodeString& inside)
{
    // String literals are emptied before looking for trailing commas, so {"A":"x,}"} is searched
    // as {"A":""} and not rejected.
    static const Rx stringLiteral(R"("(?:[^"\\]|\\.)*")");
    static const Rx trailingComma(R"(,\s*[}\]])");
    try {
        const icu::UnicodeString copy = stringLiteral.replaceAll(inside, icu::UnicodeString(u"\"\""));
        if (trailingComma.search(copy)) {
            throw IsfJson::Error("Trailing commas are not valid JSON.");
        }
        // The JSON is read from the unaltered inside, not from the emptied copy.
        json header = IsfJson::read(toUtf8(inside));
        if (!header.is_object()) {
            throw IsfJson::Error("ISF header must be a JSON object.");
        }
        return header;
    } catch (const IsfJson::Error& e) {
        // Every JSON failure reaches the caller as a Failure with the same prefix.
        throw ISFDocument::Failure(std::string("ISF header JSON error: ") + e.what());
    }
}

void checkHeader(const json& header)
{
    if (const json* version = member(header, "ISFVSN")) {
        // Accepts "2" or any text starting "2."; the number 2 is rejected because it is not a
        // string.
        const bool ok = version->is_string()
            && (version->get_ref<const std::string&>() == "2"
                || version->get_ref<const std::string&>().rfind("2.", 0) == 0);
        if (!ok) {
            throw ISFDocument::Failure("Only ISF version 2 generators are supported.");
        }
    }
    // The mere presence of either key rejects the header, whatever its value.
    if (header.contains("IMPORTED") || header.contains("PERSISTENT_BUFFERS")) {
        throw ISFDocument::Failure("ISF imported images and persistent buffers are not supported.");
    }
    if (const json* passes = member(header, "PASSES")) {
        // At most one pass, and that pass must be an empty object: [{}] passes, [{"TARGET":"a"}]
        // does not.
        bool ok = passes->is_array() && passes->size() <= 1;
        if (ok && passes->size() == 1) {
            const json& pass = passes->front();
            ok = pass.is_object() && pass.empty();
        }
        if (!ok) {
            throw ISFDocument::Failure("ISF feedback, sized targets and multiple passes are not supported.");
        }
    }
    if (const json* inputs = member(header, "INPUTS")) {
        bool ok = inputs->is_array();
        for (std::size_t i = 0; ok && i < inputs->size(); ++i) {
            ok = (*inputs)[i].is_object();
        }
        if (!ok) {
            throw ISFDocument::Failure("ISF INPUTS must be an array of objects.");
        }
        // Checked only after every entry proved to be an object; 129 entries fail.
        if (inputs->size() > 128) {
            throw ISFDocument::Failure("ISF supports up to 128 controls.");
        }
    }
}

}  // namespace

std::optional<ISFDocument> isf::parse(const icu::UnicodeString& source, icu::UnicodeString* bodyOut)
{
    // Whitespace and byte-order marks are skipped by code point.
    int32_t open = 0;
    while (open < source.length() && isSpaceOrBom(source.char32At(open))) {
        open = source.moveIndex32(open, 1);
    }
    // Text with no comment first has no header; this is not an error.
    if (source.compare(open, 2, icu::UnicodeString(u"/*")) != 0) {
        return std::nullopt;
    }
    const int32_t close = source.indexOf(icu::UnicodeString(u"*/"), open + 2);
    if (close < 0) {
        return std::nullopt;
    }
    const icu::UnicodeString inside = source.tempSubStringBetween(open + 2, close);
    // A comment that does not start with "{" is an ordinary comment, not a header; one that does
    // and is not valid JSON throws.
    if (!trimmed(inside).startsWith(icu::UnicodeString(u"{"))) {
        return std::nullopt;
    }

    json header = readHeaderObject(inside);
    // A JSON object with none of the three keys is not taken for an ISF header.
    if (!header.contains("ISFVSN") && !header.contains("INPUTS") && !header.contains("PASSES")) {
        return std::nullopt;
    }
    checkHeader(header);

    ISFDocument document;
    if (const json* entries = member(header, "INPUTS")) {
        // Shared across all entries so a repeated name is caught.
        std::set<std::string, std::less<>> seen;
        document.inputs.reserve(entries->size());
        for (const json& entry : *entries) {
            document.inputs.push_back(ISFDocument::parseInput(entry, ISFDocument::reservedNames(), seen));
        }
    }

    const int32_t headerEnd = close + 2;
    icu::UnicodeString body = source;
    blankRange(body, 0, headerEnd);
    document.body = toUtf8(body);
    document.metadata = std::move(header);
    // Offsets are UTF-8 bytes of `original`, converted from UTF-16 indexes.
    document.headerRange = {utf8Length(source, open), utf8Length(source, headerEnd)};
    document.original = toUtf8(source);
    if (bodyOut != nullptr) {
        *bodyOut = std::move(body);
    }
    return document;
}

const std::set<std::string, std::less<>>& ISFDocument::reservedNames()
{
    static const std::set<std::string, std::less<>> names{
        "TIME", "TIMEDELTA", "FRAMEINDEX", "DATE", "PASSINDEX", "RENDERSIZE", "isf_FragNormCoord",
        "main", "mainImage", "u_time", "uTime", "u_sprite_size", "u_texture", "v_tex_coord", "vUV",
        "const", "uniform", "in", "out", "inout", "void", "float", "int", "uint", "bool", "true",
        "false", "vec2", "vec3", "vec4", "mat2", "mat3", "mat4", "if", "else", "while", "for", "do",
        "return", "break", "continue", "struct", "discard"};
    return names;
}

// Only regex errors are translated here; every Failure passes through unchanged.
std::optional<ISFDocument> ISFDocument::parse(std::string_view text)
{
    try {
        return isf::parse(fromUtf8(text), nullptr);
    } catch (const RxError&) {
        throw Failure(kProcessingFailure);
    }
}

// An absent key gives the fallback unchecked; a present one must be a number that stays finite as
// a float, so 1e39 is rejected.
double ISFDocument::parseScalar(const json* value, std::string_view name, double fallback)
{
    if (value == nullptr) {
        return fallback;
    }
    const std::optional<double> number = IsfJson::asNumber(*value);
    if (!number || !finiteAsFloat(*number)) {
        throw inputFailure(name, " contains an invalid numeric value.");
    }
    return *number;
}

// Lanes past `count` keep `fill`; a color with three components is rejected.
InputValue ISFDocument::parseVector(const json* value, int count, std::string_view name, double fill)
{
    InputValue lanes{fill, fill, fill, fill};
    if (value == nullptr) {
        return lanes;
    }
    if (!value->is_array() || value->size() != static_cast<std::size_t>(count)) {
        throw inputFailure(name, " needs " + std::to_string(count) + " numeric components.");
    }
    for (int i = 0; i < count; ++i) {
        lanes[static_cast<std::size_t>(i)] = parseScalar(&(*value)[static_cast<std::size_t>(i)], name, fill);
    }
    return lanes;
}

ISFDocument::Input ISFDocument::parseInput(const json& entry,
                                           const std::set<std::string, std::less<>>& reserved,
                                           std::set<std::string, std::less<>>& seen)
{
    static const Rx identifier(R"(^[A-Za-z_][A-Za-z0-9_]*$)");
    const Failure badName("ISF input names must be unique, non-reserved GLSL identifiers.");

    // 1. Name.
    const json* nameValue = entry.is_object() ? member(entry, "NAME") : nullptr;
    if (nameValue == nullptr || !nameValue->is_string()) {
        throw badName;
    }
    const std::string& name = nameValue->get_ref<const std::string&>();
    // Rejects "a__b", "gl_x", "kel_y", reserved words and any name already seen.
    if (!identifier.search(fromUtf8(name)) || name.find("__") != std::string::npos
        || name.rfind("gl_", 0) == 0 || name.rfind("kel_", 0) == 0 || reserved.contains(name)
        || seen.contains(name)) {
        throw badName;
    }
    seen.insert(name);

    Input input;
    input.name = name;

    // 2. Kind.
    const json* typeValue = member(entry, "TYPE");
    std::optional<Input::Kind> kind;
    if (typeValue != nullptr && typeValue->is_string()) {
        // A missing or non-string TYPE leaves no kind and fails like an unknown one.
        kind = Input::kindFromRaw(typeValue->get_ref<const std::string&>());
    }
    if (!kind) {
        throw inputFailure(name, ": image/audio inputs and unknown input types are not supported.");
    }
    input.kind = *kind;
    using Kind = Input::Kind;

    // 3. Options.
    if (const json* values = member(entry, "VALUES")) {
        // VALUES is allowed only for long; each entry is first checked to be a number, then to be
        // a 32-bit integer, so "x" and 2.5 get different messages.
        bool ok = input.kind == Kind::long_ && values->is_array();
        for (std::size_t i = 0; ok && i < values->size(); ++i) {
            ok = IsfJson::asNumber((*values)[i]).has_value();
        }
        if (!ok) {
            throw inputFailure(name, " VALUES must contain integers.");
        }
        for (const json& value : *values) {
            const double number = *IsfJson::asNumber(value);
            if (!isInt32(number)) {
                throw inputFailure(name, " requires 32-bit integer values.");
            }
            input.options.push_back(static_cast<int32_t>(number));
        }
    }

    // 4. Values.
    int lanes = 1;
    // A color has four lanes with a default of 1 in each, a point2D two lanes with a default of 0;
    // unset MIN lanes are 0 and MAX lanes 1.
    if (input.kind == Kind::color || input.kind == Kind::point2D) {
        lanes = input.kind == Kind::color ? 4 : 2;
        const double defaultFill = input.kind == Kind::color ? 1.0 : 0.0;
        input.defaultValue = parseVector(member(entry, "DEFAULT"), lanes, name, defaultFill);
        input.minimum = parseVector(member(entry, "MIN"), lanes, name, 0.0);
        input.maximum = parseVector(member(entry, "MAX"), lanes, name, 1.0);
    } else {
        const bool isLong = input.kind == Kind::long_;
        // The default falls back to the first option or 0; without bounds a long spans the whole
        // 32-bit range and other kinds stretch [0, 1] to include the default: DEFAULT 5 gives [0,
        // 5].
        const double fallback = input.options.empty() ? 0.0 : input.options.front();
        const double d = parseScalar(member(entry, "DEFAULT"), name, fallback);
        const double m = parseScalar(member(entry, "MIN"), name, isLong ? kInt32Min : std::min(d, 0.0));
        const double M = parseScalar(member(entry, "MAX"), name, isLong ? kInt32Max : std::max(d, 1.0));
        input.defaultValue = {d, 0.0, 0.0, 0.0};
        input.minimum = {m, m, m, m};
        input.maximum = {M, M, M, M};
    }

    // 5. Bounds order, over the lanes the kind uses.
    for (std::size_t i = 0; i < static_cast<std::size_t>(lanes); ++i) {
        if (input.maximum[i] < input.minimum[i]) {
            throw inputFailure(name, " MIN must not exceed MAX.");
        }
    }

    // 6. Integral long values.
    if (input.kind == Kind::long_) {
        if (!isInt32(input.defaultValue[0])) {
            throw inputFailure(name, " DEFAULT must be a 32-bit integer.");
        }
        if (!isInt32(input.minimum[0]) || !isInt32(input.maximum[0])) {
            throw inputFailure(name, " bounds must be 32-bit integers.");
        }
    }

    // 7. Label.
    const json* label = member(entry, "LABEL");
    // Without a text LABEL the name is shown.
    input.label = label != nullptr && label->is_string() ? label->get<std::string>() : name;

    // 8. An event always starts untriggered.
    if (input.kind == Kind::event) {
        // Set after the checks above, so a given DEFAULT is still read and validated, then
        // dropped.
        input.defaultValue = {0.0, 0.0, 0.0, 0.0};
    }

    // 9. Option labels: only an array made entirely of texts counts.
    if (const json* labels = member(entry, "LABELS"); labels != nullptr && labels->is_array()) {
        std::vector<std::string> texts;
        bool ok = true;
        for (const json& item : *labels) {
            if (!item.is_string()) {
                ok = false;
                break;
            }
            texts.push_back(item.get<std::string>());
        }
        if (ok) {
            input.optionLabels = std::move(texts);
        }
    }
    return input;
}

std::optional<ISFDocument::Input::Kind> ISFDocument::Input::kindFromRaw(std::string_view raw)
{
    // Matched through rawValue so reading and writing use the same six texts.
    for (const Kind kind : {Kind::float_, Kind::bool_, Kind::long_, Kind::color, Kind::point2D, Kind::event}) {
        if (rawValue(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

std::string_view ISFDocument::Input::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::float_: return "float";
    case Kind::bool_: return "bool";
    case Kind::long_: return "long";
    case Kind::color: return "color";
    case Kind::point2D: return "point2D";
    case Kind::event: return "event";
    }
    // Reached only for a value outside the six kinds.
    return "float";
}

}  // namespace kel::shaders
