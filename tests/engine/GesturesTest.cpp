// Gesture lanes: recording and replay in time with the beat clock, the lane commands, host jumps,
// the "GESTURES" tree (validation of untrusted clips, exact round trips) and the hand-off between
// the audio thread and the savers.

#include "engine/Gestures.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace
{

using prism::Gestures;
using Clip = Gestures::Clip;

// Drives the lanes as the processor does: one beginBlock with a valid position that advances with
// the block length, one tick per sample, publish at the end. 48 kHz.
struct Rig
{
    // Each rig owns its own lanes, so every table row and case starts from empty lanes.
    std::unique_ptr<Gestures> g = std::make_unique<Gestures>();
    double bpm = 120.0;
    long long sample = 0;      // samples since the clock was last placed
    double origin = 0.0;       // beat position of `sample` 0
    int bars = 1;
    bool play = true;
    std::array<float, 3> live { 0.5f, 0.5f, 0.5f };
    std::array<float, 3> out {};

    // At 120 BPM and 48 kHz a sample is 120 / 60 / 48000 = 1/24000 beat, so a 512-sample block
    // advances 512/24000 beat and 24000 samples make one beat; the expected values below count in
    // these units.
    double ppq() const { return origin + static_cast<double>(sample) * bpm / 60.0 / 48000.0; }
    // Moves the clock without passing the samples in between, as a host relocation does; the next
    // begin reports the new position.
    void place(double beat) { origin = beat; sample = 0; }
    // Always reports a valid position, together with the rig's tempo, bar count and play flag.
    void begin() { g->beginBlock(bpm, ppq(), true, bars, play); }
    std::array<float, 3> tick()
    {
        // Keeps the last output in out, so the checks can read the final value after run.
        out = g->tick(live[0], live[1], live[2]);
        ++sample;
        return out;
    }
    void run(int n = 512)
    {
        begin();
        for (int i = 0; i < n; ++i)
            tick();
        g->publish();
    }
    // fetch_or lets several bits sent before a block merge into one command word, which the block
    // then handles at once.
    void send(int lane, unsigned bits) { g->commands[static_cast<size_t>(lane)].fetch_or(bits); }
    // Reads the lane's published snapshot; the EXPECT fails the test if nothing could be read.
    Clip publishedClip(int lane) const
    {
        Clip c;
        EXPECT_TRUE(g->published[static_cast<size_t>(lane)].read(c));
        return c;
    }
};

// Points climb by 1/255 from 0 at point 0 to 1 at point 255; for example point 64 holds 64/255,
// about 0.251.
Clip rampClip(double beats = 4.0, double origin = 0.0)
{
    Clip c;
    for (int i = 0; i < Gestures::pointCount; ++i)
        c.points[static_cast<size_t>(i)] = static_cast<float>(i) / 255.0f;
    c.beats = beats;
    c.origin = origin;
    c.has = true;
    return c;
}

Clip flatClip(float value, double beats, double origin = 0.0)
{
    Clip c;
    c.points.fill(value);
    c.beats = beats;
    c.origin = origin;
    c.has = true;
    return c;
}

// JUCE's text form of raw bytes, as the saved state carries it.
juce::String encodeBytes(const void* data, size_t size)
{
    return juce::MemoryBlock(data, size).toBase64Encoding();
}

// 1024 bytes are the 256 four-byte floats of the points.
juce::String encodePoints(const std::array<float, 256>& points) { return encodeBytes(points.data(), 1024); }

// Writes the five properties in the order lane, beats, origin, active, data, which the save test
// also requires; there is no property for has, because a child by itself stands for a clip.
juce::ValueTree clipChild(int lane, const Clip& c)
{
    juce::ValueTree child("CLIP");
    child.setProperty("lane", lane, nullptr);
    child.setProperty("beats", c.beats, nullptr);
    child.setProperty("origin", c.origin, nullptr);
    child.setProperty("active", c.active, nullptr);
    child.setProperty("data", encodePoints(c.points), nullptr);
    return child;
}

// The replayed value of a clip at a beat position, straight from the definition of the loop.
float replayAt(const Clip& c, double beat)
{
    // Subtracting the floor wraps the phase into 0..1, negative beats included; for example beat
    // -1 on a 4-beat clip gives -0.25, then 0.75.
    double phase = (beat - c.origin) / c.beats;
    phase -= std::floor(phase);
    const double p = phase * 256.0;
    // The mask keeps the index within 0..255 even if phase * 256 rounds up to 256.
    const int i = static_cast<int>(std::floor(p)) & 255;
    const float a = c.points[static_cast<size_t>(i)];
    // Linear interpolation towards the next point, wrapping from point 255 to point 0; on the
    // ramp, beat 1.0 gives p = 64 and the value 64/255.
    return a + (c.points[static_cast<size_t>((i + 1) & 255)] - a) * static_cast<float>(p - std::floor(p));
}

// A rig whose lane 0 holds the 4-beat ramp clip, adopted from a restore.
Rig rigWithRamp()
{
    Rig r;
    juce::ValueTree tree("GESTURES");
    tree.appendChild(clipChild(0, rampClip()), nullptr);
    r.g->restore(tree);
    // One 512-sample block adopts the restored clip and leaves the clock at 512/24000 beat, the
    // position the command rows' expected values start from.
    r.run();
    EXPECT_TRUE(r.g->clips[0].has);
    return r;
}

bool sameClip(const Clip& a, const Clip& b)
{
    // Exact comparison of all five fields, with points compared element by element.
    return a.points == b.points && a.beats == b.beats && a.origin == b.origin && a.has == b.has && a.active == b.active;
}

// ---- recording and replay ------------------------------------------------------------------------

TEST(GestureLanes, RecordsOneBarAndReplaysItInTimeWithTheClock)
{
    Rig r;
    r.bars = 1;
    // Record is queued before the first block, so recording starts at beat 0 with one bar.
    r.send(0, prism::Record);

    // Live value n / 96000 at sample n (counted from 0), blocks of 512 at 120 BPM.
    long long finishedAt = -1;
    float firstProgress = -1.0f, lastProgress = -1.0f;
    // The 200000-sample bound stops the loop if the recording never ends by itself.
    while (finishedAt < 0 && r.sample < 200000)
    {
        r.begin();
        for (int i = 0; i < 512; ++i)
        {
            // The live value reaches 1 at sample 96000, which is four beats at 1/24000 beat per
            // sample.
            r.live[0] = static_cast<float>(r.sample) / 96000.0f;
            // The state is read before the tick so that the sample which ends the recording is
            // still seen. Because tick has already advanced the counter, that sample's index is
            // sample - 1.
            const bool wasRecording = r.g->recordState[0] != 0;
            r.tick();
            if (wasRecording && firstProgress < 0.0f)
                firstProgress = r.g->progress[0];
            if (wasRecording)
                lastProgress = r.g->progress[0];
            if (wasRecording && r.g->recordState[0] == 0 && finishedAt < 0)
                finishedAt = r.sample - 1;
        }
        r.g->publish();
    }

    // It ends by itself at the sample whose beat position reaches the 4-beat length.
    EXPECT_EQ(finishedAt, 96000);
    EXPECT_FLOAT_EQ(firstProgress, 0.0f);
    EXPECT_NEAR(lastProgress, 1.0f, 1e-6);

    const auto clip = r.publishedClip(0);
    EXPECT_TRUE(clip.has);
    EXPECT_TRUE(clip.active);
    EXPECT_DOUBLE_EQ(clip.beats, 4.0);
    EXPECT_DOUBLE_EQ(clip.origin, 0.0);
    const auto s = r.g->status(0);
    EXPECT_TRUE(s.hasClip);
    EXPECT_TRUE(s.playing);
    EXPECT_FALSE(s.recording);

    struct Row { double beat; float expected; };
    // These are one loop after the recording. Each beat adds about 0.251, 64 of the 256 points,
    // and the last row sits halfway across the seam, about the mean of the last and first values.
    const Row rows[] = { { 4.0, 0.0039271f }, { 5.0, 0.2549063f }, { 6.0, 0.5058854f }, { 7.0, 0.7568646f },
                         { 7.9921875, 0.5019635f } };   // phase 255.5 / 256: the seam from point 255 to 0

    // Replay follows the beat position alone, so halving the tempo must leave every value
    // unchanged.
    for (double tempo : { 120.0, 60.0 })
    {
        r.bpm = tempo;
        for (const auto& row : rows)
        {
            // A placement followed by a single tick reads the replay at exactly that beat.
            r.place(row.beat);
            r.begin();
            EXPECT_NEAR(r.tick()[0], row.expected, 1e-6) << "beat " << row.beat << " at " << tempo << " BPM";
        }
    }

    // A relocation of the host: the first sample already replays the new position.
    r.bpm = 120.0;
    // Beat 9 is one four-beat loop past beat 5, so it must repeat beat 5's value on the first
    // sample.
    r.place(9.0);
    r.begin();
    EXPECT_NEAR(r.tick()[0], 0.2549063f, 1e-6);
}

TEST(GestureLanes, RecordLengthFollowsTheBars)
{
    // A bar count of 0 behaves like 1, and 16 bars are capped at 32 beats. At four beats per bar
    // the other rows run from 4 to 32 beats.
    const std::pair<int, double> rows[] = { { 0, 4.0 }, { 1, 4.0 }, { 2, 8.0 }, { 4, 16.0 }, { 8, 32.0 }, { 16, 32.0 } };
    for (const auto& [bars, beats] : rows)
    {
        Rig r;
        r.bars = bars;
        r.send(2, prism::Record);
        // 2000 blocks are about 42.7 beats at 512/24000 beat each, enough for the longest 32-beat
        // recording; block 0 runs regardless, because recording only starts inside that block.
        for (int block = 0; block < 2000 && (block == 0 || r.g->recordState[2] != 0); ++block)
            r.run();
        ASSERT_EQ(r.g->recordState[2], 0) << bars << " bars";
        EXPECT_DOUBLE_EQ(r.publishedClip(2).beats, beats) << bars << " bars";
        EXPECT_TRUE(r.g->status(2).hasClip);
    }
}

// ---- commands ------------------------------------------------------------------------------------

TEST(GestureLanes, CommandsActInTheirFixedOrder)
{
    struct Row
    {
        const char* name;
        std::function<void(Rig&)> act;
        std::function<void(Rig&)> check;
    };

    // Each row runs against a fresh rigWithRamp, so its act starts 512 samples into a lane that
    // replays the 4-beat ramp.
    const std::vector<Row> rows {
        { "RecordAndEndInOneWord",
          [](Rig& r) {
              // Record and EndRecord in the same word give a clip of the shortest length, 0.25
              // beat, filled with one value.
              r.send(0, prism::Record | prism::EndRecord);
              r.run();
          },
          [](Rig& r) {
              const auto c = r.publishedClip(0);
              EXPECT_DOUBLE_EQ(c.beats, 0.25);
              EXPECT_TRUE(c.has);
              EXPECT_EQ(r.g->recordState[0], 0);
              // The lane's last value (the ramp's replay at the end of the previous block).
              const float last = replayAt(rampClip(), 512.0 / 24000.0 - 1.0 / 24000.0);
              for (float p : c.points)
                  EXPECT_NEAR(p, last, 1e-6);
          } },
        { "EndAfterATenthOfABeat",
          [](Rig& r) {
              r.send(0, prism::Record);
              // 2400 samples at 1/24000 beat each make a tenth of a beat. The live value climbs
              // from 0.2 by 1/4800 per sample, to about 0.7.
              r.begin();
              for (int i = 0; i < 2400; ++i)
              {
                  r.live[0] = 0.2f + static_cast<float>(i) / 4800.0f;
                  r.tick();
              }
              r.g->publish();
              // EndRecord arrives in the next block, and one sample is enough to end the
              // recording; the clip length still comes out at the 0.25-beat minimum.
              r.send(0, prism::EndRecord);
              r.run(1);
          },
          [](Rig& r) {
              const auto c = r.publishedClip(0);
              EXPECT_DOUBLE_EQ(c.beats, 0.25);
              // Built from the first 0.1 / 4 of the buffer: points 0 .. 6.375 stretched over 256.
              const auto& rec = r.g->recordings[0].points;
              EXPECT_FLOAT_EQ(c.points[0], rec[0]);
              EXPECT_NEAR(c.points[40], rec[1], 1e-6);   // t = 40 * 6.375 / 255 = 1
              EXPECT_NEAR(c.points[255], rec[6] + 0.375f * (rec[7] - rec[6]), 1e-6);
              EXPECT_GT(rec[6], 0.6f);   // the recorded part rises through the tenth of a beat
          } },
        { "ClearAndPlayInOneWord",
          [](Rig& r) {
              // Clear empties the lane and the Play in the same word has nothing left to play, so
              // the output is the rig's live 0.5.
              r.send(0, prism::Clear | prism::Play);
              r.run();
          },
          [](Rig& r) {
              EXPECT_FALSE(r.publishedClip(0).has);
              EXPECT_FALSE(r.g->status(0).hasClip);
              EXPECT_FALSE(r.g->status(0).playing);
              EXPECT_FLOAT_EQ(r.out[0], 0.5f);
          } },
        { "ClearAndRecordInOneWord",
          [](Rig& r) {
              r.send(0, prism::Clear | prism::Record);
              r.live[0] = 0.3f;
              r.run();
          },
          [](Rig& r) {
              // Clear wins and the Record bit is dropped: no recording starts, the clip is gone
              // and the live value comes through.
              EXPECT_FALSE(r.publishedClip(0).has);
              EXPECT_EQ(r.g->recordState[0], 0);
              const auto status = r.g->status(0);
              EXPECT_FALSE(status.hasClip);
              EXPECT_FALSE(status.recording);
              EXPECT_FALSE(status.playing);
              EXPECT_FLOAT_EQ(r.out[0], 0.3f);
          } },
        { "TakeOverWhileRecording",
          [](Rig& r) {
              // TakeOver during a recording leaves the recording running and the clip active.
              r.send(0, prism::Record);
              r.run();
              r.send(0, prism::TakeOver);
              r.run();
          },
          [](Rig& r) {
              EXPECT_TRUE(r.g->status(0).recording);
              EXPECT_TRUE(r.g->clips[0].active);
          } },
        { "TakeOverWhileIdle",
          [](Rig& r) {
              // Without a recording, TakeOver keeps the clip but makes it inactive, so the live
              // 0.8 passes through.
              r.send(0, prism::TakeOver);
              r.live[0] = 0.8f;
              r.run();
          },
          [](Rig& r) {
              EXPECT_FALSE(r.publishedClip(0).active);
              EXPECT_FALSE(r.g->status(0).playing);
              EXPECT_TRUE(r.g->status(0).hasClip);
              EXPECT_FLOAT_EQ(r.out[0], 0.8f);
          } },
        { "PauseThenPlayResumesAtTheClockPhase",
          [](Rig& r) {
              r.send(0, prism::Pause);
              // 24000 samples are one beat spent paused, while the clock keeps counting.
              r.run(24000);   // one beat paused
              r.send(0, prism::Play);
              r.begin();
              r.tick();
          },
          [](Rig& r) {
              // Play resumes where the clock is, 512 + 24000 samples, about 1.021 beat into the
              // ramp, and not where the pause began.
              const double beat = (512.0 + 24000.0) / 24000.0;
              EXPECT_NEAR(r.out[0], replayAt(rampClip(), beat), 1e-6);
              EXPECT_GT(r.out[0], 0.25f);   // not the clip start
          } },
        { "ToggleActiveTwice",
          [](Rig& r) {
              // Two toggles must give back the clip unchanged and playing; the first one alone
              // stops the replay.
              r.send(0, prism::ToggleActive);
              r.run();
              EXPECT_FALSE(r.g->status(0).playing);
              r.send(0, prism::ToggleActive);
              r.run();
          },
          [](Rig& r) {
              EXPECT_TRUE(sameClip(r.publishedClip(0), rampClip()));
              EXPECT_TRUE(r.g->status(0).playing);
          } },
        { "BitsFromTwoThreadsBetweenBlocks",
          [](Rig& r) {
              // Two threads each OR one bit into the same word before the block. The block then
              // sees Record and EndRecord together, which gives the 0.25-beat clip, and leaves the
              // word at 0.
              std::thread a([&] { r.send(0, prism::Record); });
              std::thread b([&] { r.send(0, prism::EndRecord); });
              a.join();
              b.join();
              r.run();
          },
          [](Rig& r) {
              EXPECT_DOUBLE_EQ(r.publishedClip(0).beats, 0.25);
              EXPECT_EQ(r.g->commands[0].load(), 0u);
          } },
    };

    for (const auto& row : rows)
    {
        // Labels any failure with the row's name.
        SCOPED_TRACE(row.name);
        auto r = rigWithRamp();
        row.act(r);
        row.check(r);
    }
}

TEST(GestureLanes, StatusOfAnUnknownLaneIsEmpty)
{
    auto r = rigWithRamp();
    // Lanes outside 0..2 report an all-false, all-zero status instead of indexing the arrays.
    for (int lane : { -1, 3 })
    {
        const auto s = r.g->status(lane);
        EXPECT_FALSE(s.hasClip || s.playing || s.recording);
        EXPECT_EQ(s.progress, 0.0f);
        EXPECT_EQ(s.value, 0.0f);
    }
}

// ---- cancels -------------------------------------------------------------------------------------

TEST(GestureLanes, HostJumpsCancelARecordingAndKeepThePreviousClip)
{
    // Jumps of 0.06 and 0.04 beat, about 1440 and 960 samples at 120 BPM; the first cancels the
    // recording and the second does not.
    for (double jump : { 0.06, 0.04 })
    {
        SCOPED_TRACE(jump);
        auto r = rigWithRamp();
        r.send(0, prism::Record);
        r.run();
        r.run();
        ASSERT_TRUE(r.g->status(0).recording);

        // Jumps ahead of where the clock would have reached by counting samples.
        r.place(r.ppq() + jump);
        r.run();
        if (jump > 0.05)
        {
            EXPECT_FALSE(r.g->status(0).recording);
            EXPECT_TRUE(sameClip(r.publishedClip(0), rampClip()));
            EXPECT_TRUE(r.g->status(0).playing);
            // The previous clip plays on at the host's position.
            r.begin();
            // The position is read before the tick advances it, so it is the beat of that tick.
            const double beat = r.ppq();
            EXPECT_NEAR(r.tick()[0], replayAt(rampClip(), beat), 1e-6);
        }
        else
        {
            EXPECT_TRUE(r.g->status(0).recording);
        }
    }
}

TEST(GestureLanes, ARestoredClipAdoptedDuringARecordingReplacesIt)
{
    auto r = rigWithRamp();
    r.send(0, prism::Record);
    r.run();
    ASSERT_TRUE(r.g->status(0).recording);

    // Two beats long, starting at beat 1, with every point 0.75, so the first output after
    // adoption shows which clip plays.
    const auto restored = flatClip(0.75f, 2.0, 1.0);
    juce::ValueTree tree("GESTURES");
    tree.appendChild(clipChild(0, restored), nullptr);
    r.g->restore(tree);
    r.run();

    EXPECT_FALSE(r.g->status(0).recording);
    EXPECT_TRUE(sameClip(r.publishedClip(0), restored));
    EXPECT_FLOAT_EQ(r.out[0], 0.75f);
}

TEST(GestureLanes, ANonFiniteTempoOrLiveValueKeepsTheClockAndTheRecordingFinite)
{
    auto r = rigWithRamp();
    r.send(1, prism::Record);
    // Lane 1 records a NaN live value with a NaN tempo and no host position, for four blocks.
    r.live[1] = std::numeric_limits<float>::quiet_NaN();
    for (int block = 0; block < 4; ++block)
    {
        r.g->beginBlock(std::numeric_limits<double>::quiet_NaN(), 0.0, false, 1, true);
        for (int i = 0; i < 512; ++i)
            for (float v : r.g->tick(0.5f, r.live[1], 0.5f))
                ASSERT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f);
        r.g->publish();
    }
    EXPECT_TRUE(std::isfinite(r.g->clock));
    // A NaN tempo leaves the beat rate at that of 140 BPM, not at the 120 the rig last used.
    EXPECT_DOUBLE_EQ(r.g->beatsPerSample, 140.0 / 60.0 / 48000.0);
    // NaN live values are stored as zeros.
    for (float p : r.g->recordings[1].points)
        EXPECT_EQ(p, 0.0f);

    // A clock that is no longer finite starts again at 0.
    r.g->clock = std::numeric_limits<double>::infinity();
    // Without a host position, a clock that is no longer finite is restarted at 0 instead of being
    // carried on.
    r.g->beginBlock(120.0, 0.0, false, 1, true);
    EXPECT_EQ(r.g->clock, 0.0);
}

