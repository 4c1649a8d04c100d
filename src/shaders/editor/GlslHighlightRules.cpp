/*
 * Holds one compiled ICU pattern per colouring rule and turns a line of editor text into coloured
 * spans. shared() builds the rules once on first use. spans() runs every rule over the whole line
 * in the order the rules were added and appends one span per match, so comment spans, added last,
 * come after any keyword or number spans inside them.
 */
#include "shaders/editor/GlslHighlightRules.h"

#include "platform/Log.h"
#include "shaders/text/Rx.h"

#include <atomic>

namespace kel::shaders {

namespace {

const auto editorLog = kel::logger("ShaderEditor");

// Case-sensitive; ICU's "." never matches a line terminator, so none of these
// reaches past the line it starts on.
constexpr std::string_view kKeywords =
    R"(\b(if|else|for|while|do|return|break|continue|discard|const|uniform|varying|attribute|in|out|inout|struct|precision|highp|mediump|lowp|true|false)\b)";
constexpr std::string_view kTypesAndBuiltins =
    R"(\b(void|float|int|uint|bool|vec2|vec3|vec4|ivec2|ivec3|ivec4|bvec2|bvec3|bvec4|mat2|mat3|mat4|sampler2D|samplerCube|sin|cos|tan|asin|acos|atan|pow|exp|log|exp2|log2|sqrt|inversesqrt|abs|sign|floor|ceil|fract|mod|min|max|clamp|mix|step|smoothstep|length|distance|dot|cross|normalize|reflect|refract|texture|texture2D|textureCube|mainImage|main)\b)";
constexpr std::string_view kNumber = R"(\b\d+\.?\d*\b)";
constexpr std::string_view kPreprocessor = R"(^\s*#.*$)";
constexpr std::string_view kLineComment = R"(//[^\n]*)";
constexpr std::string_view kBlockComment = R"(/\*.*?\*/)";

}  // namespace

const GlslHighlightRules& GlslHighlightRules::shared()
{
    // A function-local static, so the language guarantees it is constructed once, on the first
    // call.
    static const GlslHighlightRules rules;
    return rules;
}

GlslHighlightRules::GlslHighlightRules()
{
    const auto add = [this](std::string_view pattern, HighlightRole role, uint32_t flags = 0) {
        m_rules.push_back({std::make_unique<Rx>(pattern, flags), role});
    };
    add(kKeywords, HighlightRole::keyword);
    add(kTypesAndBuiltins, HighlightRole::typeOrBuiltin);
    add(kNumber, HighlightRole::number);
    // Multiline mode lets ^ and $ match at line boundaries, not only at the ends of the input.
    add(kPreprocessor, HighlightRole::preprocessor, UREGEX_MULTILINE);
    add(kLineComment, HighlightRole::comment);
    add(kBlockComment, HighlightRole::comment);
}

GlslHighlightRules::~GlslHighlightRules() = default;

std::vector<HighlightSpan> GlslHighlightRules::spans(std::u16string_view line) const
{
    std::vector<HighlightSpan> found;
    // A read-only alias of the caller's units: no copy per coloured line.
    const icu::UnicodeString text(false, line.data(), static_cast<int32_t>(line.size()));
    for (const Rule& rule : m_rules) {
        try {
            // Match offsets are UTF-16 indices into the aliased text, so they index the caller's
            // line directly.
            for (const Rx::Match& match : rule.pattern->findAll(text))
                found.push_back({match.start(), match.end() - match.start(), rule.role});
        } catch (const RxError& error) {
            // A single flag for the whole process: only the first failure on any line is logged.
            static std::atomic<bool> warned{false};
            if (!warned.exchange(true))
                editorLog->warn("A line could not be coloured completely: {}", error.what());
            // This also skips the remaining rules, keeping the spans already found.
            break;
        }
    }
    return found;
}

}  // namespace kel::shaders
