/*
 * Tests UniverseMerger, which keeps per-source state for one universe and merges source levels.
 * accept() takes a parsed packet and a time in seconds and returns merged data or nothing.
 * expire() drops sources that have been silent too long and may return a new merge. MergerFixture
 * builds real packets and parses them before feeding them in. from() counts sequence numbers up
 * per source id, so tests only state source, priority, options and slots.
 */
#include "platform/sacn/UniverseMerger.h"
#include "support/E131PacketBuilder.h"

#include <gtest/gtest.h>

#include <optional>

namespace kel::sacn {
namespace {

using test::E131PacketBuilder;

// A merger fed from built packets, with per-source sequence numbers counted
// up automatically.
class MergerFixture : public ::testing::Test {
protected:
    std::optional<MergedData> send(UniverseMerger& merger, E131PacketBuilder builder, double now)
    {
        m_bytes = builder.build();
        const ParseResult parsed = parseDatagram(m_bytes);
        EXPECT_EQ(parsed.kind, ParseResult::Kind::data);
        return merger.accept(parsed.packet, now);
    }

    E131PacketBuilder from(uint8_t source, uint8_t priority = 100)
    {
        // Each source id has its own counter starting at 0; it is a uint8_t, so it wraps from 255
        // to 0.
        return E131PacketBuilder().source(E131PacketBuilder::cid(source)).priority(priority).sequence(m_next[source]++);
    }

    UniverseMerger merger{UniverseMerger::Settings{}};

private:
    std::vector<uint8_t> m_bytes;
    uint8_t m_next[256] = {};
};

TEST(UniverseMergerSequence, OutOfOrderTable)
{
    struct Case {
        uint8_t last;
        uint8_t next;
        bool outOfOrder;
    };
    // The cases fit this rule: the 8-bit difference next - last, read as signed, is out of order
    // from -19 to 0. For example, 10 to 247 is -19 (out of order), 10 to 246 is -20 (in order) and
    // 10 to 138 is -128 (in order).
    const Case cases[] = {
        {10, 10, true},  {10, 9, true},   {10, 247, true}, {10, 246, false},
        {10, 11, false}, {255, 0, false}, {0, 255, true},  {10, 138, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UniverseMerger::isOutOfOrder(c.last, c.next), c.outOfOrder) << int(c.last) << " -> " << int(c.next);
}

TEST_F(MergerFixture, OutOfOrderPacketChangesNothing)
{
    ASSERT_TRUE(send(merger, E131PacketBuilder().sequence(10).slots({5}), 0.0));
    // Sequence 9 after 10 is out of order, so it yields nothing.
    EXPECT_FALSE(send(merger, E131PacketBuilder().sequence(9).slots({6}), 0.1));
    // Nor does it refresh liveness: the source is lost 2.5 s after sequence 10.
    EXPECT_FALSE(send(merger, E131PacketBuilder().sequence(10).slots({7}), 2.0));
    merger.expire(2.6);
    EXPECT_EQ(merger.sourceCount(), 0u);
    // After the loss the same source is new, whatever its sequence number.
    auto data = send(merger, E131PacketBuilder().sequence(9).slots({8}), 3.0);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->levels, std::vector<uint8_t>{8});
}

TEST_F(MergerFixture, HighestLevelWinsAmongSourcesOfOnePriority)
{
    send(merger, from(1).slots({10, 200, 30}), 0.0);
    auto data = send(merger, from(2).slots({50, 100, 20, 0, 9}), 0.0);
    ASSERT_TRUE(data);
    // The merge takes the highest level per slot. Slots that only the longer source has come from
    // it alone: {10,200,30} and {50,100,20,0,9} give {50,200,30,0,9}.
    EXPECT_EQ(data->levels, (std::vector<uint8_t>{50, 200, 30, 0, 9}));
    EXPECT_EQ(data->winningSources.size(), 2u);
    EXPECT_EQ(data->activeSources.size(), 2u);
}

TEST_F(MergerFixture, HigherPriorityWinsUntilItIsLost)
{
    send(merger, from(1, 100).slots({10}), 0.0);
    auto data = send(merger, from(2, 150).slots({3}), 0.0);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->levels, std::vector<uint8_t>{3});
    ASSERT_EQ(data->winningSources.size(), 1u);
    EXPECT_EQ(data->winningSources[0].priority, 150);

    // Only source 1 keeps sending.
    send(merger, from(1, 100).slots({11}), 2.0);
    // Source 2, last seen at 0.0, has been silent 2.4 s, which is not yet lost. At 2.6 it is lost,
    // and source 1's 11 takes over.
    EXPECT_FALSE(merger.expire(2.4));
    EXPECT_EQ(merger.sourceCount(), 2u);
    data = merger.expire(2.6);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->levels, std::vector<uint8_t>{11});
    EXPECT_EQ(merger.sourceCount(), 1u);
}

