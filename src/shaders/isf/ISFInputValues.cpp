// The operations on input values: sanitising, the expressions through which
// the translated programs read them, and writing them back as header
// defaults.

#include "shaders/isf/ISFDocument.h"

#include "platform/Utf8.h"
#include "shaders/text/IsfJson.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace kel::shaders {

namespace {

using nlohmann::json;
using Kind = ISFDocument::Input::Kind;

// The long DEFAULT written back: truncated toward zero. Values come from
// sanitize and lie within 32 bits; anything else is kept inside int64 so the
// conversion stays defined.
int64_t truncatedInteger(double x)
{
    // NaN and infinities write 0. Without this, std::clamp would pass NaN through and the integer
    // cast would be undefined.
    if (!std::isfinite(x)) {
        return 0;
    }
    // The limit lies just below 2^63 (about 9.22e18), so the clamped value always fits int64: 1e20
    // becomes 9,200,000,000,000,000,000.
    constexpr double kLimit = 9.2e18;
    return static_cast<int64_t>(std::trunc(std::clamp(x, -kLimit, kLimit)));
}

// Gives the DEFAULT the JSON shape of its kind: a scalar for float, bool and long, four numbers
// for color, two for point2D. An event always writes false. The final return covers a kind outside
// the enumerators.
json defaultJson(const ISFDocument::Input& input, const InputValue& v)
{
    switch (input.kind) {
    case Kind::float_: return json(v[0]);
    case Kind::bool_: return json(v[0] != 0.0);
    case Kind::long_: return json(truncatedInteger(v[0]));
    case Kind::color: return json::array({v[0], v[1], v[2], v[3]});
    case Kind::point2D: return json::array({v[0], v[1]});
    case Kind::event: return json(false);
    }
    return json(v[0]);
}

// slot(3) is "kel_inputs[3]"; both shader languages index the same array.
std::string slot(std::size_t index)
{
    return "kel_inputs[" + std::to_string(index) + "]";
}

double laneHashValue(double x)
{
    return x == 0.0 ? 0.0 : x;  // -0 hashes as 0, as it compares equal
}

}  // namespace

// Each lane is handled on its own. A non-finite lane takes the default's lane; bool and event
// lanes become exactly 0 or 1 and are not clamped; long lanes are rounded half away from zero
// before clamping. For a long with range 0–10, 12.6 → 13 → 10, and NaN → the default.
InputValue ISFDocument::Input::sanitize(const InputValue& proposed) const
{
    InputValue result{};
    for (std::size_t i = 0; i < result.size(); ++i) {
        double lane = proposed[i];
        if (!std::isfinite(lane)) {
            result[i] = defaultValue[i];
            continue;
        }
        switch (kind) {
        case Kind::bool_:
        case Kind::event:
            result[i] = lane == 0.0 ? 0.0 : 1.0;
            continue;
        case Kind::long_:
            lane = std::round(lane);
            break;
        case Kind::float_:
        case Kind::color:
        case Kind::point2D:
            break;
        }
        // With max applied before min, a minimum above the maximum yields the maximum.
        result[i] = std::min(std::max(lane, minimum[i]), maximum[i]);
    }
    return result;
}

std::string ISFDocument::Input::metalValueExpression(std::size_t index) const
{
    const std::string b = slot(index);
    switch (kind) {
    case Kind::float_: return b + ".x";
    case Kind::bool_:
    case Kind::event: return b + ".x != 0.0";
    // The long lane holds the integer's bit pattern (see packInputValues), so it is reinterpreted,
    // not converted.
    case Kind::long_: return "as_type<int>(" + b + ".x)";
    case Kind::color: return b;
    case Kind::point2D: return b + ".xy";
    }
    return b + ".x";
}

std::string ISFDocument::Input::glslValueExpression(std::size_t index) const
{
    const std::string b = slot(index);
    switch (kind) {
    case Kind::float_: return b + ".x";
    case Kind::bool_:
    case Kind::event: return b + ".x != 0.0";
    // The same reinterpretation as the Metal expression, in GLSL.
    case Kind::long_: return "floatBitsToInt(" + b + ".x)";
    case Kind::color: return b;
    case Kind::point2D: return b + ".xy";
    }
    return b + ".x";
}

bool operator==(const ISFDocument::Input& a, const ISFDocument::Input& b)
{
    // Compares the same fields the hash mixes. Doubles compare with ==, so −0 equals 0, which is
    // why laneHashValue folds −0.
    return a.name == b.name && a.label == b.label && a.kind == b.kind && a.defaultValue == b.defaultValue
        && a.minimum == b.minimum && a.maximum == b.maximum && a.options == b.options
        && a.optionLabels == b.optionLabels;
}

// Rewrites only DEFAULT, pairing header entries with inputs by position. Extra entries on either
// side are left as they are, and values are looked up by input name, with a missing name writing
// the parsed default. The new JSON replaces the text in headerRange, wrapped as a comment;
// everything else in original is copied unchanged.
std::string ISFDocument::updatingDefaults(const std::map<std::string, InputValue, std::less<>>& values) const
{
    json header = metadata;
    json entries = json::array();
    // If INPUTS is missing or not an array, nothing is written and the header gets an empty INPUTS
    // array.
    if (const auto it = header.find("INPUTS"); it != header.end() && it->is_array()) {
        entries = *it;
    }
    for (std::size_t i = 0; i < inputs.size() && i < entries.size(); ++i) {
        const Input& input = inputs[i];
        const auto value = values.find(input.name);
        entries[i]["DEFAULT"] = defaultJson(input, value == values.end() ? input.defaultValue : value->second);
    }
    header["INPUTS"] = std::move(entries);

    std::string text;
    try {
        text = IsfJson::write(header);
    } catch (const IsfJson::Error& e) {
        // Writer errors are rethrown as Failure, so callers handle a single exception type.
        throw Failure(e.what());
    }
    if (!isValidUtf8(text)) {
        throw Failure("Could not encode ISF controls.");
    }
    return original.substr(0, headerRange.begin) + "/*" + text + "*/" + original.substr(headerRange.end);
}

}  // namespace kel::shaders

std::size_t std::hash<kel::shaders::ISFDocument::Input>::operator()(
    const kel::shaders::ISFDocument::Input& input) const noexcept
{
    std::size_t seed = std::hash<std::string>{}(input.name);
    // Each field's hash is folded into seed with shifts and an added constant, so the order of the
    // fields affects the result.
    const auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(input.label));
    mix(std::hash<std::string_view>{}(kel::shaders::ISFDocument::Input::rawValue(input.kind)));
    for (const auto* lanes : {&input.defaultValue, &input.minimum, &input.maximum}) {
        for (const double lane : *lanes) {
            mix(std::hash<double>{}(kel::shaders::laneHashValue(lane)));
        }
    }
    for (const int32_t option : input.options) {
        mix(std::hash<int32_t>{}(option));
    }
    for (const auto& label : input.optionLabels) {
        mix(std::hash<std::string>{}(label));
    }
    return seed;
}
