#pragma once

namespace kel::shaders {

// main: a main() writing gl_FragColor or one out vec4 (ISF generators too);
// mainImage: a mainImage(out vec4, in vec2) with the iTime/iChannel family.
enum class TranslationMode { main, mainImage };

}  // namespace kel::shaders
