// Form detection, comment blanking, the fragment-output rewrite and the
// binding of uniforms to host values: the part of the translation that both
// back ends share.

#include "shaders/text/Rx.h"
#include "shaders/translate/ShimText.h"

#include <unicode/locid.h>

#include <algorithm>
#include <array>

namespace kel::shaders::shim {

namespace {

using Outcome = UniformBinding::Outcome;

const Rx& mainPattern()
{
    static const Rx rx(R"(\bvoid\s+main\s*\()");
    return rx;
}

// Group 1 is the output name. "layout(location = 0) out highp vec4 fragColor;" gives "fragColor".
// Only vec4 outputs are matched, and a layout clause containing ")" inside its parentheses is not.
const Rx& outputPattern()
{
    static const Rx rx(
        R"((?:layout\s*\([^)]*\)\s*)?\bout\s+(?:lowp\s+|mediump\s+|highp\s+)?vec4\s+(\w+)\s*;)");
    return rx;
}

// A host member that the user may also declare as a uniform, with the type the declaration must
// have.
struct HostRow {
    const char16_t* name;
    const char16_t* type;
};

// The main-mode names checked by exact, case-sensitive match before the alias lists.
constexpr std::array<HostRow, 4> kMainHost{{
    {u"u_time", u"float"},
    {u"uTime", u"float"},
    {u"u_sprite_size", u"vec2"},
    {u"u_texture", u"sampler2D"},
}};

// The mainImage-mode counterpart; declaring a name from this table with the listed type just drops
// the declaration.
constexpr std::array<HostRow, 14> kMainImageHost{{
    {u"iTime", u"float"},
    {u"iTimeDelta", u"float"},
    {u"iFrame", u"int"},
    {u"iResolution", u"vec3"},
    {u"iMouse", u"vec4"},
    {u"iDate", u"vec4"},
    {u"iFrameRate", u"float"},
    {u"iSampleRate", u"float"},
    {u"iChannel0", u"sampler2D"},
    {u"iChannel1", u"sampler2D"},
    {u"iChannel2", u"sampler2D"},
    {u"iChannel3", u"sampler2D"},
    {u"iChannelTime", u"float"},
    {u"iChannelResolution", u"vec3"},
}};

// The alias groups, by lower-cased name. Each group takes one name beyond
// the usual ones: "iglobaltime", "uresolution", "mouse".
constexpr std::array<const char16_t*, 4> kTimeAliases{u"u_time", u"time", u"itime", u"iglobaltime"};
constexpr std::array<const char16_t*, 6> kResolutionAliases{
    u"u_sprite_size", u"u_res", u"u_resolution", u"resolution", u"iresolution", u"uresolution"};
constexpr std::array<const char16_t*, 2> kMouseAliases{u"u_mouse", u"mouse"};

// The comparison is exact, so callers pass lower-cased names and every list entry must be lower
// case.
template <std::size_t N>
bool contains(const std::array<const char16_t*, N>& names, const UnicodeString& name)
{
    for (const char16_t* candidate : names) {
        if (name == UnicodeString(candidate)) {
            return true;
        }
    }
    return false;
}

// Decides what the host binds to one declared uniform.
void decide(UniformBinding& binding, TranslationMode mode)
{
    const bool mainImage = mode == TranslationMode::mainImage;
    const auto rows = mainImage ? std::vector<HostRow>(kMainImageHost.begin(), kMainImageHost.end())
                                : std::vector<HostRow>(kMainHost.begin(), kMainHost.end());
    for (const HostRow& row : rows) {
        if (binding.name == UnicodeString(row.name)) {
            // An exact host name with the matching type is removed, because the host member
            // already exists. With any other type it is unsupported; for example, "uniform vec2
            // iTime;" in mainImage mode.
            binding.outcome = binding.type == UnicodeString(row.type) ? Outcome::dropped : Outcome::unsupported;
            return;
        }
    }

    UnicodeString lower(binding.name);
    // The root locale makes lower-casing independent of the user's locale, so "iGlobalTime"
    // matches "iglobaltime".
    lower.toLower(icu::Locale::getRoot());
    const UnicodeString& type = binding.type;
    const auto bind = [&binding](const UnicodeString& initialiser) {
        binding.outcome = Outcome::initialised;
        binding.initialiser = initialiser;
    };
    // Unsupported is the default, and bind overrides it only when the type fits: "uniform float
    // resolution;" stays unsupported.
    binding.outcome = Outcome::unsupported;
    if (contains(kTimeAliases, lower)) {
        if (type == u"float") {
            bind(mainImage ? u"iTime" : u"u_time");
        }
    } else if (contains(kResolutionAliases, lower)) {
        const UnicodeString vec2 = mainImage ? u"iResolution.xy" : u"u_sprite_size";
        if (type == u"vec2") {
            bind(vec2);
        } else if (type == u"vec3") {
            // For example, "uniform vec3 u_resolution;" in main mode becomes "vec3 u_resolution =
            // vec3(u_sprite_size, 1.0);".
            bind(UnicodeString(u"vec3(") + vec2 + u", 1.0)");
        }
    } else if (contains(kMouseAliases, lower)) {
        if (type == u"vec2") {
            // Both modes bind the mouse to a constant zero vector rather than to a host value.
            bind(u"vec2(0.0)");
        }
    } else if (lower == u"u_texture") {
        // The main host's texture member: only mainImage mode has something
        // to bind it to.
        if (mainImage && type == u"sampler2D") {
            bind(u"iChannel0");
        }
    }
}

std::vector<UniformBinding> findBindings(const UnicodeString& text, TranslationMode mode)
{
    static const Rx uniformPattern(
        R"(\buniform\s+(?:lowp\s+|mediump\s+|highp\s+)?(\w+)\s+(\w+)\s*(?:\[[^\]]*\])?\s*;)");
    std::vector<UniformBinding> bindings;
    for (const Rx::Match& match : uniformPattern.findAll(text)) {
        UniformBinding binding;
        // These offsets refer to the text being scanned. applyBindings relies on them being in
        // ascending order and on being applied to that same text.
        binding.start = match.start();
        binding.end = match.end();
        binding.type = match.group(text, 1);
        binding.name = match.group(text, 2);
        decide(binding, mode);
        bindings.push_back(std::move(binding));
    }
    return bindings;
}

// Keeps each removed declaration's line feeds so the following lines keep their line numbers.
UnicodeString lineFeedsOf(const UnicodeString& text, int32_t start, int32_t end)
{
    UnicodeString feeds;
    for (int32_t i = start; i < end; ++i) {
        if (text.charAt(i) == u'\n') {
            feeds.append(u'\n');
        }
    }
    return feeds;
}

UnicodeString unsupportedLine(const UniformBinding& binding)
{
    return UnicodeString(u"#error unsupported uniform ") + binding.name + u" - no host binding is available\n";
}

// Replaces the declarations, last to first, as `format` says; returns the
// error lines in declaration order.
template <typename Format>
UnicodeString applyBindings(UnicodeString& text, const std::vector<UniformBinding>& bindings, Format format)
{
    UnicodeString errors;
    // Walking backwards keeps earlier offsets valid when replacements change the text length.
    // Inserting each error at the front restores declaration order.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
        const UnicodeString feeds = lineFeedsOf(text, it->start, it->end);
        // A declaration spanning two lines that formats to nothing becomes "\n".
        text.replace(it->start, it->end - it->start, format(*it) + feeds);
        if (it->outcome == Outcome::unsupported) {
            errors.insert(0, unsupportedLine(*it));
        }
    }
    return errors;
}

UnicodeString declaration(const UniformBinding& binding)
{
    // Dropped and unsupported declarations vanish; an initialised one becomes, for example, "vec2
    // mouse = vec2(0.0);".
    if (binding.outcome != Outcome::initialised) {
        return {};
    }
    return binding.type + u" " + binding.name + u" = " + binding.initialiser + u";";
}

}  // namespace

