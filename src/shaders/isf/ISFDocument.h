#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kel::shaders {

// An input value: lanes x, y, z, w, whatever the kind of the input.
using InputValue = std::array<double, 4>;

// The ISF (version 2) header of a shader text as read: a single-pass generator
// with typed inputs. A plain value; reading keeps no state and runs on any
// thread.
struct ISFDocument {
    // The one error of ISF reading and shader translation; `message` is shown
    // to the operator as it is.
    struct Failure : std::exception {
        explicit Failure(std::string text)
            : message(std::move(text))
        {
        }
        const char* what() const noexcept override { return message.c_str(); }

        std::string message;
    };

    // One INPUTS entry. Equal (and hashing alike) only when all eight fields
    // are; lanes compare as numbers, so 0 equals -0.
    struct Input {
        // Raw values "float", "bool", "long", "color", "point2D", "event".
        enum class Kind { float_, bool_, long_, color, point2D, event };

        // Exact, case-sensitive raw value; anything else is no kind.
        static std::optional<Kind> kindFromRaw(std::string_view raw);
        static std::string_view rawValue(Kind kind);

        std::string name;
        std::string label;
        Kind kind = Kind::float_;
        InputValue defaultValue{};
        InputValue minimum{};
        InputValue maximum{};
        std::vector<int32_t> options;
        std::vector<std::string> optionLabels;

        // The value this input accepts for a proposed one: a non-finite lane
        // takes the default's lane; bool and event lanes become 0 or 1; long
        // lanes are rounded (halves away from zero), then clamped; the rest
        // is clamped lane by lane.
        InputValue sanitize(const InputValue& proposed) const;
        // How the translated programs read this input from slot `index` of
        // the input buffer kel_inputs, in Metal and in GLSL.
        std::string metalValueExpression(std::size_t index) const;
        std::string glslValueExpression(std::size_t index) const;

        friend bool operator==(const Input& a, const Input& b);
    };

    // A byte range [begin, end) of `original`.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    std::vector<Input> inputs;
    // `original` with everything up to and including the header's "*/" blanked
    // (line feeds kept), the rest unchanged: same lines, same line numbers.
    std::string body;
    // The header object as read, every key kept.
    nlohmann::json metadata;
    // From the opening "/*" to just after the closing "*/".
    Range headerRange;
    // The text read, as UTF-8 (an invalid sequence became U+FFFD).
    std::string original;

    // The document, or none when the text has no ISF header (not an error).
    // Throws Failure for a header outside the supported subset.
    static std::optional<ISFDocument> parse(std::string_view text);

    // Steps of parse: one INPUTS entry (adds its name to `seen`), one number
    // and one vector of 2 or 4 numbers; a null pointer is an absent key.
    static Input parseInput(const nlohmann::json& entry,
                            const std::set<std::string, std::less<>>& reserved,
                            std::set<std::string, std::less<>>& seen);
    static double parseScalar(const nlohmann::json* value, std::string_view name, double fallback);
    static InputValue parseVector(const nlohmann::json* value, int count, std::string_view name, double fill);

    // The 43 names no input may take.
    static const std::set<std::string, std::less<>>& reservedNames();

    // The original text with the header rewritten: every input's DEFAULT set
    // from `values` (by name; the input's default when absent), keys sorted,
    // "/" escaped. Throws Failure.
    std::string updatingDefaults(const std::map<std::string, InputValue, std::less<>>& values) const;
};

}  // namespace kel::shaders

template <>
struct std::hash<kel::shaders::ISFDocument::Input> {
    std::size_t operator()(const kel::shaders::ISFDocument::Input& input) const noexcept;
};
