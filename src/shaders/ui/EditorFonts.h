#pragma once

#include <QFont>

namespace kel::shaders {

// The headline style of the editor window ("Live Preview", "Shader
// Controls"): the application font at weight DemiBold.
QFont headlineFont();

// A font at `points` and normal weight whose glyphs all have the same
// advance: the system's fixed font when it is one, else the first installed
// family that is. The system's choice is measured, not trusted: the font
// configuration may mark a family with equal advances as proportional, or
// resolve the generic name to a proportional family.
QFont codeFont(int points);

}  // namespace kel::shaders
