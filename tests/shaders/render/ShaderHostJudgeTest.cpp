#include "shaders/host/ShaderHostJudge.h"

#include <gtest/gtest.h>

namespace kel::shaders {
namespace {

using namespace std::chrono_literals;
using Clock = ShaderHostJudge::Clock;
using Kind = ShaderHostJudge::Verdict::Kind;
using Notice = ShaderHostJudge::Notice;

// Drives a judge by hand on an 8-core machine: time passes in steps of
// 20 ms, in which `running` threads of the host run and `waiting` ones are
// runnable but get no core. As on the kernel, a wait shows nowhere until the
// thread runs: only in its state.
class ShaderHostJudgeTest : public ::testing::Test {
protected:
    ShaderHostJudgeTest() { judge.observe(work, now); }

    std::optional<ShaderHostJudge::Verdict> pass(Clock::duration span, int running = 8, int waiting = 0)
    {
        for (auto end = now + span; now < end;) {
            now += 20ms;
            std::vector<ThreadInterval> threads(static_cast<std::size_t>(running), {20ms, true});
            threads.resize(static_cast<std::size_t>(running + waiting), {0ns, true});
            if (threads.size() < 9)
                threads.resize(9, {0ns, false});  // the rest of the host's threads sleep
            accountInterval(work, threads, 20ms, 8);
            judge.observe(work, now);
            if (const auto notice = judge.notice(now))
                notices.push_back(*notice);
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
    void restart()
    {
        judge = ShaderHostJudge(now, 10s);
        judge.observe(work, now);
        notices.clear();
    }

    Clock::time_point now{};
    HostWork work;
    ShaderHostJudge judge{now, 10s};
    std::vector<Notice> notices;
};

TEST_F(ShaderHostJudgeTest, FramesAreJudgedByTheirMeanOverTwoSecondsWithAMarginOverTheVet)
{
    const struct {
        const char* name;
        std::initializer_list<Clock::duration> costs;
        std::optional<Kind> verdict;
    } cases[] = {
        {"steady and cheap", {40ms}, std::nullopt},
        {"steady, at the vet's budget", {250ms}, std::nullopt},
        {"steady, just under the rule", {360ms}, std::nullopt},
        {"steady and slow", {400ms}, Kind::slow},
        {"dear and cheap in turn, mean over the rule", {900ms, 20ms}, Kind::slow},
        {"one dear frame among cheap ones", {600ms, 20ms, 20ms, 20ms, 20ms, 20ms, 20ms, 20ms, 20ms, 20ms}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        greet();
        const auto verdict = drawFrames(c.costs, 12);
        EXPECT_EQ(verdict ? std::optional<Kind>(verdict->kind) : std::nullopt, c.verdict);
        EXPECT_TRUE(notices.empty());
    }
}

// What a frame owes is charged only with what its threads ran, shared among
// those that wanted a core: a wait in progress, accounted or not, is no work.
TEST_F(ShaderHostJudgeTest, AFrameIsHungByItsOwnWorkNeverByItsWaits)
{
    const struct {
        const char* name;
        int running;
        int waiting;
        Clock::duration wait;  // before the frame's threads run as told
        Clock::duration hungWithin;
    } cases[] = {
        {"a runaway on a quiet machine", 8, 0, 0s, 1100ms},
        {"a runaway on one thread of a small frame", 1, 0, 0s, 1100ms},
        {"one thread runs while seven wait", 1, 7, 0s, 4100ms},
        {"every thread waits 5 s for a core, then runs away", 8, 0, 5s, 6100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        greet();
        judge.owe(ShaderHostJudge::Owed::frame, now);
        const auto frameStart = now;
        EXPECT_FALSE(pass(c.wait, 0, 8));
        const auto verdict = pass(10s, c.running, c.waiting);
        ASSERT_TRUE(verdict);
        EXPECT_EQ(verdict->kind, Kind::hung);
        EXPECT_LT(now - frameStart, c.hungWithin);
        EXPECT_GE(now - frameStart, c.wait + 500ms);
    }
}

// The renderer compiles a program at its first draw: that frame may cost
// more than the hung bound (a busy machine, a sanitizer build) without being
// hung, and the next frames are judged as usual. A runaway first frame is
// still ended, by the slow rule.
TEST_F(ShaderHostJudgeTest, AProgramsFirstFrameCarriesItsCompile)
{
    greet();
    judge.owe(ShaderHostJudge::Owed::build, now);
    pass(200ms);
    ASSERT_EQ(judge.answer(now)->what, ShaderHostJudge::Owed::build);
    judge.owe(ShaderHostJudge::Owed::frame, now);
    EXPECT_FALSE(pass(1500ms)) << "a compile of 1.5 s of work";
    judge.answer(now);
    EXPECT_FALSE(drawFrames({20ms}, 30));
    judge.owe(ShaderHostJudge::Owed::frame, now);
    const auto later = pass(10s);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind, Kind::hung) << "a later frame is judged as ever";

    restart();
    greet();
    judge.owe(ShaderHostJudge::Owed::build, now);
    pass(200ms);
    judge.answer(now);
    judge.owe(ShaderHostJudge::Owed::frame, now);
    const auto runaway = pass(10s);
    ASSERT_TRUE(runaway);
    EXPECT_EQ(runaway->kind, Kind::slow);
    EXPECT_LT(runaway->lateFor, 2500ms);
}

// A host starved of the processor (its threads runnable, hardly running) is
// never ended for it, however long; it is said to wait once, and to draw
// again once its frames have come within a second for two seconds, not at
// each frame a busy machine lets through.
TEST_F(ShaderHostJudgeTest, AStarvedHostIsToldAboutAndNeverEnded)
{
    greet();
    judge.owe(ShaderHostJudge::Owed::frame, now);
    EXPECT_FALSE(pass(60s, 0, 8));
    EXPECT_EQ(notices, std::vector<Notice>{Notice::waiting});
    // A trickle of a core: the frame takes minutes and is still not hung.
    EXPECT_FALSE(pass(10s, 0, 8));
    EXPECT_FALSE(drawFrames({20ms}, 1));  // the core comes back
    EXPECT_EQ(notices, std::vector<Notice>{Notice::waiting});  // that frame waited long
    // A frame now and then, each after a long wait, is no drawing again.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(drawFrames({20ms}, 10));
        judge.owe(ShaderHostJudge::Owed::frame, now);
        EXPECT_FALSE(pass(1500ms, 0, 8));
        judge.answer(now);
    }
    EXPECT_EQ(notices, std::vector<Notice>{Notice::waiting});
    EXPECT_FALSE(drawFrames({20ms}, 80));  // 1.6 s of prompt frames
    EXPECT_EQ(notices, std::vector<Notice>{Notice::waiting});
    EXPECT_FALSE(drawFrames({20ms}, 25));
    EXPECT_EQ(notices, (std::vector<Notice>{Notice::waiting, Notice::drawingAgain}));

    // A program that is loaded while every core is busy says the same.
    restart();
    EXPECT_FALSE(pass(2500ms, 0, 1));
    EXPECT_EQ(notices, std::vector<Notice>{Notice::waiting});

    // Neither a host that gets its share of a busy machine nor one that is
    // idle is starved.
    restart();
    greet();
    EXPECT_FALSE(pass(5s, 0, 0));
    judge.owe(ShaderHostJudge::Owed::frame, now);
    EXPECT_FALSE(drawFrames({100ms}, 1));
    EXPECT_FALSE(pass(2500ms, 1, 7));
    EXPECT_TRUE(notices.empty());
}

TEST_F(ShaderHostJudgeTest, AHostThatOwesButNeitherRunsNorCanRunHasStalled)
{
    greet();
    EXPECT_FALSE(pass(10s, 0, 0));  // owing nothing, an idle host is fine
    judge.owe(ShaderHostJudge::Owed::frame, now);
    EXPECT_FALSE(pass(2900ms, 0, 8));  // runnable is alive, though nothing ran
    EXPECT_FALSE(pass(20ms, 1, 0));
    const auto verdict = pass(4s, 0, 0);  // stopped, traced or blocked
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->kind, Kind::stalled);
    EXPECT_GE(verdict->lateFor, 3s);
    EXPECT_LT(verdict->lateFor, 3100ms);
}

TEST_F(ShaderHostJudgeTest, StartsAndBuildsAreJudgedByTheirOwnWorkAndNamedForIt)
{
    // A start that mostly waits for a core takes long but is not too long.
    EXPECT_FALSE(pass(30s, 1, 20));
    const auto start = pass(11s);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->kind, Kind::startTooLong);

    restart();
    greet();
    judge.owe(ShaderHostJudge::Owed::build, now);
    judge.owe(ShaderHostJudge::Owed::frame, now);
    const auto build = pass(11s);
    ASSERT_TRUE(build);
    EXPECT_EQ(build->kind, Kind::buildTooLong);  // the frame behind it is not being drawn
}

}  // namespace
}  // namespace kel::shaders
