/*
 * Checks the monitor stage exactly as the engine's prepare leaves it. Each test copies the monitor
 * out of an engine prepared at 48 kHz and drives the copy one frame at a time with five synthetic
 * buses. The suites cover each selectable mode, the loudness match of the reference against the
 * full mix, and the bypass path. A last suite checks the ramp and smoothing settings that prepare
 * gives the monitor and the ambience bed at three rates.
 */
#include "engine/Engine.h"
#include "engine/Monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using Frame = std::array<float, 2>;
constexpr double rate = 48000.0;

class MonitorTest : public ::testing::Test
{
protected:
    // The engine is destroyed when SetUp returns, so only the copied monitor lives on and every
    // test starts from the same prepared state.
    void SetUp() override
    {
        // The monitor exactly as the engine's prepare leaves it.
        auto engine = std::make_unique<prism::Engine>();
        engine->prepare(rate);
        m = engine->monitor;
    }

    // Distinct buses: full, reference, colour, ambience, tails.
    static std::array<Frame, 5> buses(int i, float referenceLevel = 0.5f)
    {
        const float t = static_cast<float>(i) / static_cast<float>(rate);
        const float s = std::sin(6.2831853f * 220.0f * t);
        // The full bus is a 0.5-amplitude anti-phase sine and the reference is the same sine at
        // referenceLevel, so their loudness ratio is 0.5 / referenceLevel. The other buses are
        // constants that differ per channel, so any leak into the output shows.
        return { Frame { 0.5f * s, -0.5f * s },
                 Frame { referenceLevel * s, referenceLevel * s },
                 Frame { 0.3f, -0.3f },
                 Frame { 0.2f, 0.1f },
                 Frame { -0.1f, 0.4f } };
    }

    Frame tick(int i, bool bypass = false, float referenceLevel = 0.5f)
    {
        const auto b = buses(i, referenceLevel);
        return m.tick(b[0], b[1], b[2], b[3], b[4], bypass);
    }

    prism::Monitor m;
};

class MonitorMode : public MonitorTest, public ::testing::WithParamInterface<int> {};

TEST_P(MonitorMode, ReachesItsBusIn16ms)
{
    const int mode = GetParam();
    m.select(static_cast<prism::MonitorMode>(mode));
    // At 48 kHz this is 768 frames, the gain ramp length, after which the old bus must be gone.
    const int length = static_cast<int>(std::floor(0.016 * rate));

    for (int i = 0; i < length; ++i)
        tick(i);

    // Mode k must then give bus k exactly, scaled by the match gain only for MatchedDry.
    for (int i = length; i < length + 500; ++i)
    {
        const Frame out = tick(i);
        const auto b = buses(i);
        const float g = mode == prism::MatchedDry ? m.match : 1.0f;
        for (size_t c = 0; c < 2; ++c)
            EXPECT_FLOAT_EQ(out[c], b[static_cast<size_t>(mode)][c] * g) << "frame " << i;
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MonitorMode, ::testing::Values(0, 1, 2, 3, 4));

TEST_F(MonitorTest, CrossfadeHalfwayMixesOldAndNewBus)
{
    m.select(prism::ColorOnly);
    // 384 frames, half the 768-frame ramp, so after the last tick (frame 383) the full and colour
    // gains both stand at 0.5.
    const int half = static_cast<int>(std::floor(0.016 * rate)) / 2;
    Frame out {};
    for (int i = 0; i < half; ++i)
        out = tick(i);
    const auto b = buses(half - 1);
    EXPECT_NEAR(out[0], 0.5f * b[0][0] + 0.5f * b[2][0], 1e-4f);
}

TEST_F(MonitorTest, UnknownModeSilencesEveryBus)
{
    // 7 is outside the five modes, so the full gain fades out with nothing fading in; 2000 frames
    // is well past the fade.
    m.select(static_cast<prism::MonitorMode>(7));
    Frame out {};
    for (int i = 0; i < 2000; ++i)
        out = tick(i);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
}

struct MatchCase
{
    float referenceLevel;   // the full bus has amplitude 0.5
    float expectedGain;
};

class MonitorMatch : public MonitorTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(MonitorMatch, ReferenceIsBroughtToTheFullMixLoudnessWithin9dB)
{
    const auto c = GetParam();
    m.select(prism::MatchedDry);
    // Four seconds is many times the 0.55 s and 0.23 s time constants, so the match has settled.
    for (int i = 0; i < static_cast<int>(4.0 * rate); ++i)
        tick(i, false, c.referenceLevel);

    EXPECT_NEAR(m.match, c.expectedGain, 0.02f * c.expectedGain);
    // sqrt(8) is +9 dB and sqrt(0.125) is -9 dB; the tiny factors allow only float rounding at the
    // limits.
    EXPECT_LE(m.match, std::sqrt(8.0f) * 1.0001f);
    EXPECT_GE(m.match, std::sqrt(0.125f) * 0.9999f);
}

INSTANTIATE_TEST_SUITE_P(Levels, MonitorMatch,
                         ::testing::Values(MatchCase { 0.5f, 1.0f },
                                           MatchCase { 0.25f, 2.0f },          // 6 dB quieter
                                           MatchCase { 1.0f, 0.5f },           // 6 dB louder
                                           MatchCase { 0.05f, std::sqrt(8.0f) },   // 20 dB: held at +9 dB
                                           MatchCase { 5.0f, std::sqrt(0.125f) })); // held at -9 dB

TEST_F(MonitorTest, SilentReferenceNeverMovesTheMatch)
{
    for (int i = 0; i < static_cast<int>(2.0 * rate); ++i)
        tick(i, false, 0.0f);
    EXPECT_EQ(m.matchTarget, 1.0f);
    EXPECT_EQ(m.match, 1.0f);
}

TEST_F(MonitorTest, SilenceKeepsThePreviousMatch)
{
    for (int i = 0; i < static_cast<int>(3.0 * rate); ++i)
        tick(i, false, 0.25f);
    EXPECT_NEAR(m.matchTarget, 2.0f, 0.05f);

    const Frame zero {};
    const auto silentTick = [this, &zero] { m.tick(zero, zero, zero, zero, zero, false); };
    // Twelve seconds is about 22 of the 0.55 s power time constants, enough to bring the full
    // power below 1e-8.
    for (int i = 0; i < static_cast<int>(12.0 * rate); ++i)
        silentTick();
    ASSERT_LT(m.fullPower, 1e-8f);
    const float held = m.matchTarget;
    EXPECT_NEAR(held, 2.0f, 0.05f);
    for (int i = 0; i < static_cast<int>(1.0 * rate); ++i)
        silentTick();
    EXPECT_EQ(m.matchTarget, held);
}

TEST_F(MonitorTest, BypassPassesFullBitForBitAndFreezesTheFollowers)
{
    m.select(prism::AmbienceOnly);
    for (int i = 0; i < 100; ++i)
        tick(i);
    const auto before = m;   // plain value copy of the state

    for (int i = 100; i < 5000; ++i)
    {
        const auto b = buses(i);
        // Bypass must return the full bus exactly, even though the AmbienceOnly fade is still
        // under way after only 100 frames.
        const Frame out = m.tick(b[0], b[1], b[2], b[3], b[4], true);
        ASSERT_EQ(out[0], b[0][0]);
        ASSERT_EQ(out[1], b[0][1]);
    }
    EXPECT_EQ(m.counter, before.counter);
    EXPECT_EQ(m.fullPower, before.fullPower);
    EXPECT_EQ(m.referencePower, before.referencePower);
    EXPECT_EQ(m.match, before.match);
    // Unchanged remaining steps show the crossfade was paused during bypass, not continued.
    EXPECT_EQ(m.gains[3].getRemainingSteps(), before.gains[3].getRemainingSteps());
}

} // namespace

