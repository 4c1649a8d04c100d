#pragma once

#include "platform/MediaClock.h"
#include "rendering/LayerMediaSource.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace kel::test {

// The clips of the video tests, written once per test binary into a private
// temporary folder (removed at exit).
class VideoFixtures {
public:
    static const VideoFixtures& get();

    std::filesystem::path dir;
    std::filesystem::path count30;  // 32 × 18, 30 frames at 30 fps, frame i grey 8·i, top two rows red
    std::filesystem::path count60;  // same, 60 frames, grey 4·i
    std::filesystem::path bframes;  // 64 × 36 H.264 (qp 1), 60 frames, luma 16 + 3·i, GOP 10, 2 B-frames
    std::filesystem::path alpha;    // 16 × 16 red at alpha 128, PNG RGBA
    std::filesystem::path odd;      // 33 × 19, pixel (x, y) = (7x, 13y, 100)
    std::filesystem::path cutIndex; // count30 cut in half, index at the end
    std::filesystem::path cutData;  // count30 with the index first, cut in half

    // Fresh path in the fixture folder for tests that write their own files.
    std::filesystem::path scratch(const std::string& name) const;

private:
    VideoFixtures();
    ~VideoFixtures();
};

// Drives a LayerMediaSource on a manual clock in steps of 1/30 s, settling
// after each step.
//
// setSource() and setPlayback() run on the source's control queue whenever it
// gets to them, and what they start (a load, a restart from frame 0, a new
// rate) is anchored at the clock's reading at that moment. A command issued
// right before goTo() may therefore take effect at either step. Move the
// clock to the step a command belongs to first, then issue it and settle().
class SourceDriver {
public:
    static constexpr double kStart = 100.0;  // host time of step 0
    static constexpr auto kHangGuard = std::chrono::seconds(20);

    SourceDriver();
    ~SourceDriver();

    // Host time of step k: kStart + k / 30, computed, never summed.
    static double hostAt(int step) { return kStart + step / 30.0; }
    void goTo(int step);
    void settle();
    int step() const { return m_step; }
    double now() const { return m_clock->now(); }

    // The count clips' frame number at the current step (grey level / `greyStep`), -1 for none.
    int frameNumber(int greyStep);

    std::shared_ptr<ManualMediaClock> clock() const { return m_clock; }
    rendering::LayerMediaSource& source() { return *m_source; }
    std::shared_ptr<rendering::LayerMediaSource>& sourcePtr() { return m_source; }

private:
    std::shared_ptr<ManualMediaClock> m_clock;
    std::shared_ptr<rendering::LayerMediaSource> m_source;
    int m_step = 0;
};

// The grey level of a count clip's frame below its red rows; -1 for none.
int greyOf(const rendering::VideoFrame* frame);

// Threads of this process, from procfs.
int processThreadCount();
// The thread count once it has come down to `expected`, or what it is when
// the hang guard runs out: a thread that pthread_join has returned for stays
// listed in procfs until the kernel has finished its exit, and on a busy
// machine that thread may wait for a core to finish it.
int settledThreadCount(int expected);

}  // namespace kel::test
