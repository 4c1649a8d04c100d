#include "platform/Log.h"
#include "platform/LogCapture.h"
#include "platform/RetriedSave.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using kel::Error;
using kel::LogCapture;
using kel::ManualMainTimer;
using kel::Result;
using kel::RetriedSave;

namespace {

// A file that takes writes only while `failing` is off; `state` is what the
// owner holds in memory, `written` what reached the file.
struct FlakyFile {
    bool failing = false;
    int state = 0;
    std::vector<int> written;
    std::vector<std::chrono::milliseconds> attempts;
    ManualMainTimer timer;

    Result<void> write()
    {
        attempts.push_back(timer.now());
        if (failing)
            return Error{"No space left on device"};
        written.push_back(state);
        return {};
    }
};

std::vector<std::string> textsOf(const LogCapture& log)
{
    std::vector<std::string> texts;
    for (const auto& line : log.linesOf("RetriedSaveTest"))
        texts.push_back(line.text);
    return texts;
}

}  // namespace

TEST(RetriedSaveTest, AFailedSaveIsRetriedWithABackOffLoggedOnceAndWrittenWhenItWorksAgain)
{
    FlakyFile file;
    LogCapture log;
    RetriedSave save(&file.timer, kel::logger("RetriedSaveTest"), "thing", [&] { return file.write(); });

    file.failing = true;
    file.state = 1;
    save.save();
    EXPECT_TRUE(save.dirty());
    // Changes while a retry waits are left to it: no write per change.
    file.state = 2;
    save.save();
    file.state = 3;
    save.save();
    file.timer.advance(95s);
    const std::vector<std::chrono::milliseconds> backOff{0s, 1s, 3s, 7s, 15s, 31s, 61s, 91s};
    EXPECT_EQ(file.attempts, backOff);
    EXPECT_TRUE(file.written.empty());
    EXPECT_EQ(textsOf(log), std::vector<std::string>{"Could not save thing: No space left on device"});
    EXPECT_EQ(log.lines().at(0).level, spdlog::level::err);

    // Space returns: the next retry writes the newest state, once.
    file.failing = false;
    file.timer.advance(30s);
    EXPECT_EQ(file.written, std::vector<int>{3});
    EXPECT_FALSE(save.dirty());
    EXPECT_EQ(file.timer.pendingCount(), 0u);
    EXPECT_EQ(textsOf(log).back(), "Saved thing again after 8 failed attempts");

    // A new run of failures is logged again and starts at 1 s again.
    file.attempts.clear();
    file.failing = true;
    save.save();
    file.timer.advance(1s);
    EXPECT_EQ(file.attempts.size(), 2u);
    EXPECT_EQ(textsOf(log).size(), 3u);
}

TEST(RetriedSaveTest, FlushWritesADirtyStateAtOnceAndDiscardForgetsIt)
{
    {
        FlakyFile file;
        RetriedSave save(&file.timer, kel::logger("RetriedSaveTest"), "thing", [&] { return file.write(); });
        save.flush();
        EXPECT_TRUE(file.attempts.empty());  // nothing dirty: nothing written
    }
    {
        FlakyFile file;
        RetriedSave save(&file.timer, kel::logger("RetriedSaveTest"), "thing", [&] { return file.write(); });
        file.failing = true;
        file.state = 1;
        save.save();
        file.failing = false;
        file.state = 2;
        save.flush();
        EXPECT_EQ(file.written, std::vector<int>{2});
        EXPECT_EQ(file.timer.pendingCount(), 0u);
    }
    {
        FlakyFile file;
        RetriedSave save(&file.timer, kel::logger("RetriedSaveTest"), "thing", [&] { return file.write(); });
        file.failing = true;
        save.save();
        save.discard();
        EXPECT_FALSE(save.dirty());
        file.failing = false;
        file.timer.advance(60s);
        save.flush();
        EXPECT_EQ(file.attempts.size(), 1u);
        EXPECT_TRUE(file.written.empty());
    }
}

// The disk still full at quit: the loss is said once, naming what is lost,
// also when the run of failures was logged before; nothing is retried any
// more, and a request still pending at quit (a save() after flush()) writes
// at once.
TEST(RetriedSaveTest, AFailureAtQuitIsLoggedOnceAsLostAndNotRetried)
{
    const std::string lost = "Changes to the thing were not saved at quit: No space left on device";
    for (const bool failedBefore : {false, true}) {
        SCOPED_TRACE(failedBefore);
        FlakyFile file;
        LogCapture log;
        RetriedSave save(&file.timer, kel::logger("RetriedSaveTest"), "thing", [&] { return file.write(); });
        file.failing = failedBefore;
        save.save();
        file.failing = true;
        save.flush();
        file.state = 5;
        save.save();
        save.save();
        EXPECT_EQ(file.attempts.size(), failedBefore ? 4u : 3u);
        std::vector<std::string> expected{lost};
        if (failedBefore)
            expected.insert(expected.begin(), "Could not save thing: No space left on device");
        EXPECT_EQ(textsOf(log), expected);
        EXPECT_EQ(file.timer.pendingCount(), 0u);
        file.timer.advance(60s);
        EXPECT_EQ(file.attempts.size(), failedBefore ? 4u : 3u);
        EXPECT_TRUE(save.dirty());
    }
}

TEST(RetriedSaveTest, WithoutATimerADirtyStateIsWrittenAtTheNextSave)
{
    FlakyFile file;
    RetriedSave save(nullptr, kel::logger("RetriedSaveTest"), "thing", [&] { return file.write(); });
    file.failing = true;
    save.save();
    file.failing = false;
    file.state = 4;
    save.save();
    EXPECT_EQ(file.written, std::vector<int>{4});
    EXPECT_FALSE(save.dirty());
}
