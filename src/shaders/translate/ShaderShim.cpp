/*
 * Public entry points of the translation. translate decodes UTF-8, splits off an ISF header if
 * there is one, blanks comments, chooses main or mainImage mode from the text, runs the shared
 * front end once, and then formats that result separately for Metal and for GLSL. The remaining
 * functions each expose one step on UTF-8 text. Every entry point goes through guarded, so a
 * regular-expression failure reaches callers as ISFDocument::Failure.
 */
#include "shaders/translate/ShaderShim.h"

#include "shaders/isf/IsfParse.h"
#include "shaders/text/Rx.h"
#include "shaders/translate/GlslProgramAssembler.h"
#include "shaders/translate/MetalProgramAssembler.h"
#include "shaders/translate/ShimText.h"

namespace kel::shaders::ShaderShim {

namespace {

using icu::UnicodeString;
using shim::Backend;

const char* const kNoForm = "Shader needs mainImage(...) or main() writing a vec4 fragment output.";
const char* const kProcessingFailure = "Shader text could not be processed.";

const char16_t* const kIsfDefineBlock =
    u"#define TIME u_time\n"
    u"#define TIMEDELTA kel_delta\n"
    u"#define FRAMEINDEX kel_frame\n"
    u"#define DATE kel_date\n"
    u"#define RENDERSIZE u_sprite_size\n"
    u"#define PASSINDEX 0\n"
    u"#define isf_FragNormCoord v_tex_coord\n"
    u"#line 1 \"shader\"\n";

const Rx& mainDeclaration()
{
    static const Rx rx(R"(\bvoid\s+main\s*\()");
    return rx;
}

// Runs a step, turning a regular-expression engine failure into the
// operator's message.
template <typename Step>
auto guarded(Step step)
{
    // Only RxError is converted. Other exceptions, including ISFDocument::Failure thrown by
    // translateText, pass through unchanged.
    try {
        return step();
    } catch (const RxError&) {
        throw ISFDocument::Failure(kProcessingFailure);
    }
}

// Bindings are applied before the ISF defines are inserted and before preprocessing. In main mode,
// main is renamed last so that kel_fragment can call z.kel_main().
std::string metalCode(const shim::FrontEndCode& front, TranslationMode mode, bool isf)
{
    UnicodeString code = shim::formatMetal(front, mode == TranslationMode::main);
    if (isf) {
        code.insert(0, kIsfDefineBlock);
    }
    code = shim::preprocess(code, Backend::metal);
    if (mode == TranslationMode::main) {
        code = mainDeclaration().replaceAll(code, u"void kel_main(");
    }
    return toUtf8(code);
}

GlslUserCode glslCode(const shim::FrontEndCode& front, TranslationMode mode, bool isf)
{
    static const Rx fragColor(R"(\bgl_FragColor\b)");
    static const Rx fragCoord(R"(\bgl_FragCoord\b)");
    shim::GlslCode parts = shim::formatGlsl(front);
    // The GLSL side uses the Backend::glsl variant of preprocessing and keeps error lines and
    // sampler aliases separate for its assembler, rather than putting them in front of the code.
    UnicodeString code = shim::preprocess(parts.code, Backend::glsl);
    // mainImage mode keeps the user's main, but GLSL's entry point is the
    // host's; gl_ names are reserved in GLSL 4.50 core.
    code = mainDeclaration().replaceAll(
        code, mode == TranslationMode::main ? u"void kel_main(" : u"void kel_user_main(");
    code = fragColor.replaceAll(code, u"kel_FragColor");
    code = fragCoord.replaceAll(code, u"kel_FragCoord");

    GlslUserCode user;
    user.errorLines = toUtf8(parts.errorLines);
    user.code = toUtf8(code);
    for (const UnicodeString& alias : parts.samplerAliases) {
        user.samplerAliases.push_back(toUtf8(alias));
    }
    user.isf = isf;
    return user;
}

Program translateText(std::string_view text)
{
    const UnicodeString source = fromUtf8(text);
    UnicodeString body;
    std::optional<ISFDocument> document = isf::parse(source, &body);
    // Without a header, the whole text is the code.
    const UnicodeString code = shim::blankComments(document ? body : source);

    TranslationMode mode;
    shim::FrontEndCode front;
    Program program;
    // An ISF document never takes mainImage mode; it must match the main form or fail. A plain
    // text with both mainImage and a main using gl_FragColor takes mainImage.
    if (!document && shim::hasMainImage(code)) {
        mode = TranslationMode::mainImage;
        front = shim::analyseUniforms(code, mode);
    } else if (shim::usesMainWithFragColor(code) || shim::usesMainWithFragmentOutput(code)) {
        mode = TranslationMode::main;
        front = shim::analyseMain(code);
        if (document) {
            // Inputs are moved out of the document, so program.inputs stays empty for plain GLSL,
            // and both assemblers then emit no input members.
            program.inputs = std::move(document->inputs);
        }
    } else {
        throw ISFDocument::Failure(kNoForm);
    }

    const bool isf = document.has_value();
    program.source = MetalProgramAssembler::assemble(mode, metalCode(front, mode, isf), program.inputs);
    program.glsl = GlslProgramAssembler::assemble(mode, glslCode(front, mode, isf), program.inputs);
    return program;
}

}  // namespace

Program translate(std::string_view text)
{
    // The lambda captures text by reference; that is fine because guarded runs it before
    // returning.
    return guarded([&] { return translateText(text); });
}

std::string blankComments(std::string_view text)
{
    return guarded([&] { return toUtf8(shim::blankComments(fromUtf8(text))); });
}

bool usesMainWithFragColor(std::string_view text)
{
    return guarded([&] { return shim::usesMainWithFragColor(shim::blankComments(fromUtf8(text))); });
}

bool usesMainWithFragmentOutput(std::string_view text)
{
    return guarded([&] { return shim::usesMainWithFragmentOutput(shim::blankComments(fromUtf8(text))); });
}

std::string rewriteFragmentOutputs(std::string_view text)
{
    return guarded([&] {
        // Uniform bindings are applied here as well as the output rewrite, and arrays are
        // rewritten as in main mode.
        return toUtf8(shim::formatMetal(shim::analyseMain(shim::blankComments(fromUtf8(text))), true));
    });
}

std::string bindUniforms(std::string_view text, bool mainImageMode)
{
    return guarded([&] {
        const TranslationMode mode = mainImageMode ? TranslationMode::mainImage : TranslationMode::main;
        // Unlike the other steps, this one does not blank comments first.
        return toUtf8(shim::formatMetal(shim::analyseUniforms(fromUtf8(text), mode), false));
    });
}

std::string preprocess(std::string_view text)
{
    // Runs the Metal variant of preprocessing.
    return guarded([&] { return toUtf8(shim::preprocess(fromUtf8(text), Backend::metal)); });
}

std::string rewriteSwizzles(std::string_view text)
{
    return guarded([&] { return toUtf8(shim::rewriteSwizzles(fromUtf8(text))); });
}

std::string rewriteStructConstructors(std::string_view text)
{
    return guarded([&] { return toUtf8(shim::rewriteStructConstructors(fromUtf8(text))); });
}

std::string rewriteArrayConstructors(std::string_view text)
{
    return guarded([&] { return toUtf8(shim::rewriteArrayConstructors(fromUtf8(text))); });
}

}  // namespace kel::shaders::ShaderShim