TEST_F(MergerFixture, TerminationFromAKnownSourceRemergesAndFromAnUnknownChangesNothing)
{
    send(merger, from(1).slots({10, 10}), 0.0);
    send(merger, from(2).slots({20}), 0.0);

    // Source 3 was never accepted, so its termination neither merges nor adds a source.
    EXPECT_FALSE(send(merger, from(3).options(kOptionStreamTerminated).slots({99}), 0.1));
    EXPECT_EQ(merger.sourceCount(), 2u);

    auto data = send(merger, from(2).options(kOptionStreamTerminated).slots({99}), 0.2);
    ASSERT_TRUE(data);
    // Source 2 has gone, so the merge is source 1's levels alone.
    EXPECT_EQ(data->levels, (std::vector<uint8_t>{10, 10}));
    EXPECT_EQ(merger.sourceCount(), 1u);
    // Its repeats do not bring it back.
    EXPECT_FALSE(send(merger, from(2).options(kOptionStreamTerminated), 0.3));
    EXPECT_EQ(merger.sourceCount(), 1u);

    // The last source leaving delivers nothing: the last look holds.
    EXPECT_FALSE(send(merger, from(1).options(kOptionStreamTerminated), 0.4));
    EXPECT_EQ(merger.sourceCount(), 0u);
}

TEST_F(MergerFixture, LastSourceLostDeliversNothing)
{
    send(merger, from(1).slots({10}), 0.0);
    EXPECT_FALSE(merger.expire(3.0));
    EXPECT_EQ(merger.sourceCount(), 0u);
}

TEST_F(MergerFixture, PreviewSourceTakesNoPlace)
{
    for (uint8_t s = 1; s <= 3; ++s)
        send(merger, from(s).slots({s}), 0.0);
    EXPECT_FALSE(send(merger, from(9).options(kOptionPreview).slots({255}), 0.0));
    EXPECT_EQ(merger.sourceCount(), 3u);
    // Sources 1 to 4 at levels 1 to 4 merge to 4. The preview source left room for this fourth
    // source.
    auto data = send(merger, from(4).slots({4}), 0.0);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->levels, std::vector<uint8_t>{4});
}

TEST_F(MergerFixture, FifthSourceIsDroppedUntilAPlaceFrees)
{
    for (uint8_t s = 1; s <= 4; ++s)
        send(merger, from(s).slots({s}), 0.0);
    // Four sources fill every place, so a fifth source's packet is dropped without being counted.
    EXPECT_FALSE(send(merger, from(5).slots({250}), 0.0));
    EXPECT_EQ(merger.sourceCount(), 4u);

    // Sources 2 to 4 are refreshed at 2.0, so at 2.6 only source 1, last seen at 0.0, has passed
    // 2.5 s.
    for (uint8_t s = 2; s <= 4; ++s)
        send(merger, from(s).slots({s}), 2.0);
    merger.expire(2.6);  // source 1 is lost
    EXPECT_EQ(merger.sourceCount(), 3u);
    auto data = send(merger, from(5).slots({250}), 2.7);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->levels, std::vector<uint8_t>{250});
}

TEST_F(MergerFixture, FilteredSourceIsDropped)
{
    UniverseMerger::Settings settings;
    settings.filteredSources = {E131PacketBuilder::cid(6)};
    UniverseMerger filtered(settings);
    EXPECT_FALSE(send(filtered, from(6).slots({1}), 0.0));
    EXPECT_EQ(filtered.sourceCount(), 0u);
}

TEST_F(MergerFixture, OtherStartCodesKeepASourceAliveWithoutLevels)
{
    // A 0xDD packet adds the source but gives no levels, so nothing is merged.
    EXPECT_FALSE(send(merger, from(1).startCode(0xDD).slots({255}), 0.0));
    EXPECT_EQ(merger.sourceCount(), 1u);
    auto data = send(merger, from(2).slots({7}), 0.0);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->levels, std::vector<uint8_t>{7});
    EXPECT_EQ(data->winningSources.size(), 1u);
    // The 0xDD source counts as active but does not win, since it has no levels.
    EXPECT_EQ(data->activeSources.size(), 2u);

    // 0xDD refreshes liveness of a source that has levels, but not its levels.
    send(merger, from(2).startCode(0xDD).slots({99}), 2.0);
    // Source 2's 0xDD packet at 2.0 keeps it alive, while source 1, last seen at 0.0, is lost. No
    // merge results, because the lost source had no levels.
    EXPECT_FALSE(merger.expire(2.6));  // only source 1 (no levels) is lost
    EXPECT_EQ(merger.sourceCount(), 1u);
}

}  // namespace
}  // namespace kel::sacn
