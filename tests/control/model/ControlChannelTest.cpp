/*
 * Pins the numeric and text encodings of the control enums: layer IDs 1 to 4, layer channels 1 to
 * 20, master channels 1 to 17 and fourteen blend-mode names. Each FromRaw function must accept
 * exactly its range and reject everything outside, including the int64 extremes. Each table's
 * position, raw value and case name must line up in order. Blend-mode parsing is checked to be an
 * exact match: changed case, padding and the empty string all fail.
 */
#include "control/model/LayerBlendMode.h"
#include "control/model/LayerChannel.h"
#include "control/model/LayerID.h"
#include "control/model/MasterChannel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kel::control {
namespace {

TEST(ControlChannelTest, FromRawAcceptsExactlyTheRanges)
{
    // Zero and one past the top are the boundary misses; 1 and 4 are the two ends that must map.
    EXPECT_EQ(layerIDFromRaw(0), std::nullopt);
    EXPECT_EQ(layerIDFromRaw(5), std::nullopt);
    EXPECT_EQ(layerIDFromRaw(-1), std::nullopt);
    EXPECT_EQ(layerIDFromRaw(4), LayerID::l4);
    EXPECT_EQ(layerIDFromRaw(1), LayerID::l1);

    EXPECT_EQ(layerChannelFromRaw(0), std::nullopt);
    EXPECT_EQ(layerChannelFromRaw(21), std::nullopt);
    EXPECT_EQ(layerChannelFromRaw(20), LayerChannel::rotate);
    EXPECT_EQ(layerChannelFromRaw(1), LayerChannel::intensity);

    EXPECT_EQ(masterChannelFromRaw(0), std::nullopt);
    EXPECT_EQ(masterChannelFromRaw(18), std::nullopt);
    EXPECT_EQ(masterChannelFromRaw(17), MasterChannel::keystoneBottomRightVertical);
    // The extremes must be rejected outright; narrowing them before the range check could land
    // them inside 1 to 17.
    EXPECT_EQ(masterChannelFromRaw(INT64_MIN), std::nullopt);
    EXPECT_EQ(masterChannelFromRaw(INT64_MAX), std::nullopt);
}

// The case order is the DMX layout order and the raw value the wire number,
// so the whole table is pinned here.
TEST(ControlChannelTest, CasesRawValuesAndNamesFollowTheLayoutOrder)
{
    // Written in layout order, so index i holds the name for raw value i + 1: "blendMode" at index
    // 5 is raw 6.
    const std::vector<std::string> layerNames{
        "intensity", "red",     "green",      "blue",     "librarySelect", "blendMode", "playback",
        "playbackMode", "hue",  "saturation", "contrast", "blur",          "scale",     "positionX",
        "positionY", "cropTop", "cropBottom", "cropLeft", "cropRight",     "rotate"};
    // ASSERT rather than EXPECT, since with a shorter name list the loop below would index past
    // its end.
    ASSERT_EQ(kLayerChannels.size(), layerNames.size());
    for (std::size_t i = 0; i < kLayerChannels.size(); ++i) {
        // Three checks per case: the forward raw value, the name, and the reverse lookup from the
        // same number.
        EXPECT_EQ(rawValue(kLayerChannels[i]), static_cast<int>(i + 1));
        EXPECT_EQ(caseName(kLayerChannels[i]), layerNames[i]);
        EXPECT_EQ(layerChannelFromRaw(static_cast<std::int64_t>(i + 1)), kLayerChannels[i]);
    }

    // The nine positional channels come first, then the keystone corners, all four horizontals
    // before the verticals, so keystoneBottomRightVertical is raw 17.
    const std::vector<std::string> masterNames{"intensity",
                                               "scale",
                                               "positionX",
                                               "positionY",
                                               "cropTop",
                                               "cropBottom",
                                               "cropLeft",
                                               "cropRight",
                                               "rotate",
                                               "keystoneTopLeftHorizontal",
                                               "keystoneTopRightHorizontal",
                                               "keystoneBottomLeftHorizontal",
                                               "keystoneBottomRightHorizontal",
                                               "keystoneTopLeftVertical",
                                               "keystoneTopRightVertical",
                                               "keystoneBottomLeftVertical",
                                               "keystoneBottomRightVertical"};
    ASSERT_EQ(kMasterChannels.size(), masterNames.size());
    for (std::size_t i = 0; i < kMasterChannels.size(); ++i) {
        EXPECT_EQ(rawValue(kMasterChannels[i]), static_cast<int>(i + 1));
        EXPECT_EQ(caseName(kMasterChannels[i]), masterNames[i]);
        EXPECT_EQ(masterChannelFromRaw(static_cast<std::int64_t>(i + 1)), kMasterChannels[i]);
    }

    // Layer IDs get no reverse round trip here; layerIDFromRaw is covered by the first test.
    const std::vector<std::string> layerIDNames{"l1", "l2", "l3", "l4"};
    for (std::size_t i = 0; i < kLayerIDs.size(); ++i) {
        EXPECT_EQ(rawValue(kLayerIDs[i]), static_cast<int>(i + 1));
        EXPECT_EQ(caseName(kLayerIDs[i]), layerIDNames[i]);
    }
}

TEST(ControlChannelTest, BlendModeRawTexts)
{
    // The raw texts are camelCase and listed in kLayerBlendModes order, so both directions are
    // checked at each index.
    const std::vector<std::string> texts{"normal",    "darken",     "multiply",   "colorBurn", "linearBurn",
                                         "lighten",   "screen",     "overlay",    "softLight", "hardLight",
                                         "vividLight", "difference", "exclusion", "subtract"};
    ASSERT_EQ(kLayerBlendModes.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(rawString(kLayerBlendModes[i]), texts[i]);
        EXPECT_EQ(layerBlendModeFromRawString(texts[i]), kLayerBlendModes[i]);
    }

    // Each refused text differs from a valid one only by case or surrounding space, or is empty;
    // the quotes in the message make stray spaces visible.
    for (const char* refused : {"SoftLight", "softLight ", " softLight", "softlight", "", "Normal"})
        EXPECT_EQ(layerBlendModeFromRawString(refused), std::nullopt) << '"' << refused << '"';
}

}  // namespace
}  // namespace kel::control
