// The texture stage on its own: its trigger clock and slices, what the slices sound like, the
// drive and tone levels, Hold Texture, and the faults it must not have (a re-arm at clock index
// -1, a re-freeze rewriting an audible loop, overflow from extreme input, undefined clock
// conversions, allocation on the audio thread).

#include "EngineTestHelpers.h"
#include "engine/Creative.h"

#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using Frame = std::array<float, 2>;
using prism::Creative;
using prism::CreativeSettings;
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

CreativeSettings settingsOf(float morph, float life, float drive, float fracture, float motion, bool freeze, bool sync,
                            int pattern, int seed = 17)
{
    CreativeSettings s;
    s.morph = morph;
    s.life = life;
    s.drive = drive;
    s.fracture = fracture;
    s.rate = motion;
    s.freeze = freeze;
    s.sync = sync;
    s.pattern = pattern;
    s.seed = seed;
    return s;
}

// A stage prepared with these settings already in force (no ramps running).
std::unique_ptr<Creative> makeStage(const CreativeSettings& s)
{
    auto stage = std::make_unique<Creative>();
    stage->setSettings(s);
    stage->prepare(rate);
    return stage;
}

struct Signal
{
    std::vector<Frame> frames;
    size_t size() const { return frames.size(); }
};

Signal silence(size_t n) { return { std::vector<Frame>(n, Frame { 0.0f, 0.0f }) }; }

Signal tone(size_t n, double hz, float amplitude, bool cosine = false)
{
    Signal s = silence(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double phase = 2.0 * pi * hz * static_cast<double>(i) / rate;
        const float v = amplitude * static_cast<float>(cosine ? std::cos(phase) : std::sin(phase));
        s.frames[i] = { v, v };
    }
    return s;
}

// The engine tests' noise, as frames.
Signal noise(size_t n, float amplitude, std::uint32_t seed = 7)
{
    const auto sides = enginetest::noise(n, amplitude, seed);
    Signal s = silence(n);
    for (size_t i = 0; i < n; ++i)
        s.frames[i] = { sides.left[i], sides.right[i] };
    return s;
}

// Renders through the stage in blocks of `block` frames; `beforeBlock(start)` runs before each
// block (the engine hands over settings there). The envelope is constant.
std::vector<Frame> render(Creative& stage, const Signal& in, float envelope = 0.0f, int block = 512,
                          const std::function<void(size_t)>& beforeBlock = {})
{
    juce::ScopedNoDenormals noDenormals;
    std::vector<Frame> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (beforeBlock && i % static_cast<size_t>(block) == 0)
            beforeBlock(i);
        out[i] = stage.tick(in.frames[i], envelope);
    }
    return out;
}

double rmsOf(const std::vector<Frame>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += 0.5 * (static_cast<double>(x[i][0]) * x[i][0] + static_cast<double>(x[i][1]) * x[i][1]);
    return std::sqrt(sum / static_cast<double>(to - from));
}

double dB(double ratio) { return 20.0 * std::log10(ratio); }

// Amplitude of the `hz` component of the left channel over [from, to) (a whole number of periods).
double amplitudeAt(const std::vector<Frame>& x, double hz, size_t from, size_t to)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double phase = 2.0 * pi * hz * static_cast<double>(i) / rate;
        re += x[i][0] * std::cos(phase);
        im += x[i][0] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

// ------------------------------------------------------------------------------------------------
// Transparency

TEST(TextureStage, BeforePrepareTheOutputIsTheInput)
{
    Creative stage;
    stage.setSettings(settingsOf(1.0f, 1.0f, 1.0f, 1.0f, 2.0f, true, false, 0));
    const auto in = noise(4800, 0.5f);
    const auto out = render(stage, in, 0.3f);
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ(out[i][0], in.frames[i][0]) << i;
        ASSERT_EQ(out[i][1], in.frames[i][1]) << i;
    }
}

TEST(TextureStage, LifeAndMorphZeroWithoutHoldIsExactlyTransparent)
{
    const auto in = noise(static_cast<size_t>(10 * rate), 0.7f);
    for (int pattern = 0; pattern < 4; ++pattern)
        for (bool sync : { true, false })
            for (int seed : { 17, 40000 })
            {
                SCOPED_TRACE(testing::Message() << "pattern " << pattern << " sync " << sync << " seed " << seed);
                auto stage = makeStage(settingsOf(0.0f, 0.0f, 0.45f, 0.5f, 3.0f, false, sync, pattern, seed));
                stage->setTransport(128.0, 0.0, true, true);
                const auto out = render(*stage, in, 0.2f);
                size_t differing = 0;
                for (size_t i = 0; i < in.size(); ++i)
                    differing += (out[i][0] != in.frames[i][0]) + (out[i][1] != in.frames[i][1]);
                EXPECT_EQ(differing, 0u);
            }
}