TEST(GestureLanes, AClipWhoseOriginLiesFarFromTheClockReplaysFiniteValues)
{
    // Dividing a distance near 1.7e308 by 0.25 beat exceeds the largest double, so a phase
    // computed as in replayAt would not be finite. Both the output and the progress must still
    // stay within 0..1.
    for (const double origin : { -1.7e308, 1.7e308 })
    {
        Rig r;
        juce::ValueTree tree("GESTURES");
        tree.appendChild(clipChild(0, rampClip(0.25, origin)), nullptr);
        r.g->restore(tree);
        for (int block = 0; block < 4; ++block)
        {
            r.run(256);
            EXPECT_TRUE(std::isfinite(r.out[0]) && r.out[0] >= 0.0f && r.out[0] <= 1.0f) << origin;
            const float progress = r.g->status(0).progress;
            EXPECT_TRUE(progress >= 0.0f && progress <= 1.0f) << origin;
        }
    }
}

// ---- idle blocks ---------------------------------------------------------------------------------

// The processor takes a whole block of lanes at once while none records or replays: the result,
// the lane clock (bit for bit) and what is published must be those of ticking frame by frame.
TEST(GestureLanes, AnIdleBlockTakenAtOnceMatchesTickingFrameByFrame)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::array<float, 3> live;
        double bpm;
        bool hasPosition;
        bool play;
        bool clip;        // lane 0 holds a clip
        bool clipActive;
        bool idle;        // what idle() must say
    };
    // Four of the cases must count as idle and take the block at once; the replaying clip must
    // not.
    const Case cases[] {
        { "empty lanes", { 0.3f, 0.7f, 0.1f }, 120.0, true, true, false, true, true },
        { "out of range and non-finite live values", { -2.0f, nan, inf }, 97.0, false, true, false, true, true },
        { "paused clip", { 0.25f, 0.5f, 0.75f }, 133.0, true, true, true, false, true },
        { "replay switched off", { 1.0f, 0.0f, 0.5f }, 61.5, false, false, true, true, true },
        { "replaying clip", { 0.25f, 0.5f, 0.75f }, 120.0, true, true, true, true, false },
    };
    // The lengths include an empty block and one longer than any block the rig runs.
    const int lengths[] { 0, 1, 16, 511, 512, 4097 };

    for (const auto& c : cases)
    {
        Rig plain, block;
        // Both rigs get the same clip and tempo, so they differ only in how the block is taken.
        for (Rig* r : { &plain, &block })
        {
            if (c.clip)
            {
                auto clip = rampClip();
                clip.active = c.clipActive;
                juce::ValueTree tree("GESTURES");
                tree.appendChild(clipChild(0, clip), nullptr);
                r->g->restore(tree);
            }
            r->bpm = c.bpm;
        }

        double beat = 3.0;
        for (const int n : lengths)
        {
            plain.g->beginBlock(c.bpm, beat, c.hasPosition, 1, c.play);
            block.g->beginBlock(c.bpm, beat, c.hasPosition, 1, c.play);
            // Once idle() says false, the case stops, since tickIdle is only meant for idle
            // blocks.
            ASSERT_EQ(block.g->idle(), c.idle) << c.name;
            if (! c.idle)
                break;

            std::array<float, 3> last {};
            for (int i = 0; i < n; ++i)
                last = plain.g->tick(c.live[0], c.live[1], c.live[2]);
            const auto once = block.g->tickIdle(c.live[0], c.live[1], c.live[2], n);
            plain.g->publish();
            block.g->publish();

            // An empty block produces no output to compare; the clock and the status are still
            // compared.
            if (n > 0)
                for (size_t k = 0; k < 3; ++k)
                    EXPECT_EQ(once[k], last[k]) << c.name << " lane " << k << " block " << n;
            // Exact double comparison, so tickIdle must advance the clock by the same arithmetic
            // as n single ticks.
            EXPECT_EQ(block.g->clock, plain.g->clock) << c.name << " block " << n;
            for (int lane = 0; lane < 3; ++lane)
            {
                const auto a = plain.g->status(lane), b = block.g->status(lane);
                EXPECT_EQ(b.value, a.value) << c.name << " lane " << lane;
                EXPECT_EQ(b.progress, a.progress) << c.name << " lane " << lane;
                EXPECT_EQ(b.playing, a.playing) << c.name << " lane " << lane;
                EXPECT_EQ(b.recording, a.recording) << c.name << " lane " << lane;
            }
            // Each block reports a position 0.37 beat further on, which differs from what the
            // samples advanced.
            beat += 0.37;
        }
    }

    // A lane that records is never idle, armed or running.
    Rig r;
    // An armed lane is not idle even before its first tick.
    r.send(2, prism::Record);
    r.begin();
    EXPECT_FALSE(r.g->idle());
    r.tick();
    EXPECT_FALSE(r.g->idle());
}

