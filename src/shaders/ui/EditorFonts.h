#pragma once

#include <QFont>

namespace kel::shaders {

// The headline style of the editor window ("Live Preview", "Shader
// Controls"): the application font at weight DemiBold.
QFont headlineFont();

}  // namespace kel::shaders
