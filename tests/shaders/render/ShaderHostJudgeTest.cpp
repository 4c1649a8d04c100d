#include "shaders/host/ShaderHostJudge.h"

#include <gtest/gtest.h>

namespace kel::shaders {
namespace {

using namespace std::chrono_literals;
using Clock = ShaderHostJudge::Clock;
using Kind = ShaderHostJudge::Verdict::Kind;

// Drives a judge by hand: time passes in steps of 20 ms, and the host's
// threads run and wait for a core as told.
class ShaderHostJudgeTest : public ::testing::Test {
protected:
    ShaderHostJudgeTest() { judge.observe(work, now); }

    // `running` threads on a core and `waiting` ready to run, for `span`.
    std::optional<ShaderHostJudge::Verdict> pass(Clock::duration span, int running = 8, int waiting = 0)
    {
        for (auto end = now + span; now < end;) {
            now += 20ms;
            work.ran += running * 20ms;
            work.waited += waiting * 20ms;
            judge.observe(work, now);
            if (auto verdict = judge.judge(now))
                return verdict;
        }
        return std::nullopt;
    }
    void greet()
    {
        pass(100ms);
        ASSERT_EQ(judge.answer(now)->what, ShaderHostJudge::Owed::greeting);
    }
    // Draws frames of the given own costs, back to back; the verdict that
    // ended them, if one did.
    std::optional<ShaderHostJudge::Verdict> drawFrames(std::initializer_list<Clock::duration> costs, int count)
    {
        for (int i = 0; i < count; ++i)
            for (const auto cost : costs) {
                judge.owe(ShaderHostJudge::Owed::frame, now);
                if (auto verdict = pass(cost))
                    return verdict;
                judge.answer(now);
            }
        return std::nullopt;
    }

    Clock::time_point now{};
    HostWork work{0ns, 0ns, true};
    ShaderHostJudge judge{now, 10s};
};

TEST_F(ShaderHostJudgeTest, FramesAreJudgedByTheirMeanOverTwoSeconds)
{
    greet();
    const struct {
        const char* name;
        std::initializer_list<Clock::duration> costs;
        std::optional<Kind> verdict;
    } cases[] = {
        {"steady and cheap", {40ms}, std::nullopt},
        {"steady, just under the budget", {240ms}, std::nullopt},
        {"steady and slow", {300ms}, Kind::slow},
        {"dear and cheap in turn, mean over the budget", {900ms, 20ms}, Kind::slow},
        {"one dear frame among cheap ones", {600ms, 20ms, 20ms, 20ms, 20ms, 20ms, 20ms, 20ms, 20ms, 20ms}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        judge = ShaderHostJudge(now, 10s);
        greet();
        const auto verdict = drawFrames(c.costs, 12);
        EXPECT_EQ(verdict ? std::optional<Kind>(verdict->kind) : std::nullopt, c.verdict);
    }
}

TEST_F(ShaderHostJudgeTest, AFrameLateAfterHalfASecondsWorkIsHungButWaitingForACoreIsNoWork)
{
    greet();
    judge.owe(ShaderHostJudge::Owed::frame, now);
    // Eight threads waiting seven times as long as they run: an eighth of
    // the wall time is the frame's own.
    EXPECT_FALSE(pass(3500ms, 1, 7));
    const auto verdict = pass(1s);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->kind, Kind::hung);
    EXPECT_GT(verdict->lateFor, 3500ms);
    EXPECT_LT(verdict->lateFor, 3700ms);

    // On a quiet machine a runaway frame is hung after a second.
    judge = ShaderHostJudge(now, 10s);
    greet();
    judge.owe(ShaderHostJudge::Owed::frame, now);
    const auto quiet = pass(5s);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->kind, Kind::hung);
    EXPECT_LT(quiet->lateFor, 1100ms);
}

TEST_F(ShaderHostJudgeTest, AHostThatNeitherAnswersNorRunsNorWaitsHasStalled)
{
    greet();
    EXPECT_FALSE(pass(10s, 0, 0));  // owing nothing, an idle host is fine
    judge.owe(ShaderHostJudge::Owed::frame, now);
    EXPECT_FALSE(pass(2900ms, 0, 8));  // waiting for a core is a sign of life
    const auto verdict = pass(4s, 0, 0);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->kind, Kind::stalled);
    EXPECT_GE(verdict->lateFor, 3s);
}

TEST_F(ShaderHostJudgeTest, StartsAndBuildsAreJudgedByTheirOwnWorkAndNamedForIt)
{
    // A start that mostly waits for a core takes long but is not too long.
    EXPECT_FALSE(pass(30s, 1, 20));
    const auto start = pass(11s);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->kind, Kind::startTooLong);

    judge = ShaderHostJudge(now, 10s);
    greet();
    judge.owe(ShaderHostJudge::Owed::build, now);
    judge.owe(ShaderHostJudge::Owed::frame, now);
    const auto build = pass(11s);
    ASSERT_TRUE(build);
    EXPECT_EQ(build->kind, Kind::buildTooLong);  // the frame behind it is not being drawn
}

}  // namespace
}  // namespace kel::shaders
