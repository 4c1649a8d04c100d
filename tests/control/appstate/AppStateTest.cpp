// Construction, preference observers and control-state saves of the central
// state.
#include "control/ControlStatePersistenceStore.h"
#include "control/appstate/AppStateFixture.h"
#include "platform/LogCapture.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>

namespace kel::test {
namespace {

using control::LayerChannel;
using control::LayerID;
using control::MasterChannel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Packs master values and layer entries into a stored control snapshot for the fake store.
control::PersistedControlSnapshot storedState(std::map<std::int64_t, std::uint16_t> master,
                                              std::vector<control::PersistedControlSnapshot::Layer> layers)
{
    return {std::move(master), std::move(layers)};
}

// Counts the master values plus each layer's values; a full save in the retention test comes to
// 97.
std::size_t valueCount(const control::PersistedControlSnapshot& snapshot)
{
    std::size_t count = snapshot.masterChannelValues.size();
    for (const auto& layer : snapshot.layers)
        count += layer.channelValues.size();
    return count;
}

class AppStateTest : public AppStateFixture {
protected:
    // Rebuilds the preferences from defaults so that retention is already on when make()
    // constructs the state; setting it afterwards would instead trigger a save of the current
    // values.
    void retainOnAtLaunch() { defaults.set("retainStateOnRelaunch", true); preferences = std::make_unique<preferences::AppPreferences>(defaults); }
};

TEST_F(AppStateTest, RetentionOffLeavesTheStoredStateUnread)
{
    // A stored master intensity of 200 that must not be applied.
    controlStore->stored = storedState({{1, 200}}, {});
    make();
    // With retention off, the store is neither loaded nor cleared, so the stored snapshot survives
    // untouched.
    EXPECT_EQ(controlStore->loads, 0);
    EXPECT_EQ(controlStore->clears, 0);
    EXPECT_TRUE(controlStore->stored.has_value());
    EXPECT_EQ(state->masterState(), control::MasterState{});
}

TEST_F(AppStateTest, RetentionOnRestoresStoredValuesAndIgnoresStrayKeys)
{
    retainOnAtLaunch();
    // Master keys 18 and 0, layers 5 and 0, and layer 2's channel 21 have no target and are
    // ignored; only master 1 and layer 2 channel 5 survive.
    controlStore->stored = storedState({{1, 200}, {18, 9}, {0, 4}},
                                       {{2, {{5, 3}, {21, 7}}}, {5, {{1, 1}}}, {0, {{1, 1}}}});
    make();

    EXPECT_EQ(controlStore->loads, 1);
    control::MasterState expectedMaster;
    valueOf(expectedMaster.values, MasterChannel::intensity) = 200;
    EXPECT_EQ(state->masterState(), expectedMaster);
    for (const LayerID layer : control::kLayerIDs) {
        control::LayerState expected;
        if (layer == LayerID::l2)
            valueOf(expected.values, LayerChannel::librarySelect) = 3;
        EXPECT_EQ(state->layerStates().at(layer), expected) << caseName(layer);
        EXPECT_EQ(state->layerControlModel(layer).values(), expected.values) << caseName(layer);
    }
    EXPECT_EQ(state->masterControlModel().values(), expectedMaster.values);
    // Slot 3 is empty until the library is restored: l2's sources are cleared.
    const auto calls = log->calls();
    EXPECT_NE(std::ranges::find(calls, "l2.video.setSource(none)"), calls.end());
    EXPECT_NE(std::ranges::find(calls, "l2.shader.load(none)"), calls.end());
}

TEST_F(AppStateTest, ALayerListedTwiceTakesItsLastEntryWithOneWarning)
{
    retainOnAtLaunch();
    // Layer 2 appears three times, with intensities 10, 20 and 30.
    controlStore->stored = storedState({}, {{2, {{1, 10}}}, {2, {{1, 20}}}, {2, {{1, 30}}}, {1, {{1, 5}}}});
    LogCapture capture;
    make();
    EXPECT_EQ(state->value(LayerID::l2, LayerChannel::intensity), 30);
    EXPECT_EQ(state->value(LayerID::l1, LayerChannel::intensity), 5);
    const auto lines = capture.linesOf("AppState");
    ASSERT_EQ(lines.size(), 1u);
    // Only one warning is logged, although two entries were overridden.
    EXPECT_EQ(lines[0].text, "Control state lists layer 2 more than once; the last entry was used");
}

TEST_F(AppStateTest, ConstructionMakesSourcesInLayerOrderThenReconcilesAndPlays)
{
    make();
    const auto calls = log->calls();
    // Eight creations, one video and one shader per layer, come first.
    ASSERT_GE(calls.size(), 8u);
    EXPECT_THAT(std::vector(calls.begin(), calls.begin() + 8),
                ElementsAre("make l1.video", "make l1.shader", "make l2.video", "make l2.shader", "make l3.video",
                            "make l3.shader", "make l4.video", "make l4.shader"));
    // Then each layer reconciled in order and the playback of all four.
    EXPECT_THAT(std::vector(calls.begin() + 8, calls.end()),
                ElementsAre("l1.video.setSource(none)", "l1.shader.load(none)", "l2.video.setSource(none)",
                            "l2.shader.load(none)", "l3.video.setSource(none)", "l3.shader.load(none)",
                            "l4.video.setSource(none)", "l4.shader.load(none)", "l1.video.setPlayback(1.0078125, true)",
                            "l2.video.setPlayback(1.0078125, true)", "l3.video.setPlayback(1.0078125, true)",
                            "l4.video.setPlayback(1.0078125, true)"));
    // No engine is attached, so no snapshot is built or requested.
    EXPECT_FALSE(state->isSnapshotPushInFlight());
    EXPECT_EQ(builds(), 0);
    // The library restore: one load, one save.
    EXPECT_EQ(libraryPersistence->loads, 1);
    EXPECT_EQ(libraryPersistence->saves, 1);
}

TEST_F(AppStateTest, RealStoreMissingOrCorruptFileStartsAtZero)
{
    TempDir dir;
    // Nothing is written before the first construction, so the store starts from a missing file.
    const auto file = dir.path() / "control_state.json";
    defaults.set("retainStateOnRelaunch", true);
    preferences = std::make_unique<preferences::AppPreferences>(defaults);
    // The fixture's control store is dropped, and a real one over the temp file is passed instead.
    controlStore.reset();
    auto store = std::make_shared<control::ControlStatePersistenceStore>(file);

    {
        LogCapture capture;
        state = control::AppState::create({.preferences = *preferences,
                                           .persistence = libraryPersistence,
                                           .controlPersistence = store,
                                           .mainExecutor = executor,
                                           .mainTimer = timer,
                                           .deferredRelease = release});
        EXPECT_EQ(state->masterState(), control::MasterState{});
        // A missing file starts the state at zero without a warning.
        EXPECT_THAT(capture.linesAtLeast(spdlog::level::warn), IsEmpty());
        state->shutdown();
    }

    // An unterminated JSON document.
    writeFileText(file, "{\"layers\": [");
    LogCapture capture;
    state = control::AppState::create({.preferences = *preferences,
                                       .persistence = libraryPersistence,
                                       .controlPersistence = store,
                                       .mainExecutor = executor,
                                       .mainTimer = timer,
                                       .deferredRelease = release});
    EXPECT_EQ(state->masterState(), control::MasterState{});
    // The corrupt file starts the state at zero with exactly one error logged.
    EXPECT_EQ(capture.linesAtLeast(spdlog::level::err).size(), 1u);
    // The damaged file is left as it was, neither rewritten nor moved.
    EXPECT_EQ(readFileText(file), "{\"layers\": [");
}

TEST_F(AppStateTest, CanvasObserverJoinsWidthAndHeight)
{
    make();
    log->clear();
    // Sets the width before any engine exists, so the 1280 assignment after attach is not a
    // change.
    preferences->canvasWidth.set(1280);  // before attach: nothing
    EXPECT_THAT(log->take(), IsEmpty());
    attachEngine();

    preferences->canvasWidth.set(1280);
    EXPECT_THAT(log->take(), IsEmpty());
    preferences->canvasWidth.set(1024);
    preferences->canvasHeight.set(720);
    // Each assignment forwards the joined pair at once: the width change pairs 1024 with the
    // height 1080, and the height change pairs 720 with the width 1024.
    EXPECT_THAT(log->take(), ElementsAre("engine.setLogicalCanvasSize(1024, 1080)",
                                         "engine.setLogicalCanvasSize(1024, 720)"));
    // A clamped assignment reaches the engine twice.
    preferences->canvasWidth.set(10);
    // Width 10 is forwarded as assigned, then again after the preference clamps it to 16.
    EXPECT_THAT(log->take(),
                ElementsAre("engine.setLogicalCanvasSize(10, 720)", "engine.setLogicalCanvasSize(16, 720)"));
}

TEST_F(AppStateTest, AttachHandsOverTheCurrentSizeAndModeAndBuildsOnce)
{
    make();
    log->clear();
    preferences->outputScalingMode.set(rendering::OutputScalingMode::fit);
    preferences->canvasHeight.set(720);
    EXPECT_THAT(log->take(), IsEmpty());

    state->attachRenderEngine(engine);
    // Attach hands over the width, still 1920, with the height set earlier and the scaling mode,
    // then requests one build.
    EXPECT_THAT(log->take(), ElementsAre("engine.setLogicalCanvasSize(1920, 720)", "engine.setScalingMode(fit)"));
    settleSnapshots();
    EXPECT_EQ(builds(), 1);
    // The first stored snapshot carries version 1.
    EXPECT_EQ(storedVersion(), 1u);

    preferences->outputScalingMode.set(rendering::OutputScalingMode::fill);
    EXPECT_THAT(log->take(), ElementsAre("engine.setScalingMode(fill)"));
}

TEST_F(AppStateTest, AlternateZeroModeReappliesPlaybackAndBuildsOnlyWithAnEngine)
{
    make();
    log->clear();
    preferences->alternateZeroMode.set(false);
    // Switching the mode reapplies playback on all four layers, here with the first argument 0,
    // even without an engine.
    EXPECT_THAT(log->take(), ElementsAre("l1.video.setPlayback(0, true)", "l2.video.setPlayback(0, true)",
                                         "l3.video.setPlayback(0, true)", "l4.video.setPlayback(0, true)"));
    // Without an engine, no build is requested.
    EXPECT_FALSE(state->isSnapshotPushInFlight());

    attachEngine();
    preferences->alternateZeroMode.set(true);
    EXPECT_EQ(log->take().size(), 4u);
    EXPECT_TRUE(state->isSnapshotPushInFlight());
    settleSnapshots();
    // One build comes from the attach and one from the mode switch.
    EXPECT_EQ(builds(), 2);

    // A DMX personality change also triggers a build, giving the third stored version.
    preferences->dmxPersonality.set(remote::DMXPersonality::extended16bit);
    settleSnapshots();
    EXPECT_EQ(builds(), 3);
    EXPECT_EQ(storedVersion(), 3u);
}

TEST_F(AppStateTest, RetentionSwitchSavesEveryValueOrClears)
{
    make();
    // A value changed before retention is on must still appear in the save.
    sendLayer(LayerID::l3, LayerChannel::hue, 77);
    preferences->retainStateOnRelaunch.set(true);
    // Turning retention on writes every value immediately in one save.
    ASSERT_EQ(controlStore->saves.size(), 1u);
    const auto& saved = controlStore->saves[0];
    EXPECT_EQ(valueCount(saved), 97u);
    ASSERT_EQ(saved.layers.size(), 4u);
    EXPECT_EQ(saved.layers[2].layerID, 3);
    // Layer 3 is layers[2], and its hue sits under channel key 9.
    EXPECT_EQ(saved.layers[2].channelValues.at(9), 77);

    preferences->retainStateOnRelaunch.set(false);
    // Turning retention off clears the store and writes nothing new.
    EXPECT_EQ(controlStore->clears, 1);
    EXPECT_EQ(controlStore->saves.size(), 1u);
}

TEST_F(AppStateTest, ObserversDoNothingOnceTheStateIsGone)
{
    make();
    attachEngine();
    // After the state is destroyed, preference changes reach neither the engine log nor the store.
    state.reset();
    log->clear();
    preferences->retainStateOnRelaunch.set(true);
    preferences->canvasWidth.set(800);
    preferences->alternateZeroMode.set(false);
    EXPECT_THAT(log->take(), IsEmpty());
    EXPECT_TRUE(controlStore->saves.empty());
}

TEST_F(AppStateTest, StreamedBatchesAreSavedOnTheLeadingAndTrailingEdge)
{
    make();
    preferences->retainStateOnRelaunch.set(true);
    controlStore->saves.clear();
    // Sends 25 values 10 ms apart, the first at 0 ms and the last at 240 ms.
    for (int i = 1; i <= 25; ++i) {
        if (i > 1)
            timer.advance(std::chrono::milliseconds(10));
        sendLayer(LayerID::l1, LayerChannel::intensity, static_cast<std::uint16_t>(i));
    }
    // The first batch wrote at once; the rest wait for the window to close.
    ASSERT_EQ(controlStore->saves.size(), 1u);
    EXPECT_EQ(controlStore->saves[0].layers[0].channelValues.at(1), 1);
    timer.advance(std::chrono::milliseconds(10));  // 250 ms after the first
    ASSERT_EQ(controlStore->saves.size(), 2u);
    // The trailing save carries only the last value, 25, not each value in between.
    EXPECT_EQ(controlStore->saves[1].layers[0].channelValues.at(1), 25);
    timer.advance(std::chrono::seconds(2));
    // No further save follows once the window has passed without new values.
    EXPECT_EQ(controlStore->saves.size(), 2u);
}

TEST_F(AppStateTest, SwitchingRetentionOffDropsAPendingSave)
{
    make();
    preferences->retainStateOnRelaunch.set(true);
    controlStore->saves.clear();
    // The first value is written at once on the leading edge; the second waits in the window.
    sendLayer(LayerID::l1, LayerChannel::intensity, 1);
    timer.advance(std::chrono::milliseconds(50));
    sendLayer(LayerID::l1, LayerChannel::intensity, 2);
    timer.advance(std::chrono::milliseconds(50));
    preferences->retainStateOnRelaunch.set(false);
    timer.advance(std::chrono::milliseconds(500));
    // Only the leading-edge save remains: the pending second save was dropped and the store
    // cleared.
    EXPECT_EQ(controlStore->saves.size(), 1u);
    EXPECT_EQ(controlStore->clears, 1);
    EXPECT_FALSE(controlStore->stored.has_value());
}

TEST_F(AppStateTest, ShutdownWritesAPendingSaveAndHandsSourcesOver)
{
    make();
    preferences->retainStateOnRelaunch.set(true);
    sendLayer(LayerID::l1, LayerChannel::intensity, 1);
    // Two values in quick succession leave the second one pending.
    sendLayer(LayerID::l1, LayerChannel::intensity, 2);
    controlStore->saves.clear();
    log->clear();

    // Holds l1's video weakly so that its destruction can be observed.
    std::weak_ptr<rendering::PlayableVideoSource> l1Video = videos.at(LayerID::l1);
    // Drops the fixture's own strong references to the video sources.
    videos.clear();
    state->shutdown();
    ASSERT_EQ(controlStore->saves.size(), 1u);
    // The pending value 2 is written during shutdown.
    EXPECT_EQ(controlStore->saves[0].layers[0].channelValues.at(1), 2);
    EXPECT_THAT(log->take(), ElementsAre("l1.video.shutdown()", "l2.video.shutdown()", "l3.video.shutdown()",
                                         "l4.video.shutdown()"));
    EXPECT_TRUE(state->layerMediaSources().empty());
    // Shutting the release queue down lets it finish with the sources handed to it, so the last
    // owner of l1's video is gone.
    release->shutdown();
    EXPECT_TRUE(l1Video.expired());

    // Later operations do nothing.
    sendLayer(LayerID::l1, LayerChannel::intensity, 3);
    // A second shutdown, and the value sent after the first, change nothing.
    state->shutdown();
    EXPECT_EQ(state->value(LayerID::l1, LayerChannel::intensity), 2);
    EXPECT_EQ(controlStore->saves.size(), 1u);
}

TEST_F(AppStateTest, AFailedControlStateSaveIsRetriedAndWrittenAtShutdown)
{
    make();
    preferences->retainStateOnRelaunch.set(true);
    controlStore->saves.clear();
    controlStore->failSaves = true;
    sendLayer(LayerID::l1, LayerChannel::intensity, 7);
    timer.advance(std::chrono::seconds(3));  // attempts at 0, 1 s and 3 s
    EXPECT_EQ(controlStore->failedSaves, 3);

    // Space returns: the retry writes the value set while it was full.
    controlStore->failSaves = false;
    // Within the next four seconds a retry succeeds and writes 7.
    timer.advance(std::chrono::seconds(4));
    ASSERT_EQ(controlStore->saves.size(), 1u);
    EXPECT_EQ(controlStore->saves[0].layers[0].channelValues.at(1), 7);

    // A value whose save fails right before quitting is written at shutdown.
    controlStore->failSaves = true;
    // Saves fail again for a second before value 9 is sent, so its save fails too.
    timer.advance(std::chrono::seconds(1));
    sendLayer(LayerID::l1, LayerChannel::intensity, 9);
    controlStore->failSaves = false;
    state->shutdown();
    // Shutdown writes 9, although its scheduled save had failed.
    ASSERT_EQ(controlStore->saves.size(), 2u);
    EXPECT_EQ(controlStore->saves[1].layers[0].channelValues.at(1), 9);
    timer.advance(std::chrono::seconds(60));
    // No retry runs after shutdown.
    EXPECT_EQ(controlStore->saves.size(), 2u);
}

TEST_F(AppStateTest, SwitchingRetentionOffDropsAFailedSave)
{
    make();
    preferences->retainStateOnRelaunch.set(true);
    controlStore->saves.clear();
    controlStore->failSaves = true;
    sendLayer(LayerID::l1, LayerChannel::intensity, 7);
    // Retention goes off while the failed save waits for a retry.
    preferences->retainStateOnRelaunch.set(false);
    controlStore->failSaves = false;
    // A minute later, well past any retry, nothing has been written and the store was cleared.
    timer.advance(std::chrono::seconds(60));
    state->shutdown();
    EXPECT_TRUE(controlStore->saves.empty());
    EXPECT_FALSE(controlStore->stored.has_value());
}

// Retention off at start: the stored file was never looked at, so a folder
// in its place shows only when retention is switched on. It is moved aside
// then and that run's values are saved, with no failure logged.
TEST_F(AppStateTest, SwitchingRetentionOnWithAFolderInPlaceOfTheFileSavesTheValues)
{
    TempDir dir;
    const auto file = dir.path() / "control_state.json";
    // A directory created where the control-state file should be.
    std::filesystem::create_directory(file);
    controlStore.reset();
    auto store = std::make_shared<control::ControlStatePersistenceStore>(file);
    LogCapture capture;
    state = control::AppState::create({.preferences = *preferences,
                                       .persistence = libraryPersistence,
                                       .controlPersistence = store,
                                       .mainExecutor = executor,
                                       .mainTimer = timer,
                                       .deferredRelease = release});
    // Retention is still off, so this value is not saved yet.
    sendLayer(LayerID::l2, LayerChannel::intensity, 123);
    preferences->retainStateOnRelaunch.set(true);
    sendLayer(LayerID::l2, LayerChannel::intensity, 124);
    timer.advance(std::chrono::seconds(1));
    state->shutdown();

    const auto saved = control::ControlStatePersistenceStore(file).load();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->layers.size(), 4u);
    // Layer 2, at layers[1], holds the last value, 124.
    EXPECT_EQ(saved->layers[1].channelValues.at(1), 124);
    // The new file and the directory moved aside are the folder's only two entries.
    EXPECT_EQ(fileNamesIn(dir.path()).size(), 2u);
    EXPECT_THAT(capture.linesAtLeast(spdlog::level::err), IsEmpty());
    const auto warnings = capture.linesOf("ControlStatePersistence");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text.rfind("The control-state file was not a regular file; moved it aside to ", 0), 0u);
}

}  // namespace
}  // namespace kel::test
