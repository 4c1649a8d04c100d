/*
 * Tests LibraryLayerStatus, which maps each nonzero library select value to the layers selecting
 * it and marks each of those layers active when its intensity is above zero. Time comes from a
 * ManualMainTimer, so the 100 ms throttle on publications is checked by advancing the clock by
 * hand. Binding to the four layer models publishes the current map once. Later changes are
 * gathered and published at most once per window, and only when the map differs. Destroying the
 * object must cancel its pending timer and stop it reacting to layer changes.
 */
#include "library/LibraryLayerStatus.h"

#include "control/model/LayerControlModel.h"
#include "platform/MainTimer.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using kel::ManualMainTimer;
using kel::control::LayerChannel;
using kel::control::LayerControlModel;
using kel::control::LayerID;
using kel::control::LayerValues;
using kel::control::setControlModelValue;
using kel::library::LayerSelectionInfo;
using kel::library::LibraryLayerStatus;
using kel::library::SelectionMap;

namespace {

// Layer values with only the select and intensity channels set; every other channel is zero.
LayerValues values(kel::control::ChannelValue select, kel::control::ChannelValue intensity)
{
    LayerValues v{};
    kel::control::valueOf(v, LayerChannel::librarySelect) = select;
    kel::control::valueOf(v, LayerChannel::intensity) = intensity;
    return v;
}

// One model for each layer, since bind takes all four.
struct Layers {
    LayerControlModel l1{LayerID::l1};
    LayerControlModel l2{LayerID::l2};
    LayerControlModel l3{LayerID::l3};
    LayerControlModel l4{LayerID::l4};
};

// A published map together with the simulated time it arrived.
struct Publication {
    std::chrono::milliseconds at;
    SelectionMap map;
};

}  // namespace

TEST(LibraryLayerStatusTest, BuildSelectionMapTable)
{
    struct Case {
        const char* what;
        std::vector<std::pair<LayerID, LayerValues>> layers;
        SelectionMap expected;
    };
    // Select value 0 puts a layer in no entry, whatever its intensity. Any other value is a key,
    // even above 255. Intensity 0 means inactive and any other intensity active, and layers under
    // one key keep the order given.
    const Case cases[] = {
        {"all zero",
         {{LayerID::l1, values(0, 0)}, {LayerID::l2, values(0, 0)}, {LayerID::l3, values(0, 0)}, {LayerID::l4, values(0, 0)}},
         {}},
        {"two layers on one slot",
         {{LayerID::l1, values(5, 0)}, {LayerID::l2, values(0, 9)}, {LayerID::l3, values(5, 1)}, {LayerID::l4, values(0, 0)}},
         {{5, {{LayerID::l1, false}, {LayerID::l3, true}}}}},
        {"values that name no slot are keys too",
         {{LayerID::l1, values(300, 0)}, {LayerID::l4, values(65535, 65535)}},
         {{300, {{LayerID::l1, false}}}, {65535, {{LayerID::l4, true}}}}},
        {"order as given", {{LayerID::l4, values(2, 1)}, {LayerID::l2, values(2, 0)}},
         {{2, {{LayerID::l4, true}, {LayerID::l2, false}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LibraryLayerStatus::buildSelectionMap(c.layers), c.expected);
    }
}

TEST(LibraryLayerStatusTest, PublishesTheCurrentMapAtBindAndThenAtMostEvery100Ms)
{
    ManualMainTimer timer;
    Layers layers;
    // Set before the status exists, so bind must read the current values instead of waiting for a
    // change.
    setControlModelValue(layers.l2, LayerChannel::librarySelect, 7);
    LibraryLayerStatus status(timer);
    EXPECT_TRUE(status.selectionMap().empty());
    std::vector<Publication> publications;
    auto subscription = status.subscribeSelectionMap([&](const SelectionMap& map) {
        publications.push_back({timer.now(), map});
    });
    // Clearing after subscribing leaves only what bind and later changes publish.
    publications.clear();

    status.bind(layers.l1, layers.l2, layers.l3, layers.l4);
    ASSERT_EQ(publications.size(), 1u);
    EXPECT_EQ(publications[0].map, (SelectionMap{{7, {{LayerID::l2, false}}}}));
    status.bind(layers.l1, layers.l2, layers.l3, layers.l4);  // a second bind does nothing
    EXPECT_EQ(publications.size(), 1u);

    // A burst of 50 changes 6 ms apart.
    timer.advance(200ms);
    std::chrono::milliseconds lastChange{};
    // 50 changes 6 ms apart span 294 ms, about three 100 ms windows, so at least three
    // publications are expected, each at least 100 ms after the one before.
    for (int i = 1; i <= 50; ++i) {
        setControlModelValue(layers.l1, LayerChannel::librarySelect, static_cast<kel::control::ChannelValue>(i));
        lastChange = timer.now();
        timer.advance(6ms);
    }
    // The long wait lets any pending publication fire.
    timer.advance(1000ms);
    ASSERT_GE(publications.size(), 3u);
    for (std::size_t i = 1; i < publications.size(); ++i)
        EXPECT_GE(publications[i].at - publications[i - 1].at, 100ms);
    const SelectionMap final{{7, {{LayerID::l2, false}}}, {50, {{LayerID::l1, false}}}};
    EXPECT_EQ(publications.back().map, final);
    // The last change must be published within one window of when it was made.
    EXPECT_LE(publications.back().at - lastChange, 100ms);
    EXPECT_EQ(status.selectionMap(), final);

    // Only red changed: an equal map, nothing published.
    const auto count = publications.size();
    // Red is not part of the map, so the map stays equal and nothing is published.
    setControlModelValue(layers.l1, LayerChannel::red, 200);
    timer.advance(1000ms);
    EXPECT_EQ(publications.size(), count);

    // Intensity from 0 up flips only that layer's isActive.
    setControlModelValue(layers.l1, LayerChannel::intensity, 7);
    timer.advance(1000ms);
    // Exactly one more publication: layer 1 becomes active, still under slot 50.
    ASSERT_EQ(publications.size(), count + 1);
    EXPECT_EQ(publications.back().map, (SelectionMap{{7, {{LayerID::l2, false}}}, {50, {{LayerID::l1, true}}}}));
}

TEST(LibraryLayerStatusTest, EndsItsSubscriptionsAndTimerWithTheObject)
{
    ManualMainTimer timer;
    Layers layers;
    {
        LibraryLayerStatus status(timer);
        status.bind(layers.l1, layers.l2, layers.l3, layers.l4);
        setControlModelValue(layers.l3, LayerChannel::librarySelect, 4);  // pending in the window
    }
    // Destroying the object must cancel the timer that was pending for the change above.
    EXPECT_EQ(timer.pendingCount(), 0u);
    setControlModelValue(layers.l3, LayerChannel::librarySelect, 5);  // must not reach the dead object
    // Advancing the clock must run nothing belonging to the destroyed object.
    timer.advance(1000ms);
}
