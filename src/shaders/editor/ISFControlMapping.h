#pragma once

#include "shaders/isf/ISFDocument.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kel::shaders {

// How the controls of ISF inputs show and write values, without widgets: the
// value texts, the sliders' 10,001 positions, the choice entries. Pure
// functions, any thread.

// A slider covers its lane's range in this many steps (positions 0 to 10000).
inline constexpr int kSliderSteps = 10000;

// At most three fraction digits, no trailing zeros or point, "." as decimal
// point and no grouping whatever the locale; "-0" reads "0".
std::string componentValueText(double value);

// round((clamp(value) - min) / (max - min) × 10000); 0 when the range is
// empty or the value is not a number.
int sliderPosition(double value, double min, double max);
// min + position / 10000 × (max − min); exactly max at the last position.
double sliderValue(int position, double min, double max);

// The title alone when it is the input's label (a float's only row), else
// "label title" ("Tint Green").
std::string sliderAccessibleName(std::string_view label, std::string_view title);

// One title per option in order: the option's label when it has one, else the
// option's number in decimal. Extra labels are ignored.
std::vector<std::string> optionTitles(const ISFDocument::Input& input);
// The entry holding `x`, or -1 when `x` is no option.
int optionIndex(const ISFDocument::Input& input, double x);

// `value` with lane `lane` (0 to 3) replaced by `x`, the other lanes kept.
InputValue withLane(InputValue value, int lane, double x);

// A lane as a whole number, halves away from zero; 0 for a value that is not
// a number, the nearest bound beyond the 64-bit range.
std::int64_t roundedInteger(double value);

}  // namespace kel::shaders