// ------------------------------------------------------------------------------------------------
// Trigger clock and slices

struct TriggerSeen
{
    int frame;
    long long index;
    int mode, length;
    float jitter;
    bool valid;
    int start;
};

// Runs silence-free input and records every trigger (a trigger sets the 4 ms fade counter).
std::vector<TriggerSeen> triggersOver(Creative& stage, int frames)
{
    std::vector<TriggerSeen> seen;
    const auto in = noise(static_cast<size_t>(frames), 0.3f);
    for (int i = 0; i < frames; ++i)
    {
        stage.tick(in.frames[static_cast<size_t>(i)], 0.0f);
        if (stage.fadeCount == static_cast<int>(0.004 * rate) - 1)
            seen.push_back({ i, stage.lastTrigger, stage.sliceMode, stage.sliceLength, stage.jitter, stage.sliceValid,
                             stage.sliceStart });
    }
    return seen;
}

TEST(TextureStage, SyncedTriggersComeOnSixteenthsWithHashedSlices)
{
    auto stage = makeStage(settingsOf(1.0f, 0.0f, 0.45f, 0.5f, 0.35f, false, true, 0));
    stage->setTransport(120.0, 0.0, true, true);
    const auto seen = triggersOver(*stage, 30001);

    struct Row { int mode; float jitter; int length; bool valid; };
    const Row expected[] {
        { prism::Ratchet, -0.41115f, 32, false },  { prism::Reverse, 0.84872f, 5998, false },
        { prism::Crush, -0.96750f, 11998, false }, { prism::Dropout, -0.14275f, 6000, true },
        { prism::Dropout, 0.55126f, 3000, true },  { prism::Reverse, -0.60812f, 3000, true },
    };
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t k = 0; k < seen.size(); ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(seen[k].frame, 6000 * static_cast<int>(k));
        EXPECT_EQ(seen[k].index, static_cast<long long>(k));
        EXPECT_EQ(seen[k].mode, expected[k].mode);
        EXPECT_NEAR(seen[k].jitter, expected[k].jitter, 1e-5f);
        EXPECT_EQ(seen[k].length, expected[k].length);
        EXPECT_EQ(seen[k].valid, expected[k].valid);
    }
    EXPECT_EQ(seen[3].start, 11998);
}

TEST(TextureStage, PatternsOtherThanScatterGiveOnlyTheirOwnMode)
{
    const int own[] { prism::Ratchet, prism::Reverse, prism::Dropout };
    for (int pattern = 1; pattern <= 3; ++pattern)
    {
        auto stage = makeStage(settingsOf(1.0f, 0.0f, 0.45f, 0.5f, 8.0f, false, false, pattern, 901));
        const auto seen = triggersOver(*stage, 96000);
        ASSERT_GT(seen.size(), 30u);
        for (const auto& t : seen)
            EXPECT_EQ(t.mode, own[pattern - 1]) << "pattern " << pattern;
    }

    // Scatter is the only pattern that crushes, and over a few seconds it plays all four modes.
    auto stage = makeStage(settingsOf(1.0f, 0.0f, 0.45f, 0.5f, 8.0f, false, false, 0, 901));
    int count[4] {};
    for (const auto& t : triggersOver(*stage, 96000))
        ++count[t.mode];
    for (int mode = 0; mode < 4; ++mode)
        EXPECT_GT(count[mode], 0) << mode;
}

TEST(TextureStage, FreeTriggersFollowTheMotionRate)
{
    auto stage = makeStage(settingsOf(1.0f, 0.0f, 0.45f, 0.5f, 0.35f, false, false, 0));
    const auto seen = triggersOver(*stage, 60000);
    ASSERT_EQ(seen.size(), 4u);
    const int frames[] { 0, 17778, 35556, 53334 };
    const int lengths[] { 32, 1612, 3859, 6168 };
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ(seen[k].frame, frames[k]) << k;
        EXPECT_EQ(seen[k].index, static_cast<long long>(k));
        EXPECT_EQ(seen[k].length, lengths[k]) << k;
    }
}

