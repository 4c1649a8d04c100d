#pragma once

// Internal to the shader core: the translation steps on UTF-16 text, so that
// one translation converts from and to UTF-8 only once. Positions are UTF-16
// offsets. Functions throw RxError when the regular-expression engine fails.

#include "shaders/translate/TranslationMode.h"

#include <unicode/unistr.h>

#include <vector>

namespace kel::shaders::shim {

using icu::UnicodeString;

enum class Backend { metal, glsl };

// The functions taking `blanked` expect text whose comments blankComments()
// has already blanked: a translation blanks once.
UnicodeString blankComments(const UnicodeString& text);
bool hasMainImage(const UnicodeString& blanked);
bool usesMainWithFragColor(const UnicodeString& blanked);
bool usesMainWithFragmentOutput(const UnicodeString& blanked);

// One uniform declaration and what the host binds to it.
struct UniformBinding {
    enum class Outcome { initialised, dropped, unsupported };

    int32_t start = 0;
    int32_t end = 0;
    UnicodeString type;
    UnicodeString name;
    Outcome outcome = Outcome::dropped;
    UnicodeString initialiser;
};

// What the front end makes of the code before either back end formats it:
// the text after the fragment-output rewrite, the uniform declarations found
// in it (in text order), or the one error line that stopped the rewrite.
struct FrontEndCode {
    UnicodeString text;
    std::vector<UniformBinding> bindings;
    UnicodeString outputError;  // "#error ...\n", or empty
};

// Main mode: the fragment-output rewrite, then the uniform search.
FrontEndCode analyseMain(const UnicodeString& blanked);
// The uniform search only (all of mainImage mode's front end).
FrontEndCode analyseUniforms(const UnicodeString& text, TranslationMode mode);

// The front end's result as Metal code: error lines, then the code with the
// uniform declarations replaced, then (when asked, as the output rewrite of
// main mode ends with it) the array constructors rewritten.
UnicodeString formatMetal(const FrontEndCode& front, bool rewriteArrays);

struct GlslCode {
    UnicodeString errorLines;
    UnicodeString code;
    // Names bound to the first channel; GLSL cannot initialise a sampler, so
    // each becomes "#define NAME iChannel0" in the prefix.
    std::vector<UnicodeString> samplerAliases;
};
GlslCode formatGlsl(const FrontEndCode& front);

UnicodeString preprocess(const UnicodeString& text, Backend backend);
UnicodeString rewriteSwizzles(const UnicodeString& text);
UnicodeString rewriteStructConstructors(const UnicodeString& text);
UnicodeString rewriteArrayConstructors(const UnicodeString& text);

}  // namespace kel::shaders::shim
