/*
 * Pins the text and number each render-model enum maps to, and checks that parsing inverts the
 * mapping for every listed value while refusing anything else.
 */
#include "rendering/model/OutputScalingMode.h"
#include "rendering/model/RenderScaleTier.h"

#include <gtest/gtest.h>

#include <optional>

namespace kel::rendering {
namespace {

TEST(RenderModelEnumsTest, OutputScalingModeRawStrings)
{
    EXPECT_EQ(rawString(OutputScalingMode::fit), "fit");
    EXPECT_EQ(rawString(OutputScalingMode::fill), "fill");
    EXPECT_EQ(rawString(OutputScalingMode::stretch), "stretch");
    for (OutputScalingMode mode : kOutputScalingModes)
        EXPECT_EQ(outputScalingModeFromRawString(rawString(mode)), mode);
    // Parsing is exact: a different case, an empty string or a trailing space each give nullopt.
    for (const char* refused : {"Fill", "", "fit ", "STRETCH"})
        EXPECT_EQ(outputScalingModeFromRawString(refused), std::nullopt) << '"' << refused << '"';
}

TEST(RenderModelEnumsTest, ScaleTierRawValues)
{
    EXPECT_EQ(rawValue(RenderScaleTier::full), 1.0);
    EXPECT_EQ(rawValue(RenderScaleTier::medium), 0.75);
    EXPECT_EQ(rawValue(RenderScaleTier::low), 0.5);
    for (RenderScaleTier tier : kRenderScaleTiers)
        EXPECT_EQ(renderScaleTierFromRawValue(rawValue(tier)), tier);
    // Tier lookup compares exactly, so 0.7500001 is refused even though it is close to medium's
    // 0.75, just like values between or outside the tiers.
    for (double refused : {0.6, 0.0, 0.7500001, 2.0})
        EXPECT_EQ(renderScaleTierFromRawValue(refused), std::nullopt) << refused;
}

}  // namespace
}  // namespace kel::rendering