// Morph 1, drive 0, life 0, fracture 1 at 120 BPM: a click into silence, and the frames where the
// output is loud.
std::vector<int> loudFrames(int pattern, int clickFrame, float* peak = nullptr, bool freeze = false, float click = 0.5f)
{
    auto stage = makeStage(settingsOf(1.0f, 0.0f, 0.0f, 1.0f, 0.35f, freeze, true, pattern));
    stage->setTransport(120.0, 0.0, true, true);
    auto in = silence(40000);
    in.frames[static_cast<size_t>(clickFrame)] = { click, click };
    const auto out = render(*stage, in);
    float top = 0.0f;
    for (const auto& f : out)
        top = std::max({ top, std::abs(f[0]), std::abs(f[1]) });
    if (peak != nullptr)
        *peak = top;
    std::vector<int> loud;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs(out[i][0]) > 0.2f)
            loud.push_back(static_cast<int>(i));
    return loud;
}

TEST(TextureStage, SlicesRepeatReverseAndGateWhatWasPlayed)
{
    const auto near = [](const std::vector<int>& loud, std::initializer_list<int> at)
    {
        for (int frame : loud)
        {
            bool ok = false;
            for (int a : at)
                ok = ok || std::abs(frame - a) <= 2;
            EXPECT_TRUE(ok) << "loud at " << frame;
        }
        for (int a : at)
        {
            bool found = false;
            for (int frame : loud)
                found = found || std::abs(frame - a) <= 2;
            EXPECT_TRUE(found) << "nothing heard at " << a;
        }
    };

    near(loudFrames(1, 22000), { 25002, 28002 });   // Ratchet
    near(loudFrames(2, 22000), { 25997, 28997 });   // Reverse

    // Dropout: early in the 6000-sample slice from 18000 the gate is open; past 42 % of it the
    // click passes at the gate's floor of 3.5 %. A small click keeps the drive linear.
    float reference = 0.0f, early = 0.0f, late = 0.0f;
    loudFrames(3, 18500, &reference, true, 0.01f);   // Hold Texture on: the slice section passes y
    loudFrames(3, 18500, &early, false, 0.01f);
    loudFrames(3, 22000, &late, false, 0.01f);
    EXPECT_NEAR(early / reference, 1.0f, 0.01f);
    EXPECT_NEAR(late / reference, 0.035f, 0.002f);
}

// ------------------------------------------------------------------------------------------------
// Drive and tone

TEST(TextureStage, DriveRaisesAHeldSineByItsGain)
{
    const std::pair<float, double> cases[] { { 0.0f, 2.99 }, { 0.45f, 13.79 }, { 1.0f, 21.16 } };
    const float amplitude = 0.001f;   // -60 dBFS
    for (const auto& [drive, expected] : cases)
    {
        SCOPED_TRACE(drive);
        auto settings = settingsOf(1.0f, 0.0f, drive, 0.5f, 0.03f, false, false, 0);
        auto stage = makeStage(settings);
        const auto in = tone(static_cast<size_t>(3 * rate), 1000.0, amplitude);
        const auto out = render(*stage, in, 0.0f, 480, [&](size_t at)
        {
            settings.freeze = at >= static_cast<size_t>(rate);
            stage->setSettings(settings);
        });
        EXPECT_EQ(stage->heldLength, 7680);

        // Triggers come every 1 / 2.06 s; measure between their crossfades, after the hold ramp.
        const size_t from = static_cast<size_t>(1.5 * rate), to = static_cast<size_t>(2.1 * rate);
        const double gain = dB(rmsOf(out, from, to) / (amplitude / std::sqrt(2.0)));
        EXPECT_NEAR(gain, expected, 0.2);
    }
}

TEST(TextureStage, ActivityBrightensTheMovingTone)
{
    // Morph 0 hears the toned signal itself: 100 Hz and 8 kHz, compared with and without activity.
    const auto in = [&]
    {
        Signal s = silence(static_cast<size_t>(rate));
        for (size_t i = 0; i < s.size(); ++i)
        {
            const double t = static_cast<double>(i) / rate;
            const float v = 0.2f * static_cast<float>(std::sin(2.0 * pi * 100.0 * t) + std::sin(2.0 * pi * 8000.0 * t));
            s.frames[i] = { v, v };
        }
        return s;
    }();
    const auto tilt = [&](float envelope)
    {
        auto stage = makeStage(settingsOf(0.0f, 1.0f, 0.45f, 0.5f, 0.03f, false, false, 0));
        const auto out = render(*stage, in, envelope);
        // Early, while the slices' drift is still near 0 (it moves the cutoff and the tilt too).
        const size_t from = 960, to = 5760;
        return dB(amplitudeAt(out, 8000.0, from, to) / amplitudeAt(out, 100.0, from, to));
    };
    EXPECT_GE(tilt(0.25f) - tilt(0.0f), 3.0);
}

