/*
 * Checks how screen descriptions become the list of external displays. Each screen gets a 32-bit
 * identifier hashed with FNV-1a. Built-in panels and placeholders are dropped. The remaining
 * screens become descriptors labelled by model or name with their pixel size, sorted by label. It
 * also checks the picker row built from a descriptor.
 */
#include "platform/LogCapture.h"
#include "rendering/external/DisplayIdentifier.h"
#include "rendering/external/ExternalDisplayListing.h"
#include "rendering/model/ExternalDisplayPickerRow.h"

#include <gtest/gtest.h>

namespace kel::rendering {
namespace {

// Builds a description whose second and fourth fields are empty; the optional model is the third
// field, and when present it replaces the name in labels.
ScreenDescription screen(std::string name, int w, int h, double ratio = 1.0, std::string model = {})
{
    return {std::move(name), {}, std::move(model), {}, w, h, ratio};
}

TEST(DisplayIdentifier, MatchesTheFixedVectors)
{
    EXPECT_EQ(fnv1a32(""), 2166136261u);
    EXPECT_EQ(fnv1a32("a"), 3826002220u);
    // Pixel size is not hashed: these 1x1 screens share their identifiers with the 1280x720 and
    // 1920x1080 screens of the same name used later.
    EXPECT_EQ(displayIdentifier(screen("screen", 1, 1)), 1890211376u);
    EXPECT_EQ(displayIdentifier(screen("HDMI-1", 1, 1)), 3598925172u);
    EXPECT_EQ(displayIdentifier(screen("eDP-1", 1, 1)), 3748266209u);
    // With every other field equal, a different name still gives a different identifier.
    EXPECT_EQ(displayIdentifier({"HDMI-1", "Acme", "Projector X", "12345", 1, 1, 1}), 982873967u);
    EXPECT_EQ(displayIdentifier({"DP-2", "Acme", "Projector X", "12345", 1, 1, 1}), 4154134714u);
}

TEST(ExternalDisplayListing, ListsExternalScreensSortedByLabel)
{
    struct Case {
        const char* name;
        std::vector<ScreenDescription> screens;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        {"built-in only", {screen("eDP-1", 1920, 1080)}, {}},
        {"case-insensitive order", {screen("b", 1920, 1080, 1, "beta"), screen("a", 3840, 2160, 1, "Alpha")},
         {"Alpha (3840x2160)", "beta (1920x1080)"}},
        {"equal labels keep their order",
         {screen("HDMI-1", 800, 600, 1, "Same"), screen("HDMI-2", 800, 600, 1, "same")},
         {"Same (800x600)", "same (800x600)"}},
        {"pixel ratio 2", {screen("DP-1", 1920, 1080, 2.0)}, {"DP-1 (3840x2160)"}},
        {"rounded half away from zero", {screen("DP-1", 3, 5, 1.5)}, {"DP-1 (5x8)"}},
        {"LVDS and DSI built in", {screen("LVDS-1", 1, 1), screen("dsi-0", 1, 1), screen("HDMI-1", 2, 2)},
         {"HDMI-1 (2x2)"}},
        {"placeholder skipped", {screen("", 0, 0), screen("HDMI-1", 1280, 720)}, {"HDMI-1 (1280x720)"}},
    };
    // The label size is the pixel size times the ratio, rounded half away from zero, so 3x5 at
    // ratio 1.5 gives 4.5 and 7.5, shown as 5x8. Ordering ignores case and keeps equal labels in
    // input order.
    for (const Case& c : cases) {
        std::vector<std::string> labels;
        for (const auto& d : externalDisplayDescriptors(externalDisplaySnapshots(c.screens)))
            labels.push_back(d.displayLabel());
        EXPECT_EQ(labels, c.labels) << c.name;
    }
}

TEST(ExternalDisplayListing, SnapshotsCarryIdentifierAndBuiltInFlag)
{
    const auto snapshots = externalDisplaySnapshots({screen("eDP-1", 1920, 1080), screen("HDMI-1", 1280, 720)});
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0], (ExternalDisplaySnapshot{3748266209u, "eDP-1", true, 1920, 1080}));
    EXPECT_EQ(snapshots[1], (ExternalDisplaySnapshot{3598925172u, "HDMI-1", false, 1280, 720}));
}

TEST(ExternalDisplayListing, LeavesOutADuplicateIdentifierWithOneWarning)
{
    LogCapture log;
    const auto snapshots = externalDisplaySnapshots(
        {screen("HDMI-1", 1280, 720), screen("HDMI-1", 1920, 1080), screen("HDMI-2", 1920, 1080)});
    // Both HDMI-1 screens hash alike because size is not hashed; the first one, 1280 wide, is kept
    // and a single warning is logged.
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].pixelWidth, 1280);
    EXPECT_EQ(snapshots[1].name, "HDMI-2");
    const auto warnings = log.linesOf("ExternalOutput");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, spdlog::level::warn);
}

TEST(ExternalDisplayPickerRow, LabelsWithTheDisplayLabelAndTagsTheID)
{
    const ExternalDisplayDescriptor display{7, "R&D <Projector>", 1920, 1080};
    // The display label passes into the row text unchanged, with no escaping.
    EXPECT_EQ(externalDisplayPickerRow(display), (ExternalDisplayPickerRow{"R&D <Projector> (1920x1080)", 7u}));
}

}  // namespace
}  // namespace kel::rendering