UnicodeString blankComments(const UnicodeString& text)
{
    // (?s) lets a block comment span lines. Matches are blanked from last to first.
    static const Rx comment(R"((?s)/\*.*?\*/|//[^\n]*)");
    UnicodeString result(text);
    const auto matches = comment.findAll(text);
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        blankRange(result, it->start(), it->end());
    }
    return result;
}

bool hasMainImage(const UnicodeString& blanked)
{
    static const Rx mainImage(R"(\bvoid\s+mainImage\s*\()");
    return mainImage.search(blanked).has_value();
}

bool usesMainWithFragColor(const UnicodeString& blanked)
{
    static const Rx fragColor(R"(\bgl_FragColor\b)");
    // The two patterns are searched separately, so gl_FragColor may appear anywhere in the text,
    // not only inside main.
    return mainPattern().search(blanked) && fragColor.search(blanked);
}

bool usesMainWithFragmentOutput(const UnicodeString& blanked)
{
    // The other forms are excluded first, so this answers true only for a main that has an out
    // vec4 and no gl_FragColor.
    if (hasMainImage(blanked) || usesMainWithFragColor(blanked) || !mainPattern().search(blanked)) {
        return false;
    }
    return outputPattern().search(blanked).has_value();
}

FrontEndCode analyseMain(const UnicodeString& blanked)
{
    static const Rx layoutWord(R"(\blayout\b)");
    static const Rx locationZero(R"(layout\s*\(\s*location\s*=\s*0\s*\))");
    FrontEndCode front;
    front.text = blanked;
    const auto outputs = outputPattern().findAll(front.text);
    // Both error returns leave bindings empty and the text as it is, so formatMetal and formatGlsl
    // report only the error.
    if (outputs.size() > 1) {
        front.outputError = u"#error multiple fragment outputs are not supported\n";
        return front;
    }
    if (outputs.size() == 1) {
        const Rx::Match& output = outputs.front();
        const UnicodeString decl = front.text.tempSubStringBetween(output.start(), output.end());
        // A declaration without a layout is accepted; "layout(location = 1) out vec4 c;" is
        // rejected.
        if (layoutWord.search(decl) && !locationZero.search(decl)) {
            front.outputError = u"#error only fragment output location 0 is supported\n";
            return front;
        }
        const UnicodeString name = output.group(front.text, 1);
        // The output declaration is blanked and every whole-word use is renamed, so "c =
        // vec4(1.0);" becomes "gl_FragColor = vec4(1.0);", the member kel_fragment returns.
        // escapeLiteral keeps the name from being read as a pattern.
        blankRange(front.text, output.start(), output.end());
        const Rx word(toUtf8(UnicodeString(u"\\b") + Rx::escapeLiteral(name) + u"\\b"));
        front.text = word.replaceAll(front.text, u"gl_FragColor");
    }
    front.bindings = findBindings(front.text, TranslationMode::main);
    return front;
}