// ------------------------------------------------------------------------------------------------
// Hold Texture

TEST(TextureStage, HoldCapturesTheNewestInputOnceActive)
{
    // On from the start: the first frame with more than 40 ms written and active.
    {
        auto stage = makeStage(settingsOf(0.0f, 0.0f, 0.45f, 0.5f, 0.35f, true, true, 0));
        const auto in = tone(4000, 440.0, 0.5f, true);
        for (int i = 0; i <= 1921; ++i)
        {
            EXPECT_FALSE(stage->heldReady) << i;
            stage->tick(in.frames[static_cast<size_t>(i)], 0.0f);
        }
        EXPECT_TRUE(stage->heldReady);
        EXPECT_EQ(stage->heldLength, 1921);
        // The loop is the 1921 frames before the capture frame.
        for (int i = 0; i < 1921; ++i)
            ASSERT_EQ(stage->held[0][static_cast<size_t>(i)], in.frames[static_cast<size_t>(i)][0]);
    }
    // After a second of input the loop is 160 ms long.
    {
        auto settings = settingsOf(0.0f, 0.0f, 0.45f, 0.5f, 0.35f, false, true, 0);
        auto stage = makeStage(settings);
        render(*stage, tone(48000, 440.0, 0.5f));
        settings.freeze = true;
        stage->setSettings(settings);
        stage->tick({ 0.1f, 0.1f }, 0.0f);
        EXPECT_TRUE(stage->heldReady);
        EXPECT_EQ(stage->heldLength, 7680);
    }
    // Switched on in silence: nothing until the input has been active for more than 40 ms.
    {
        auto stage = makeStage(settingsOf(0.0f, 0.0f, 0.45f, 0.5f, 0.35f, true, true, 0));
        render(*stage, silence(24000));
        EXPECT_FALSE(stage->heldReady);
        const auto in = tone(4000, 440.0, 0.5f, true);
        for (int i = 0; i < 1920; ++i)
            stage->tick(in.frames[static_cast<size_t>(i)], 0.0f);
        EXPECT_FALSE(stage->heldReady);
        stage->tick(in.frames[1920], 0.0f);
        EXPECT_TRUE(stage->heldReady);
        EXPECT_EQ(stage->heldLength, 1921);
    }
}

TEST(TextureStage, HeldLoopFadesInRepeatsExactlyAndFadesOut)
{
    auto settings = settingsOf(0.0f, 0.0f, 0.45f, 0.5f, 0.35f, true, true, 0);
    auto stage = makeStage(settings);
    // The capture sets the ramp rising: 1 after exactly 2880 more frames.
    const auto in = noise(24000, 0.5f);
    int capturedAt = -1, fullAt = -1;
    for (int i = 0; i < 24000; ++i)
    {
        stage->tick(in.frames[static_cast<size_t>(i)], 0.0f);
        if (capturedAt < 0 && stage->heldReady)
            capturedAt = i;
        if (fullAt < 0 && stage->holdRamp.getCurrentValue() >= 1.0f)
            fullAt = i;
    }
    ASSERT_EQ(capturedAt, 1921);
    EXPECT_EQ(fullAt - capturedAt, 2880);
    const int length = stage->heldLength;

    // Silence in: the output is the loop, period heldLength, bit for bit.
    const auto held = render(*stage, silence(static_cast<size_t>(3 * length)));
    for (size_t i = 0; i + static_cast<size_t>(length) < held.size(); ++i)
        ASSERT_EQ(std::memcmp(&held[i], &held[i + static_cast<size_t>(length)], sizeof(Frame)), 0) << i;
    EXPECT_GT(rmsOf(held, 0, held.size()), 0.1);

    // Off: the level falls to 0 over 2880 samples from the block that switches it off, and the
    // old loop keeps playing underneath.
    settings.freeze = false;
    stage->setSettings(settings);
    const auto falling = render(*stage, silence(4000));
    for (size_t i = 0; i < falling.size(); ++i)
    {
        const size_t loopIndex = i % static_cast<size_t>(length);   // `held` started at this phase too
        const float level = i < 2879 ? 1.0f - static_cast<float>(i + 1) / 2880.0f : 0.0f;
        ASSERT_NEAR(falling[i][0], held[loopIndex][0] * level, 1e-4f) << i;
    }
}