// ---- restore validation --------------------------------------------------------------------------

TEST(GestureLanes, RestoreRejectsEveryMalformedClip)
{
    using Mutate = std::function<void(juce::ValueTree&)>;
    // Encoded points of a flat 0.4 clip, used as the starting point for corrupted text.
    const auto valid = encodePoints(flatClip(0.4f, 4.0).points);
    const auto withPoint = [](float value) {
        auto points = flatClip(0.4f, 4.0).points;
        points[5] = value;
        return encodePoints(points);
    };
    const auto setData = [](juce::String text) { return Mutate([text](juce::ValueTree& c) { c.setProperty("data", text, nullptr); }); };
    const auto setProp = [](const char* id, juce::var v) { return Mutate([id, v](juce::ValueTree& c) { c.setProperty(id, v, nullptr); }); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1020 bytes are four short of the 1024 that 256 points take.
    std::vector<char> thousand(1020, 7);

    struct Row
    {
        const char* name;
        Mutate mutate;
        bool accepted;
    };
    const std::vector<Row> rows {
        { "NegativeCount", setData("-1.A"), false },
        { "HugeCount", setData("2000000000.A"), false },
        { "CountWithoutText", setData("1024."), false },
        { "OneCharacterShort", setData(valid.dropLastCharacters(1)), false },
        { "OneCharacterLong", setData(valid + "A"), false },
        { "ForeignCharacter", setData(valid.substring(0, 100) + "!" + valid.substring(101)), false },
        { "Only1020Bytes", setData(encodeBytes(thousand.data(), thousand.size())), false },
        { "PointAboveOne", setData(withPoint(1.5f)), false },
        { "NaNPoint", setData(withPoint(std::numeric_limits<float>::quiet_NaN())), false },
        { "NegativeZeroPoint", setData(withPoint(-0.0f)), true },
        { "BeatsTooShort", setProp("beats", 0.2), false },
        { "BeatsTooLong", setProp("beats", 40.0), false },
        { "BeatsNaN", setProp("beats", nan), false },
        { "BeatsShortest", setProp("beats", 0.25), true },
        { "BeatsLongest", setProp("beats", 32.0), true },
        { "OriginInfinite", setProp("origin", std::numeric_limits<double>::infinity()), false },
        { "LaneThree", setProp("lane", 3), false },
        { "LaneMinusOne", setProp("lane", -1), false },
        { "LaneMissing", Mutate([](juce::ValueTree& c) { c.removeProperty("lane", nullptr); }), false },
        { "DataMissing", Mutate([](juce::ValueTree& c) { c.removeProperty("data", nullptr); }), false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        Rig r;
        juce::ValueTree tree("GESTURES");
        tree.appendChild(clipChild(0, flatClip(0.1f, 4.0)), nullptr);
        // The corrupted child sits on lane 1, between two valid clips, so a rejection must not
        // disturb lanes 0 or 2.
        auto middle = clipChild(1, flatClip(0.4f, 4.0));
        row.mutate(middle);
        tree.appendChild(middle, nullptr);
        tree.appendChild(clipChild(2, flatClip(0.9f, 8.0)), nullptr);

        vexlatest::AllocationScope scope;
        EXPECT_NO_THROW(r.g->restore(tree));
        // The largest allocation the scope records must stay within 64 KiB, even for the row that
        // claims two billion bytes.
        EXPECT_LE(scope.largest(), 64u * 1024u);
        r.run();

        EXPECT_TRUE(r.g->status(0).hasClip);
        EXPECT_TRUE(r.g->status(2).hasClip);
        EXPECT_EQ(r.g->status(1).hasClip, row.accepted);
        if (row.accepted)
        {
            // The bool turns into 0 or 1, so the negative-zero row expects point 5 at 0 and every
            // other accepted row keeps 0.4.
            EXPECT_EQ(r.g->clips[1].points[5], 0.4f * (std::string(row.name) != "NegativeZeroPoint"));
            // A restored -0.0 is stored as +0.0.
            EXPECT_FALSE(std::signbit(r.g->clips[1].points[5]));
            // The accepted length is the row's own value: 0.25, 32 or the default 4.
            EXPECT_EQ(r.g->clips[1].beats, static_cast<double>(middle.getProperty("beats")));
        }
    }
}

TEST(GestureLanes, RestoreTakesTheLaterChildAndEmptiesLanesWithoutOne)
{
    Rig r;
    juce::ValueTree tree("GESTURES");
    tree.appendChild(clipChild(1, flatClip(0.2f, 4.0)), nullptr);
    // The second child for lane 1 has another type and is inactive, yet it replaces the first one.
    juce::ValueTree other("SOMETHING");   // any child type counts
    const auto source = clipChild(1, flatClip(0.6f, 8.0, 2.0));
    for (const auto* id : { "lane", "beats", "origin", "active", "data" })
        other.setProperty(id, source.getProperty(id), nullptr);
    other.setProperty("active", false, nullptr);
    tree.appendChild(other, nullptr);
    r.g->restore(tree);
    r.run();
    auto expected = flatClip(0.6f, 8.0, 2.0);
    expected.active = false;
    EXPECT_TRUE(sameClip(r.publishedClip(1), expected));
    EXPECT_FALSE(r.g->status(0).hasClip);
    EXPECT_FALSE(r.g->status(2).hasClip);

    // Both an empty GESTURES tree and an invalid tree empty all three lanes.
    for (const auto& empty : { juce::ValueTree("GESTURES"), juce::ValueTree() })
    {
        r.g->restore(empty);
        r.run();
        for (int lane = 0; lane < 3; ++lane)
            EXPECT_FALSE(r.g->status(lane).hasClip);
    }
}

TEST(GestureLanes, RestoreClearsPendingCommands)
{
    auto r = rigWithRamp();
    // Commands queued before the restore are dropped, so neither the Clear nor the Record takes
    // effect in the next block.
    r.send(0, prism::Clear);
    r.send(2, prism::Record);
    juce::ValueTree tree("GESTURES");
    tree.appendChild(clipChild(0, rampClip()), nullptr);
    r.g->restore(tree);
    r.run();
    EXPECT_TRUE(r.g->status(0).hasClip);
    EXPECT_FALSE(r.g->status(2).recording);
}

// ---- save ----------------------------------------------------------------------------------------

juce::ValueTree threeLaneTree()
{
    juce::ValueTree tree("GESTURES");
    // An inactive clip, together with a length of 12/7 and origins of 0.1 and -1/3 that have no
    // short decimal form, tests an exact round trip. Lane 1 stays empty.
    auto first = rampClip(4.0, 0.1);
    first.active = false;
    tree.appendChild(clipChild(0, first), nullptr);
    tree.appendChild(clipChild(2, flatClip(0.3f, 12.0 / 7.0, -1.0 / 3.0)), nullptr);
    return tree;
}

TEST(GestureLanes, SaveBeforeTheNextBlockReturnsTheRestoredClips)
{
    Rig r;
    const auto tree = threeLaneTree();
    r.g->restore(tree);
    // Straight after restore, before any block has adopted anything, save already returns the same
    // text.
    EXPECT_EQ(r.g->save().toXmlString(), tree.toXmlString());

    // The same after adoption, and an invalid tree saves nothing, even before the next block.
    r.run();
    EXPECT_EQ(r.g->save().toXmlString(), tree.toXmlString());
    r.g->restore(juce::ValueTree());
    // An invalid tree clears what save returns at once, without waiting for a block.
    EXPECT_EQ(r.g->save().getNumChildren(), 0);
}

TEST(GestureLanes, SaveRestoreSaveIsExact)
{
    Rig r;
    r.g->restore(threeLaneTree());
    r.run();
    const auto first = r.g->save();
    const auto xml = first.toXmlString();

    Rig again;
    again.g->restore(first);
    again.run();
    const auto second = again.g->save();
    EXPECT_TRUE(second.isEquivalentTo(first));
    EXPECT_EQ(second.toXmlString(), xml);

    // Back through the XML text (every property a string then), as a host's project does.
    auto fromText = juce::ValueTree::fromXml(xml);
    ASSERT_TRUE(fromText.isValid());
    Rig third;
    third.g->restore(fromText);
    third.run();
    EXPECT_EQ(third.g->save().toXmlString(), xml);

    EXPECT_TRUE(first.getType() == juce::Identifier("GESTURES"));
    EXPECT_EQ(first.getNumProperties(), 0);
    ASSERT_EQ(first.getNumChildren(), 2);
    const int lanes[] = { 0, 2 };
    for (int i = 0; i < 2; ++i)
    {
        const auto child = first.getChild(i);
        EXPECT_TRUE(child.hasType("CLIP"));
        ASSERT_EQ(child.getNumProperties(), 5);
        const char* order[] = { "lane", "beats", "origin", "active", "data" };
        for (int p = 0; p < 5; ++p)
            EXPECT_EQ(child.getPropertyName(p).toString(), order[p]);
        EXPECT_EQ(static_cast<int>(child.getProperty("lane")), lanes[i]);
        const auto data = child.getProperty("data").toString();
        // 1024 bytes are 8192 bits, which take 1366 characters at six bits each, after the five
        // characters of "1024.".
        EXPECT_EQ(data.length(), 1371);
        EXPECT_TRUE(data.startsWith("1024."));
    }
    EXPECT_EQ(static_cast<double>(first.getChild(1).getProperty("beats")), 12.0 / 7.0);
    EXPECT_FALSE(static_cast<bool>(first.getChild(0).getProperty("active")));
    EXPECT_EQ(static_cast<double>(first.getChild(1).getProperty("origin")), -1.0 / 3.0);
}

// ---- threads -------------------------------------------------------------------------------------

// Clips that identify themselves: every point equal, and the length and origin derived from the
// point value (restored), or a 0.25-beat clip of one value (recorded with Record and EndRecord
// in one word).
Clip markedClip(int n)
{
    // n % 64 keeps the value in 0..63/64, so the lengths run from 1 to 16.75 beats, inside the
    // accepted 0.25..32.
    const float value = static_cast<float>(n % 64) / 64.0f;
    return flatClip(value, 1.0 + value * 16.0, value * 3.0);
}

// A clip mixed from two restores, or a half-written one, fails this check: points that disagree,
// or a length and origin that differ from the values derived from its points.
bool isWholeClip(const Clip& c)
{
    for (float p : c.points)
        if (p != c.points[0])
            return false;
    if (c.beats == 0.25)
        return true;
    const auto marked = flatClip(c.points[0], 1.0 + c.points[0] * 16.0, c.points[0] * 3.0);
    return c.beats == marked.beats && c.origin == marked.origin;
}

TEST(GestureLanesThreads, SavedClipsAreNeverTorn)
{
    auto g = std::make_unique<Gestures>();
    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 }, torn { 0 }, blocks { 0 };

    // The audio thread runs 512-sample blocks at 120 BPM, advancing the position by 512/24000 beat
    // each time, until stopped.
    std::thread audio([&] {
        double ppq = 0.0;
        while (! stop.load())
        {
            g->beginBlock(120.0, ppq, true, 1, true);
            for (int i = 0; i < 512; ++i)
                g->tick(0.5f, 0.25f, 0.75f);
            g->publish();
            ppq += 512.0 / 24000.0;
            blocks.fetch_add(1);
        }
    });

    // Each worker loops over four actions picked at random: restore marked clips, save and check
    // every child, read the statuses, or send commands.
    auto worker = [&](unsigned seed) {
        std::mt19937 rng(seed);
        int n = static_cast<int>(seed);
        while (! stop.load())
        {
            switch (rng() % 4)
            {
                case 0:
                {
                    juce::ValueTree tree("GESTURES");
                    for (int lane = 0; lane < 3; ++lane)
                        if (rng() % 4 != 0)
                            tree.appendChild(clipChild(lane, markedClip(++n)), nullptr);
                    g->restore(tree);
                    break;
                }
                case 1:
                {
                    const auto tree = g->save();
                    for (const auto& child : tree)
                    {
                        // Each saved child goes into a fresh instance, and the child is read back
                        // from incoming without running a block. A failed read, an empty clip or a
                        // mixed clip counts as torn.
                        Gestures check;
                        juce::ValueTree one("GESTURES");
                        one.appendChild(child.createCopy(), nullptr);
                        check.restore(one);
                        Clip c;
                        const int lane = child.getProperty("lane");
                        if (! check.incoming[static_cast<size_t>(lane)].read(c) || ! c.has || ! isWholeClip(c))
                            torn.fetch_add(1);
                    }
                    saves.fetch_add(1);
                    break;
                }
                case 2:
                    for (int lane = 0; lane < 3; ++lane)
                        (void) g->status(lane);
                    break;
                default:
                {
                    const int lane = static_cast<int>(rng() % 3);
                    static constexpr unsigned others[] = { prism::Play, prism::Pause, prism::TakeOver, prism::ToggleActive };
                    // Half of the commands record a 0.25-beat clip of one value, which isWholeClip
                    // accepts.
                    if (rng() % 2 == 0)
                        g->commands[static_cast<size_t>(lane)].fetch_or(prism::Record | prism::EndRecord);
                    else
                        g->commands[static_cast<size_t>(lane)].fetch_or(others[rng() % 4]);
                    break;
                }
            }
        }
    };

    std::thread a(worker, 11u), b(worker, 23u);
    // Two workers and the audio thread run for five seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    a.join();
    b.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(saves.load(), 0);
    EXPECT_GT(blocks.load(), 0);
}

TEST(GestureLanesThreads, TheAudioSideNeitherWaitsNorAllocates)
{
    auto g = std::make_unique<Gestures>();
    juce::ValueTree tree("GESTURES");
    for (int lane = 0; lane < 3; ++lane)
        tree.appendChild(clipChild(lane, markedClip(lane + 5)), nullptr);
    g->restore(tree);

    // Another thread holds the savers' mutex for the whole run.
    std::mutex gate;
    std::condition_variable changed;
    bool holding = false, release = false;
    // The holder locks the Gestures mutex, then waits on the gate until it is released. The main
    // thread waits until the holder reports that it holds the lock.
    std::thread holder([&] {
        std::lock_guard<std::mutex> held(g->mutex);
        std::unique_lock<std::mutex> lock(gate);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(gate);
        changed.wait(lock, [&] { return holding; });
    }

    // From here on, the allocation count must stay at zero.
    vexlatest::AllocationScope scope;
    double ppq = 0.0;
    for (int block = 0; block < 100; ++block)
    {
        // Every tenth block writes new clips straight into incoming for all lanes, so their
        // adoption runs under the test as well.
        if (block % 10 == 0)
            for (size_t lane = 0; lane < 3; ++lane)
                g->incoming[lane].write(markedClip(block + static_cast<int>(lane)));
        // Even blocks send Record and odd blocks send EndRecord with Play, one lane at a time. All
        // of this runs while the mutex is held.
        g->commands[static_cast<size_t>(block % 3)].fetch_or(block % 2 == 0 ? prism::Record : prism::EndRecord | prism::Play);
        g->beginBlock(120.0, ppq, true, 1, true);
        for (int i = 0; i < 512; ++i)
            g->tick(0.5f, 0.5f, 0.5f);
        g->publish();
        ppq += 512.0 / 24000.0;
    }
    // If the audio side waited on the held mutex, the test would hang before this check.
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(g->status(0).hasClip);

    {
        // Releases the holder, which then unlocks the mutex and finishes.
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    changed.notify_all();
    holder.join();
}

} // namespace