// No output handling here, so outputError stays empty.
FrontEndCode analyseUniforms(const UnicodeString& text, TranslationMode mode)
{
    FrontEndCode front;
    front.text = text;
    front.bindings = findBindings(front.text, mode);
    return front;
}

UnicodeString formatMetal(const FrontEndCode& front, bool rewriteArrays)
{
    if (!front.outputError.isEmpty()) {
        // With an output error, the text goes out unchanged after the error line.
        return front.outputError + front.text;
    }
    UnicodeString code(front.text);
    const UnicodeString errors = applyBindings(code, front.bindings, declaration);
    UnicodeString result = errors + code;
    if (rewriteArrays) {
        result = rewriteArrayConstructors(result);
    }
    return result;
}

GlslCode formatGlsl(const FrontEndCode& front)
{
    GlslCode glsl;
    glsl.code = front.text;
    if (!front.outputError.isEmpty()) {
        glsl.errorLines = front.outputError;
        return glsl;
    }
    glsl.errorLines = applyBindings(glsl.code, front.bindings, [&glsl](const UniformBinding& binding) {
        // Only mainImage mode's u_texture bound to iChannel0 reaches this branch. Its declaration
        // is removed, and the name is recorded for the GLSL assembler.
        if (binding.outcome == Outcome::initialised && binding.type == u"sampler2D") {
            glsl.samplerAliases.push_back(binding.name);
            return UnicodeString();
        }
        return declaration(binding);
    });
    // The reverse walk in applyBindings collected aliases last to first; reversing them restores
    // declaration order.
    std::reverse(glsl.samplerAliases.begin(), glsl.samplerAliases.end());
    return glsl;
}

}  // namespace kel::shaders::shim