// ------------------------------------------------------------------------------------------------
// Faults mended

TEST(TextureStage, RelocationToTheSongStartStartsASliceAtIndexMinusOne)
{
    auto stage = makeStage(settingsOf(1.0f, 0.0f, 0.45f, 0.5f, 0.35f, false, true, 0));
    stage->setTransport(120.0, 40.0, true, true);
    render(*stage, noise(48000, 0.3f));

    // A song start, moved back by the latency: clock index -1, and a slice must start at once.
    stage->setTransport(120.0, -0.0853, true, true);
    EXPECT_TRUE(stage->triggerArmed);
    stage->tick({ 0.1f, 0.1f }, 0.0f);
    EXPECT_EQ(stage->lastTrigger, -1);
    EXPECT_EQ(stage->fadeCount, 191);
    EXPECT_EQ(stage->sliceMode, prism::Dropout);
    EXPECT_EQ(stage->sliceLength, 1500);

    // A jump of 0.2 beat only resynchronises the beat clock: no slice until the sixteenth changes.
    stage->setTransport(120.0, 39.775, true, true);   // 0.1 into sixteenth 159 (a re-arming jump)
    stage->tick({ 0.1f, 0.1f }, 0.0f);
    ASSERT_EQ(stage->lastTrigger, 159);
    stage->setTransport(120.0, 39.975, true, true);   // 0.9 into the same sixteenth
    EXPECT_FALSE(stage->triggerArmed);
    EXPECT_DOUBLE_EQ(stage->beats, 39.975);
    for (int i = 0; i < 100; ++i)
        stage->tick({ 0.1f, 0.1f }, 0.0f);
    EXPECT_EQ(stage->lastTrigger, 159);
    EXPECT_EQ(stage->fadeCount, 191 - 100);

    // 0.3 beat re-arms.
    stage->setTransport(120.0, stage->beats + 0.3, true, true);
    EXPECT_TRUE(stage->triggerArmed);
    EXPECT_FALSE(stage->sliceValid);
    stage->tick({ 0.1f, 0.1f }, 0.0f);
    EXPECT_EQ(stage->fadeCount, 191);

    // Not synced, or no position: the host's position is ignored.
    auto free = makeStage(settingsOf(1.0f, 0.0f, 0.45f, 0.5f, 0.35f, false, false, 0));
    free->tick({ 0.1f, 0.1f }, 0.0f);
    free->setTransport(120.0, 17.0, true, true);
    EXPECT_FALSE(free->triggerArmed);
    EXPECT_EQ(free->beats, 1.0 * 140.0 / (60.0 * rate));
}

TEST(TextureStage, RefreezingWaitsForTheOldLoopToFadeOut)
{
    auto settings = settingsOf(0.0f, 0.0f, 0.45f, 0.5f, 0.35f, false, true, 0);
    auto stage = makeStage(settings);
    const size_t n = static_cast<size_t>(2.5 * rate);
    Signal in = silence(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double hz = i < 72000 ? 220.0 : 330.0;
        const float v = 0.5f * static_cast<float>(std::sin(2.0 * pi * hz * static_cast<double>(i) / rate));
        in.frames[i] = { v, v };
    }
    // 220 Hz held from 1 s; the input turns to 330 Hz at 1.5 s; Hold Texture off at 1.7 s and on
    // again 20 ms later.
    const auto out = render(*stage, in, 0.0f, 480, [&](size_t at)
    {
        settings.freeze = (at >= 48000 && at < 81600) || at >= 82560;
        stage->setSettings(settings);
    });
    float largestStep = 0.0f;
    for (size_t i = 48001; i < n; ++i)
        largestStep = std::max(largestStep, std::abs(out[i][0] - out[i - 1][0]));
    EXPECT_LT(largestStep, 0.03f);
    EXPECT_TRUE(stage->heldReady);
    // The new loop holds 330 Hz: about 2 x 330 x 0.16 zero crossings.
    int crossings = 0;
    for (int i = 1; i < stage->heldLength; ++i)
        crossings += (stage->held[0][static_cast<size_t>(i - 1)] < 0.0f) != (stage->held[0][static_cast<size_t>(i)] < 0.0f);
    EXPECT_EQ(stage->heldLength, 7680);
    EXPECT_NEAR(crossings, 105, 3);
}

