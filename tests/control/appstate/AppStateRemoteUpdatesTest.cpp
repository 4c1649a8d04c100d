// Remote batches: what is stored, mirrored, reconciled, played, saved and
// built for each kind of batch.
#include "control/appstate/AppStateFixture.h"

#include <gmock/gmock.h>

namespace kel::test {
namespace {

using control::LayerChannel;
using control::LayerID;
using control::MasterChannel;
using remote::RemoteControlValueUpdate;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Counts how often the four layer models and the master model publish a change, and how many
// snapshot builds happen after setup.
class AppStateRemoteUpdatesTest : public AppStateFixture {
protected:
    void SetUp() override
    {
        make();
        for (const LayerID layer : control::kLayerIDs) {
            m_mirrorSubscriptions.push_back(state->layerControlModel(layer).connectObjectChanged([this] { ++publications; }));
        }
        m_mirrorSubscriptions.push_back(state->masterControlModel().connectObjectChanged([this] { ++publications; }));
        attachEngine();
        // Taken after attachEngine, so any build the attach itself causes is not counted by
        // newBuilds.
        buildsBefore = builds();
    }

    // Settles snapshot work before counting, so a build still running when a test asks is
    // included.
    int newBuilds()
    {
        settleSnapshots();
        return builds() - buildsBefore;
    }

    int publications = 0;
    int buildsBefore = 0;

private:
    std::vector<Subscription> m_mirrorSubscriptions;
};

TEST_F(AppStateRemoteUpdatesTest, EqualValuesAndEmptyBatchesChangeNothing)
{
    // Switching retention on writes a save of its own, which is cleared so that only saves caused
    // by the batches remain.
    preferences->retainStateOnRelaunch.set(true);
    controlStore->saves.clear();
    send({});
    // Every update writes 0, the value a fresh state already holds, so none counts as a change.
    send({{{0, 1}, 0}, {{1, 1}, 0}, {{4, 20}, 0}});
    EXPECT_EQ(publications, 0);
    EXPECT_THAT(log->take(), IsEmpty());
    EXPECT_TRUE(controlStore->saves.empty());
    EXPECT_FALSE(state->isSnapshotPushInFlight());
    EXPECT_EQ(newBuilds(), 0);
}

TEST_F(AppStateRemoteUpdatesTest, AddressesWithoutTargetsAreSkippedAndTheRestApplied)
{
    // As the assertions show, only {0,1} and {2,9} find a target; layer 5, master channels 18 and
    // 0, and layer 1's channel 21 are skipped.
    send({{{5, 1}, 9}, {{0, 18}, 9}, {{0, 1}, 200}, {{1, 21}, 9}, {{0, 0}, 9}, {{2, 9}, 40}});
    EXPECT_EQ(valueOf(state->masterState().values, MasterChannel::intensity), 200);
    EXPECT_EQ(state->value(LayerID::l2, LayerChannel::hue), 40);
    // One publication per touched model, master and l2, and one build for the whole batch.
    EXPECT_EQ(publications, 2);
    EXPECT_EQ(newBuilds(), 1);
}

TEST_F(AppStateRemoteUpdatesTest, IntensityOnlyBuildsOnceWithoutTouchingSources)
{
    sendLayer(LayerID::l1, LayerChannel::intensity, 255);
    EXPECT_THAT(log->take(), IsEmpty());
    EXPECT_EQ(publications, 1);
    EXPECT_EQ(state->layerControlModel(LayerID::l1).value(LayerChannel::intensity), 255);
    EXPECT_EQ(newBuilds(), 1);
    const auto reading = engine->stateStore()->read();
    // The raw 255 reads back as 1.0 in the built snapshot.
    EXPECT_DOUBLE_EQ(reading.snapshot->layers.at(LayerID::l1).intensity, 1.0);
}

TEST_F(AppStateRemoteUpdatesTest, LibrarySelectReconcilesAndReplaysThatLayer)
{
    putInSlot(7, rendering::MediaAsset::video("/clips/seven.mov"));
    sendLayer(LayerID::l2, LayerChannel::librarySelect, 7);
    EXPECT_THAT(log->take(), ElementsAre("l2.video.setSource(/clips/seven.mov)", "l2.shader.load(none)",
                                         "l2.video.setPlayback(1.0078125, true)"));
    EXPECT_EQ(newBuilds(), 1);
}

TEST_F(AppStateRemoteUpdatesTest, PlaybackModeReplaysWithoutReconcile)
{
    // Mode 200 changes only the second playback argument and playback 255 only the first; neither
    // sets a source nor loads a shader.
    sendLayer(LayerID::l3, LayerChannel::playbackMode, 200);
    EXPECT_THAT(log->take(), ElementsAre("l3.video.setPlayback(1.0078125, false)"));
    sendLayer(LayerID::l3, LayerChannel::playback, 255);
    EXPECT_THAT(log->take(), ElementsAre("l3.video.setPlayback(2, false)"));
}

TEST_F(AppStateRemoteUpdatesTest, ABatchOfFortyChangesWritesOnceOnlyWithRetention)
{
    std::vector<RemoteControlValueUpdate> batch;
    for (int layer = 1; layer <= 4; ++layer) {
        for (int channel : {1, 2, 3, 4, 9, 10, 11, 12, 13, 14})
            batch.push_back({{layer, channel}, static_cast<std::uint16_t>(layer * 10 + channel)});
    }
    ASSERT_EQ(batch.size(), 40u);
    send(batch);
    // Retention is still off here, so even after a second no save appears.
    timer.advance(std::chrono::seconds(1));
    EXPECT_TRUE(controlStore->saves.empty());

    preferences->retainStateOnRelaunch.set(true);
    controlStore->saves.clear();
    // Raising every value makes all forty updates real changes; resending the same batch would
    // save nothing.
    for (auto& update : batch)
        ++update.value;
    send(batch);
    timer.advance(std::chrono::seconds(1));
    ASSERT_EQ(controlStore->saves.size(), 1u);
    // Layer 4 channel 14 was first sent as 4*10+14 = 54 and is now 55; layers[3] is layer 4.
    EXPECT_EQ(controlStore->saves[0].layers[3].channelValues.at(14), 55);
}

TEST_F(AppStateRemoteUpdatesTest, ValuesAreStoredAsReceivedAndTheLaterOneWins)
{
    // 300 is kept although it is above 255, the two writes to {2,1} resolve to the later 20, and
    // 65535 reaches master channel 10.
    send({{{1, 1}, 300}, {{2, 1}, 10}, {{2, 1}, 20}, {{0, 10}, 65535}});
    EXPECT_EQ(state->value(LayerID::l1, LayerChannel::intensity), 300);
    EXPECT_EQ(state->value(LayerID::l2, LayerChannel::intensity), 20);
    EXPECT_EQ(state->layerControlModel(LayerID::l2).value(LayerChannel::intensity), 20);
    EXPECT_EQ(valueOf(state->masterState().values, MasterChannel::keystoneTopLeftHorizontal), 65535);
    EXPECT_EQ(newBuilds(), 1);
}

}  // namespace
}  // namespace kel::test
