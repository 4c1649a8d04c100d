/*
 * Checks the NDI and OMT configuration models against a recording editing seam and two discovery
 * objects seeded with known sources. It covers the source and receiver a slot starts with, how
 * selecting swaps receivers, and what Save assigns. It also checks that receivers a model lets go
 * of pass through the seam's release queue instead of being destroyed in place. The fixture builds
 * a fresh seam and both discoveries for each test. Each test then builds models on a slot number
 * and reads back the seam's recorded assets, live receivers, releases and assignments. The last
 * test runs the central-state seam with no state behind it.
 */
#include "streams/config/AppStateSourceSlotEditing.h"
#include "streams/config/NDIConfigurationModel.h"
#include "streams/config/OMTConfigurationModel.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"
#include "support/streams/RecordingSourceSlotEditing.h"

#include "platform/DeferredRelease.h"
#include "platform/PixelBuffer.h"

#include <gtest/gtest.h>

namespace kel::streams {
namespace {

using rendering::MediaAsset;
using test::RecordingSourceSlotEditing;

// A 4×4 BGRA frame that is published as a shared immutable buffer; the tests compare it only by
// pointer, so its pixels are never read.
std::shared_ptr<const PixelBuffer> someFrame()
{
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, 4, 4);
    // The test assumes make succeeds and takes the buffer out of its result before publishing.
    return std::move(buffer).value().publish();
}

// Reduces a model's receiver to a bare address, so it can be compared with the object the seam
// keeps under the same key.
const void* identity(const std::shared_ptr<rendering::ReceiverFrameSource>& receiver)
{
    return receiver.get();
}

class ConfigurationModelTest : public ::testing::Test {
protected:
    ConfigurationModelTest()
    {
        // Cam 2 is listed with no URL, so a saved assignment for it must carry nullopt; the OMT
        // source is listed by its address with the name Stage.
        ndiDiscovery->sources().set({{"Cam 1", "10.0.0.1:5961"}, {"Cam 2", std::nullopt}});
        omtDiscovery->sources().set({{"10.0.0.5:6400 (Stage)", "Stage"}});
    }