// ---- what the engine's prepare gives the monitor and the ambience bed, at three rates ----------

class PreparedStages : public ::testing::TestWithParam<double>
{
};

TEST_P(PreparedStages, MonitorAndAmbienceTimesFollowTheRate)
{
    const double sr = GetParam();
    auto engine = std::make_unique<prism::Engine>();
    engine->prepare(sr);

    const auto& mon = engine->monitor;
    EXPECT_FLOAT_EQ(mon.powerCoef, static_cast<float>(1.0 - std::exp(-1.0 / (0.55 * sr))));
    EXPECT_FLOAT_EQ(mon.matchCoef, static_cast<float>(1.0 - std::exp(-1.0 / (0.23 * sr))));
    for (size_t k = 0; k < mon.gains.size(); ++k)
    {
        // Ramp lengths truncate: 0.016 s at 44.1 kHz is 705.6 frames and must be 705.
        EXPECT_EQ(mon.gains[k].getLength(), static_cast<int>(0.016 * sr)) << k;
        EXPECT_EQ(mon.gains[k].getCurrentValue(), k == 0 ? 1.0f : 0.0f) << "full mix selected, " << k;
        EXPECT_FALSE(mon.gains[k].isSmoothing());
    }
    EXPECT_EQ(mon.match, 1.0f);

    const auto& bed = engine->ambience;
    EXPECT_DOUBLE_EQ(bed.sampleRate, sr);
    for (const auto* ramp : { &bed.level, &bed.duck, &bed.tone, &bed.send })
        EXPECT_EQ(ramp->getLength(), static_cast<int>(0.035 * sr));
    EXPECT_EQ(bed.restartFade.getLength(), static_cast<int>(0.012 * sr));
    // The hold length rounds instead: 1234.8 frames at 44.1 kHz must be 1235.
    EXPECT_EQ(bed.holdLength, static_cast<int>(std::lround(0.028 * sr)));
    EXPECT_EQ(bed.start, -1.0f) << "the first begin restarts";
    EXPECT_EQ(bed.gate.getCurrentValue(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, PreparedStages, ::testing::Values(44100.0, 48000.0, 96000.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });
