// Gesture lanes through the processor: recording with the host stopped, and a COLOR recording
// replayed into the engine one bar later in time with the host.

#include "ProcessorKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

using namespace vexlatest;

constexpr int blockSize = 512;
constexpr double beatsPerSample = 120.0 / 60.0 / testRate;
constexpr double latencyBeats = 2048.0 * beatsPerSample;

struct HostRun
{
    std::unique_ptr<ZindoVexlaProcessor> p = makeProcessor(2, testRate, blockSize);
    FakePlayHead head;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
    long long position = 0;   // host samples played

    HostRun()
    {
        p->setPlayHead(&head);
        p->setParameterValue("gesturePlay", 1.0f);
        p->setParameterValue("gestureBars", 0.0f);   // 1 bar
    }
    ~HostRun() { p->setPlayHead(nullptr); }

    // One block; the host's beat position advances with it while playing.
    void block(bool playing = true, double stoppedAt = 0.0)
    {
        head.set(120.0, playing ? static_cast<double>(position) * beatsPerSample : stoppedAt, playing);
        buffer.clear();
        midi.clear();
        p->processBlock(buffer, midi);
        if (playing)
            position += blockSize;
    }

    // The lane clock at the last sample of the block just played.
    double lastLaneBeat() const
    {
        return static_cast<double>(position - 1) * beatsPerSample - latencyBeats;
    }
};

TEST(GestureLanesProcessor, RecordsWhileTheHostIsStopped)
{
    HostRun run;
    run.p->gestures.commands[0].fetch_or(prism::Record);

    // Two bars at 120 BPM in 512-sample blocks, the host reporting one fixed beat position.
    for (int i = 0; i < 2 * 96000 / blockSize; ++i)
        run.block(false, 3.0);

    const auto s = run.p->gestures.status(0);
    EXPECT_TRUE(s.hasClip);
    EXPECT_FALSE(s.recording);
    prism::Gestures::Clip clip;
    ASSERT_TRUE(run.p->gestures.published[0].read(clip));
    EXPECT_DOUBLE_EQ(clip.beats, 4.0);
}

TEST(GestureLanesProcessor, ColourRecordingReplaysOneBarLater)
{
    HostRun run;
    run.p->gestures.commands[0].fetch_or(prism::Record);

    // The COLOR parameter steps from 0 to 1 across the bar, block by block.
    struct Step { double from, to; float value; };
    std::vector<Step> history;
    const int barBlocks = 96000 / blockSize + 1;
    for (int k = 0; k < barBlocks + 2 && (k == 0 || run.p->gestures.status(0).recording); ++k)
    {
        run.p->setParameterValue("colour", static_cast<float>(k) / static_cast<float>(barBlocks - 1));
        const double from = run.lastLaneBeat() + beatsPerSample;
        run.block();
        history.push_back({ from, run.lastLaneBeat(), run.p->engine.settings.colour });
    }
    ASSERT_FALSE(run.p->gestures.status(0).recording);
    ASSERT_TRUE(run.p->gestures.status(0).hasClip);
    prism::Gestures::Clip clip;
    ASSERT_TRUE(run.p->gestures.published[0].read(clip));
    EXPECT_DOUBLE_EQ(clip.beats, 4.0);

    // Held at 0.3 from now on; during the next bar the engine's COLOR target replays the staircase:
    // at every beat position the value the parameter had one bar earlier, within a point or so.
    // A point keeps the value written last into it (the first sample of the next point), the replay
    // interpolates towards the next point, and 256 points replay what 255 intervals recorded, so the
    // replay may lead by up to three points and lag by none; one more point either side for the
    // block edges.
    run.p->setParameterValue("colour", 0.3f);
    const double point = 4.0 / 256.0;
    int checked = 0;
    while (run.lastLaneBeat() < clip.origin + 7.9)
    {
        run.block();
        const double earlier = run.lastLaneBeat() - 4.0;
        float lo = 2.0f, hi = -1.0f;
        for (const auto& h : history)
            if (h.to >= earlier - point && h.from <= earlier + 4.0 * point)
            {
                lo = std::min(lo, h.value);
                hi = std::max(hi, h.value);
            }
        if (hi < lo)
            continue;   // before the recording's first sample
        const float replayed = run.p->engine.colourTarget;
        EXPECT_GE(replayed, lo - 1e-5f) << "beat " << earlier;
        EXPECT_LE(replayed, hi + 1e-5f) << "beat " << earlier;
        EXPECT_FLOAT_EQ(run.p->gestures.status(0).value, replayed);
        ++checked;
    }
    EXPECT_GT(checked, 150);

    // Playback off: the live value.
    run.p->setParameterValue("gesturePlay", 0.0f);
    run.block();
    EXPECT_FLOAT_EQ(run.p->engine.colourTarget, 0.3f);
    EXPECT_FALSE(run.p->gestures.status(0).playing);

    // A take-over as the dial's drag sends it: the live value, and the clip paused.
    run.p->setParameterValue("gesturePlay", 1.0f);
    run.block();
    EXPECT_TRUE(run.p->gestures.status(0).playing);
    run.p->gestures.commands[0].fetch_or(prism::TakeOver);
    run.block();
    EXPECT_FLOAT_EQ(run.p->engine.colourTarget, 0.3f);
    EXPECT_FALSE(run.p->gestures.status(0).playing);
    EXPECT_TRUE(run.p->gestures.status(0).hasClip);
}

TEST(GestureLanesProcessor, GrainPositionIsOverriddenOnlyWhileItsLaneReplays)
{
    HostRun run;
    run.block();
    EXPECT_FALSE(run.p->engine.grains.positionOverridden);

    run.p->gestures.commands[1].fetch_or(prism::Record);
    run.block();
    EXPECT_TRUE(run.p->gestures.status(1).recording);
    EXPECT_FALSE(run.p->engine.grains.positionOverridden);

    run.p->gestures.commands[1].fetch_or(prism::EndRecord);
    run.block();
    EXPECT_TRUE(run.p->gestures.status(1).playing);
    EXPECT_TRUE(run.p->engine.grains.positionOverridden);

    run.p->gestures.commands[1].fetch_or(prism::Pause);
    run.block();
    EXPECT_FALSE(run.p->engine.grains.positionOverridden);
}

} // namespace
