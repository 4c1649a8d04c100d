/*
 * Checks the control models' notification rules: both models start with every channel at zero (17
 * master, 20 layer). Setting a channel to its current value signals nothing. An effective change
 * fires the object-changed signal before the new values are published, and replacing all values at
 * once is a single signal and a single publication. Value-change subscribers also skip a repeat of
 * the same values.
 */
#include "control/model/LayerControlModel.h"
#include "control/model/MasterControlModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::control {
namespace {

TEST(ControlModelTest, ModelsStartFullAndZero)
{
    MasterControlModel master;
    LayerControlModel layer(LayerID::l3);
    EXPECT_EQ(master.values(), zeroMasterValues());
    EXPECT_EQ(layer.values(), zeroLayerValues());
    EXPECT_EQ(layer.layer(), LayerID::l3);
    EXPECT_EQ(zeroMasterValues().size(), 17u);
    EXPECT_EQ(zeroLayerValues().size(), 20u);
}

TEST(ControlModelTest, SetValueSignalsOncePerEffectiveChangeBeforePublishing)
{
    LayerControlModel model(LayerID::l1);
    std::vector<std::string> events;
    LayerValues lastPublished{};
    // The callback reads the model itself, so its recorded scale shows whether the new value has
    // been stored yet.
    auto changed = model.connectObjectChanged([&] {
        // The change is announced before it takes effect.
        events.push_back("changed, scale=" + std::to_string(model.value(LayerChannel::scale)));
    });
    auto published = model.subscribeValues([&](const LayerValues& values) {
        events.push_back("published, scale=" + std::to_string(valueOf(values, LayerChannel::scale)));
        lastPublished = values;
    });
    events.clear();  // drop the delivery of the current values at subscription

    setControlModelValue(model, LayerChannel::scale, 0);  // equal: nothing
    EXPECT_TRUE(events.empty());

    setControlModelValue(model, LayerChannel::scale, 300);  // above 255 is kept as is
    // The first event still reading scale 0 is what proves the signal comes before the store.
    EXPECT_EQ(events, (std::vector<std::string>{"changed, scale=0", "published, scale=300"}));
    LayerValues expected = zeroLayerValues();
    valueOf(expected, LayerChannel::scale) = 300;
    EXPECT_EQ(model.values(), expected);
    EXPECT_EQ(lastPublished, expected);

    events.clear();
    setControlModelValue(model, LayerChannel::scale, 300);
    EXPECT_TRUE(events.empty());
}

TEST(ControlModelTest, ReplacingAllValuesIsOnePublication)
{
    MasterControlModel model;
    int signals = 0;
    int publications = 0;
    auto changed = model.connectObjectChanged([&] { ++signals; });
    auto published = model.subscribeValues([&](const MasterValues&) { ++publications; });
    // Reset after subscribing, since the subscription's initial delivery counts as one
    // publication.
    publications = 0;

    MasterValues values{};
    // 65535 is the 16-bit maximum; reading back the last channel shows setValues stored every
    // entry.
    values.fill(65535);
    model.setValues(values);
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(publications, 1);
    EXPECT_EQ(model.value(MasterChannel::keystoneBottomRightVertical), 65535);

    setControlModelValue(model, MasterChannel::rotate, 7);
    EXPECT_EQ(signals, 2);
    EXPECT_EQ(publications, 2);
}

TEST(ControlModelTest, ValueChangeSubscribersSkipRepeats)
{
    MasterControlModel model;
    std::vector<ChannelValue> intensities;
    auto subscription = model.subscribeValueChanges(
        [&](const MasterValues& values) { intensities.push_back(valueOf(values, MasterChannel::intensity)); });
    // Only 9 is recorded, so neither this repeat nor the act of subscribing delivered anything to
    // a value-change subscriber.
    model.setValues(model.values());  // same values again
    setControlModelValue(model, MasterChannel::intensity, 9);
    EXPECT_EQ(intensities, std::vector<ChannelValue>{9});
}

}  // namespace
}  // namespace kel::control