TEST(TextureStage, ExtremeFiniteInputLeavesEveryStateFinite)
{
    auto heavy = settingsOf(1.0f, 1.0f, 1.0f, 1.0f, 8.0f, false, false, 0);
    const size_t n = static_cast<size_t>(4 * rate);
    const size_t burstStart = 24000, burstEnd = 28800;
    const auto clean = noise(n, 0.25f);
    Signal burst = clean;
    for (size_t i = burstStart; i < burstEnd; ++i)
    {
        const float big = i < 26400 ? 3.0e38f : 1.0e30f;
        burst.frames[i] = { (i & 1) != 0 ? big : -big, (i & 2) != 0 ? big : -big };
    }

    for (bool switching : { false, true })
    {
        SCOPED_TRACE(switching);
        auto settings = heavy;
        auto stage = makeStage(settings);
        const auto out = render(*stage, burst, 0.3f, 480, [&](size_t at)
        {
            settings.freeze = switching && at >= 20000 && at < 40000 && (at / 2400) % 2 == 0;
            stage->setSettings(settings);
        });
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE(std::isfinite(out[i][0]) && std::isfinite(out[i][1])) << i;

        if (! switching)
        {
            auto reference = makeStage(heavy);
            const auto expected = render(*reference, clean, 0.3f);
            const size_t from = burstEnd + static_cast<size_t>(2.2 * rate), to = from + 24000;
            EXPECT_NEAR(dB(rmsOf(out, from, to) / rmsOf(expected, from, to)), 0.0, 1.0);
        }
        EXPECT_TRUE(std::isfinite(stage->power) && std::isfinite(stage->dcOut[0]) && std::isfinite(stage->tiltLow[1]));
    }

    // A broken host's beat position: finite, so it is taken; the clock conversion stays defined.
    auto synced = makeStage(settingsOf(1.0f, 1.0f, 1.0f, 1.0f, 8.0f, false, true, 0));
    synced->setTransport(120.0, 1e300, true, true);
    const auto out = render(*synced, noise(4800, 0.25f));
    for (const auto& f : out)
        ASSERT_TRUE(std::isfinite(f[0]) && std::isfinite(f[1]));
    synced->setTransport(120.0, -1e308, true, true);
    render(*synced, noise(4800, 0.25f));
}

// ------------------------------------------------------------------------------------------------
// The slice section computed only when needed gives the same output as computing it every frame.

TEST(TextureStage, DeferredSliceOutputIsBitIdentical)
{
    const auto in = noise(static_cast<size_t>(6 * rate), 0.4f);
    std::vector<Frame> outputs[2];
    for (bool eager : { false, true })
    {
        auto settings = settingsOf(0.0f, 0.6f, 0.8f, 0.9f, 6.0f, false, false, 0);
        auto stage = makeStage(settings);
        stage->eagerSlices = eager;
        outputs[eager ? 1 : 0] = render(*stage, in, 0.2f, 256, [&](size_t at)
        {
            const size_t blockIndex = at / 256;
            settings.morph = (blockIndex % 7 == 3 || blockIndex % 11 == 5) ? 1.0f : 0.0f;
            settings.freeze = (blockIndex / 40) % 3 == 1;
            settings.drive = (blockIndex / 25) % 2 == 0 ? 0.8f : 0.3f;
            stage->setSettings(settings);
        });
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    EXPECT_EQ(std::memcmp(outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof(Frame)), 0);
}

TEST(TextureStage, TickAllocatesNothing)
{
    auto settings = settingsOf(1.0f, 1.0f, 1.0f, 1.0f, 8.0f, false, false, 0);
    auto stage = makeStage(settings);
    const auto in = noise(static_cast<size_t>(rate), 0.4f);
    bool captured = false;
    {
        vexlatest::AllocationScope scope;
        for (size_t i = 0; i < in.size(); ++i)
        {
            if (i == 24000)
            {
                settings.freeze = true;
                stage->setSettings(settings);
                stage->setTransport(90.0, 3.0, true, true);
            }
            stage->tick(in.frames[i], 0.3f);
            captured = captured || stage->heldReady;
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_TRUE(captured);
}

} // namespace