    RecordingSourceSlotEditing editing;
    std::shared_ptr<NDISourceDiscovery> ndiDiscovery =
        std::make_shared<NDISourceDiscovery>(NDIRuntimeStatus::available());
    std::shared_ptr<OMTSourceDiscovery> omtDiscovery =
        std::make_shared<OMTSourceDiscovery>(OMTRuntimeStatus::available());
};

TEST_F(ConfigurationModelTest, PreselectsOnlyTheSlotsOwnKindOfSource)
{
    // Slots 1 to 7 cover every asset kind, including unlisted NDI and OMT names (Gone, host
    // (Away)); slot 8 has no asset at all.
    editing.assets = {
        {1, MediaAsset::ndi("Cam 1")},       {2, MediaAsset::ndi("Gone")},
        {3, MediaAsset::image("/a.png")},    {4, MediaAsset::video("/a.mov")},
        {5, MediaAsset::shader("/a.fs")},    {6, MediaAsset::omt("10.0.0.5:6400 (Stage)")},
        {7, MediaAsset::omt("host (Away)")},
        // The central state ignores these; a seam that does not must still
        // leave the window empty.
        {0, MediaAsset::ndi("Zero")},        {256, MediaAsset::omt("high")},
    };
    struct Case {
        int slot;
        std::optional<std::string> ndi;
        std::optional<std::string> omt;
    } cases[] = {
        {1, "Cam 1", std::nullopt}, {2, "Gone", std::nullopt},
        {3, std::nullopt, std::nullopt}, {4, std::nullopt, std::nullopt},
        {5, std::nullopt, std::nullopt}, {6, std::nullopt, "10.0.0.5:6400 (Stage)"},
        {7, std::nullopt, "host (Away)"}, {8, std::nullopt, std::nullopt},
        {0, std::nullopt, std::nullopt}, {256, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        NDIConfigurationModel ndi(c.slot, editing, ndiDiscovery);
        OMTConfigurationModel omt(c.slot, editing, omtDiscovery);
        EXPECT_EQ(ndi.selectedSourceName().get(), c.ndi) << "slot " << c.slot;
        // A preselected name gets a receiver even when discovery does not list it, as slots 2 and
        // 7 show.
        EXPECT_EQ(ndi.receiver().get() != nullptr, c.ndi.has_value()) << "slot " << c.slot;
        EXPECT_EQ(omt.selectedAddress().get(), c.omt) << "slot " << c.slot;
        EXPECT_EQ(omt.receiver().get() != nullptr, c.omt.has_value()) << "slot " << c.slot;
        if (c.ndi) {
            // The recording seam keys its live receivers by kind prefix and name, so the model
            // must hold that exact object.
            EXPECT_EQ(identity(ndi.receiver().get()), editing.live("ndi:" + *c.ndi).get());
        }
        if (c.omt) {
            EXPECT_EQ(identity(omt.receiver().get()), editing.live("omt:" + *c.omt).get());
        }
    }
}

// Selecting asks the seam for a new receiver and hands the previous one to the seam's release.
// nullopt clears both the choice and the receiver. A refused name stays chosen but has no
// receiver.
TEST_F(ConfigurationModelTest, SelectingSwitchesTheReceiverAndHandsTheOldOneOver)
{
    NDIConfigurationModel model(12, editing, ndiDiscovery);
    model.selectSource("Cam 1");
    const auto first = model.receiver().get();
    ASSERT_NE(first, nullptr);

    model.selectSource("Cam 2");
    EXPECT_EQ(model.selectedSourceName().get(), "Cam 2");
    ASSERT_NE(model.receiver().get(), nullptr);
    EXPECT_EQ(identity(model.receiver().get()), editing.live("ndi:Cam 2").get());
    EXPECT_TRUE(editing.wasReleased(first.get()));

    const auto second = model.receiver().get();
    model.selectSource(std::nullopt);
    EXPECT_FALSE(model.selectedSourceName().get().has_value());
    EXPECT_EQ(model.receiver().get(), nullptr);
    EXPECT_TRUE(editing.wasReleased(second.get()));

    // Names in refused make the recording seam hand back no receiver.
    editing.refused.insert("Cam 1");
    model.selectSource("Cam 1");
    EXPECT_EQ(model.selectedSourceName().get(), "Cam 1");
    EXPECT_EQ(model.receiver().get(), nullptr);
}

TEST_F(ConfigurationModelTest, ReleasedReceiversAreNotDroppedOnTheCallingThread)
{
    // Only the release queue may drop the last reference: once the model and
    // the test let go, the seam's copy must be what keeps the receiver alive.
    auto model = std::make_unique<OMTConfigurationModel>(12, editing, omtDiscovery);
    // Selecting B hands A to the release queue; A must still be live afterwards, because the
    // seam's queued reference keeps it alive.
    model->selectAddress("host (A)");
    model->selectAddress("host (B)");
    EXPECT_NE(editing.live("omt:host (A)"), nullptr);
    // Destroying the model hands B over the same way, so B stays live after the model is gone.
    model.reset();
    EXPECT_NE(editing.live("omt:host (B)"), nullptr);
    // Dropping the queued references removes the last owners, so both live lookups go null.
    editing.dropReleased();
    EXPECT_EQ(editing.live("omt:host (A)"), nullptr);
    EXPECT_EQ(editing.live("omt:host (B)"), nullptr);
    const auto calls = editing.log->calls();
    // A's destructor is logged exactly once, so it was destroyed only by the queue and never a
    // second time.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "~receiver(host (A))"), 1);
}

TEST_F(ConfigurationModelTest, NdiSaveAssignsTheChoiceWithTheNewestFrame)
{
    const auto frame = someFrame();
    editing.frames["Cam 1"] = frame;
    NDIConfigurationModel model(12, editing, ndiDiscovery);

    // Save with no choice, and Save with an empty name, both assign nothing.
    model.saveSource();
    model.selectSource(std::string());
    model.saveSource();
    EXPECT_TRUE(editing.assignments.empty()) << "nothing or an empty name chosen";

    model.selectSource("Cam 1");
    model.saveSource();
    model.selectSource("Cam 2");
    model.saveSource();
    model.selectSource("Offline");
    model.saveSource();
    editing.refused.insert("Refused");
    model.selectSource("Refused");
    model.saveSource();

    // Four assignments, because Cam 1, Cam 2, Offline and Refused each save once; offline and
    // refused names still save.
    ASSERT_EQ(editing.assignments.size(), 4u);
    // The URL comes from discovery's listing; the frame is the buffer the seam reports for Cam 1's
    // receiver.
    EXPECT_EQ(editing.assignments[0].ndi, (NDISourceDescriptor{"Cam 1", "10.0.0.1:5961"}));
    EXPECT_EQ(editing.assignments[0].frame, frame) << "the very buffer the receiver holds";
    EXPECT_EQ(editing.assignments[0].slot, 12);
    EXPECT_EQ(editing.assignments[1].ndi, (NDISourceDescriptor{"Cam 2", std::nullopt}));
    EXPECT_EQ(editing.assignments[1].frame, nullptr) << "a receiver without a frame yet";
    // A name discovery does not list saves with no URL.
    EXPECT_EQ(editing.assignments[2].ndi, (NDISourceDescriptor{"Offline", std::nullopt}));
    EXPECT_EQ(editing.assignments[3].ndi, (NDISourceDescriptor{"Refused", std::nullopt}));
    EXPECT_EQ(editing.assignments[3].frame, nullptr) << "no receiver";
    EXPECT_EQ(model.selectedSourceName().get(), "Refused") << "the choice stays after Save";
}

TEST_F(ConfigurationModelTest, OmtSaveUsesTheListedNameOrOneMadeFromTheAddress)
{
    const auto frame = someFrame();
    editing.frames["10.0.0.5:6400 (Stage)"] = frame;
    // Slot 13 has no asset here, so the model starts with nothing chosen; an empty address then
    // saves nothing.
    OMTConfigurationModel model(13, editing, omtDiscovery);
    model.selectAddress("");
    model.saveSource();
    EXPECT_TRUE(editing.assignments.empty());

    model.selectAddress("10.0.0.5:6400 (Stage)");
    model.saveSource();
    model.selectAddress("host (Cam)");
    model.saveSource();
    ASSERT_EQ(editing.assignments.size(), 2u);
    EXPECT_EQ(editing.assignments[0].omt, (OMTSourceDescriptor{"10.0.0.5:6400 (Stage)", "Stage"}));
    EXPECT_EQ(editing.assignments[0].frame, frame);
    // An unlisted address gets its name from the text in its parentheses: host (Cam) saves as Cam.
    EXPECT_EQ(editing.assignments[1].omt, (OMTSourceDescriptor{"host (Cam)", "Cam"}));
    EXPECT_EQ(editing.assignments[1].slot, 13);
}

// A model that preselects Cam 1 from slot 12 holds its receiver without releasing it. Leaving the
// scope must hand that receiver to the seam.
TEST_F(ConfigurationModelTest, DestructionHandsTheReceiverOver)
{
    editing.assets = {{12, MediaAsset::ndi("Cam 1")}};
    const void* held = nullptr;
    {
        NDIConfigurationModel model(12, editing, ndiDiscovery);
        held = model.receiver().get().get();
        ASSERT_NE(held, nullptr);
        EXPECT_FALSE(editing.wasReleased(held));
    }
    EXPECT_TRUE(editing.wasReleased(held));
}

// Windows may outlive the central state at quit; the seam then reads nothing,
// changes nothing and drops what it is handed where it is.
TEST(AppStateSourceSlotEditingTest, WithTheCentralStateGoneNothingHappens)
{
    auto release = std::make_shared<DeferredRelease>();
    // The empty first argument gives the seam no central state, so each read below comes back
    // empty.
    AppStateSourceSlotEditing editing({}, release);
    EXPECT_FALSE(editing.assetInSlot(1).has_value());
    EXPECT_EQ(editing.ndiReceiver("Cam"), nullptr);
    EXPECT_EQ(editing.omtReceiver("host (Cam)"), nullptr);
    // Assigning with no central state must change nothing and must not fail.
    editing.assignNDISource({"Cam", std::nullopt}, nullptr, 1);
    editing.assignOMTSource({"host (Cam)", "Cam"}, nullptr, 1);

    // Dropping the test's reference leaves the seam with no release queue to hand to.
    release.reset();
    bool dropped = false;
    // The deleter sets the flag, so dropped proves the object was destroyed inside releaseLater
    // itself.
    editing.releaseLater(std::shared_ptr<const void>(new int(1), [&dropped](const int* p) {
        delete p;
        dropped = true;
    }));
    EXPECT_TRUE(dropped) << "dropped in place without a release queue";
}

}  // namespace
}  // namespace kel::streams
