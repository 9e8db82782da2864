// The engine's timing contract: the dry path is the input delayed by exactly 2048 samples, the
// effect never runs ahead of it, the transient duck and the feedback echoes land where the
// listener expects them, and reset/prepare leave the engine in a reproducible state.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace
{

constexpr int latency = 2048;

struct DryCase
{
    double rate;
    std::vector<int> blocks;
};

class EngineDryPath : public ::testing::TestWithParam<DryCase> {};

// With the mix at 0 and 0 dB output, what leaves the engine is the input, 2048 samples later.
TEST_P(EngineDryPath, MixZeroGivesInputDelayedBy2048)
{
    const auto c = GetParam();
    auto s = plainSettings();
    s.mix = 0.0f;
    s.output = 0.0f;
    auto engine = makeEngine(s, c.rate);

    const auto in = noise(static_cast<size_t>(0.4 * c.rate), 0.7f, 3);
    const auto out = render(*engine, in, s, c.blocks);

    for (size_t i = 0; i < in.size(); ++i)
    {
        const float expectL = i >= latency ? in.left[i - latency] : 0.0f;
        const float expectR = i >= latency ? in.right[i - latency] : 0.0f;
        ASSERT_NEAR(out.left[i], expectL, 1e-6f) << "sample " << i;
        ASSERT_NEAR(out.right[i], expectR, 1e-6f) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, EngineDryPath,
                         ::testing::Values(DryCase { 44100.0, { 512 } },
                                           DryCase { 44100.0, { 1, 7, 300, 2049 } },
                                           DryCase { 48000.0, { 64 } },
                                           DryCase { 48000.0, { 4096, 13, 1000 } },
                                           DryCase { 96000.0, { 256 } },
                                           DryCase { 96000.0, { 3, 8192, 777 } }));

// Nothing of an impulse reaches the output before the dry path delivers it (with the spectral
// share at 0 everything else is strictly causal behind the latency).
TEST(EngineDryPath, ImpulseGivesExactZerosBefore2048)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto s = plainSettings();
        s.spectral = 0.0f;
        auto engine = makeEngine(s, rate);
        Stereo in(6000);
        in.left[0] = in.right[0] = 1.0f;
        const auto out = render(*engine, in, s);
        for (int i = 0; i < latency; ++i)
        {
            ASSERT_EQ(out.left[static_cast<size_t>(i)], 0.0f) << rate << " Hz, sample " << i;
            ASSERT_EQ(out.right[static_cast<size_t>(i)], 0.0f) << rate << " Hz, sample " << i;
        }
        EXPECT_GT(std::fabs(out.left[latency]), 0.1f);
        EXPECT_GT(peakOf(out, latency + 1, out.size()), 0.0f);   // the effect rings on
    }
}

// Bypass fades the effect out over 35 ms; afterwards only the delayed input times the output
// gain is left.
TEST(EngineBypass, AfterTheFadeOutputIsDelayedInputTimesGain)
{
    const double rate = 48000.0;
    auto s = plainSettings();   // output -3 dB
    auto engine = makeEngine(s, rate);
    const auto all = noise(48000, 0.5f, 8);
    Stereo before(24000), after(24000);
    for (size_t i = 0; i < 24000; ++i)
    {
        before.left[i] = all.left[i];
        before.right[i] = all.right[i];
        after.left[i] = all.left[i + 24000];
        after.right[i] = all.right[i + 24000];
    }
    render(*engine, before, s);   // the effect is sounding

    s.bypass = true;
    const auto out = render(*engine, after, s, { 128 });
    const float gain = std::pow(10.0f, 0.05f * -3.0f);
    const auto fade = static_cast<size_t>(0.035 * rate);

    float effectDuringFade = 0.0f;
    for (size_t i = 0; i < fade; ++i)
        effectDuringFade = std::max(effectDuringFade, std::fabs(out.left[i] - all.left[24000 + i - latency] * gain));
    EXPECT_GT(effectDuringFade, 1e-3f) << "the effect fades out rather than stopping at once";

    for (size_t i = fade; i < out.size(); ++i)
    {
        ASSERT_NEAR(out.left[i], all.left[24000 + i - latency] * gain, 1e-6f) << i;
        ASSERT_NEAR(out.right[i], all.right[24000 + i - latency] * gain, 1e-6f) << i;
    }
}

// Settings given before prepare apply at once; a change after prepare ramps over 35 ms.
TEST(EngineSettings, BeforePrepareNoRampAfterPrepareRamp)
{
    auto s = plainSettings();
    s.mix = 0.25f;
    s.output = -6.0f;
    s.width = 0.1f;
    auto engine = makeEngine(s, 48000.0);
    EXPECT_FLOAT_EQ(engine->mixRamp.getCurrentValue(), 0.25f);
    EXPECT_EQ(engine->mixRamp.getRemainingSteps(), 0);
    EXPECT_FLOAT_EQ(engine->outputGain.getCurrentValue(), std::pow(10.0f, -0.3f));
    EXPECT_FLOAT_EQ(engine->widthRamp.getCurrentValue(), 0.1f);
    EXPECT_FLOAT_EQ(engine->activeRamp.getCurrentValue(), 1.0f);
    EXPECT_DOUBLE_EQ(engine->colour, static_cast<double>(s.colour));

    s.mix = 0.75f;
    engine->setSettings(s, false);
    EXPECT_EQ(engine->mixRamp.getRemainingSteps(), 1680);   // floor(0.035 x 48000)
    EXPECT_FLOAT_EQ(engine->mixRamp.getCurrentValue(), 0.25f);
}

TEST(EngineSettings, OutputAtMinus100IsSilentMinus99_9IsNot)
{
    for (float dB : { -100.0f, -120.0f, -99.9f })
    {
        auto s = plainSettings();
        s.output = dB;
        auto engine = makeEngine(s, 48000.0);
        const auto out = render(*engine, noise(8000, 0.8f), s);
        if (dB <= -100.0f)
            EXPECT_EQ(peakOf(out), 0.0f) << dB;
        else
            EXPECT_GT(peakOf(out), 0.0f) << dB;
    }
}

// A second prepare at another rate leaves everything snapped and sized for the new rate; a rate
// a host should never send falls back to 48 kHz.
TEST(EnginePrepare, NewRateResizesAndSnaps)
{
    auto s = plainSettings();
    auto engine = makeEngine(s, 44100.0);
    s.mix = 0.5f;
    engine->setSettings(s, false);
    render(*engine, noise(1000, 0.3f), s);
    engine->prepare(96000.0);

    EXPECT_EQ(engine->feedbackDelay[0].size(), static_cast<size_t>(2.1 * 96000.0) + 1);
    EXPECT_EQ(engine->feedbackDelay[1].size(), engine->feedbackDelay[0].size());
    for (auto* r : { &engine->mixRamp, &engine->widthRamp, &engine->outputGain, &engine->spectralRamp,
                     &engine->motionRamp, &engine->activeRamp, &engine->layerRamp })
    {
        EXPECT_EQ(r->getRemainingSteps(), 0);
        EXPECT_EQ(r->getLength(), 3360);
    }
    EXPECT_EQ(engine->lowcutCoef.getRemainingSteps(), 0);
    EXPECT_EQ(engine->transientDuck.getRemainingSteps(), 0);
    EXPECT_EQ(engine->lowcutCoef.getLength(), 1920);
    EXPECT_FLOAT_EQ(engine->mixRamp.getCurrentValue(), 0.5f);

    for (double bad : { 0.0, -44100.0, std::nan(""), HUGE_VAL })
    {
        engine->prepare(bad);
        EXPECT_EQ(engine->sampleRate, 48000.0) << bad;
        const auto out = render(*engine, noise(3000, 0.5f), s);
        EXPECT_TRUE(allFinite(out));
    }
}

// Rates a host would never use but the engine accepts: far below the lattice's band (which once
// put its passes beyond the last bin) and low enough for the feedback delays to be a frame or two.
TEST(EngineRates, TinyRatesRunAndStayFinite)
{
    auto s = plainSettings();
    s.spectral = 1.0f;
    s.motion = 1.0f;
    for (double rate : { 0.001, 1.0, 8.0, 100.0, 239.0, 1000.0 })
    {
        auto engine = makeEngine(s, rate);
        EXPECT_EQ(engine->sampleRate, rate);
        engine->noteOn(60);
        engine->noteOn(67);
        const auto out = render(*engine, noise(6000, 0.5f), s, { 1, 64, 300 });
        EXPECT_TRUE(allFinite(out)) << rate;
    }
}

// reset() clears the signal state so that what follows is exactly what a freshly prepared engine
// makes of the same input.
TEST(EngineReset, MatchesAFreshlyPreparedEngine)
{
    auto s = plainSettings();
    s.colorEcho = 0.6f;
    s.grains.enabled = true;
    s.grains.trigger = 2;   // drone: grains spawn all the time
    s.motion = 0.7f;
    s.spectral = 0.8f;
    const double rate = 48000.0;

    auto used = makeEngine(s, rate);
    used->noteOn(64);
    render(*used, noise(30000, 0.4f, 5), s);
    used->reset();

    auto fresh = makeEngine(s, rate);
    const auto in = noise(20000, 0.4f, 6);
    const auto a = render(*used, in, s, { 100 });
    const auto b = render(*fresh, in, s, { 100 });
    EXPECT_EQ(used->noteCount(), 0);
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ(a.left[i], b.left[i]) << i;
        ASSERT_EQ(a.right[i], b.right[i]) << i;
    }
}

// The duck caused by a transient hits the effect exactly when the transient itself comes out of
// the dry path. Two engines differ only in the duck amount; their outputs must agree until then.
TEST(EngineTransient, DuckLandsWithTheDelayedDrySignal)
{
    const double rate = 48000.0;
    auto soft = plainSettings();
    soft.transient = 0.0f;
    auto hard = soft;
    hard.transient = 1.0f;
    auto a = makeEngine(soft, rate);
    auto b = makeEngine(hard, rate);

    // A steady 1 kHz tone long enough for the onset's transient to die away, then a click.
    const size_t click = 40000;
    auto in = sine(click + 6000, 1000.0, rate, 0.3f);
    in.left[click] = in.right[click] = 1.0f;
    const auto outA = render(*a, in, soft, { 256 });
    const auto outB = render(*b, in, hard, { 256 });

    size_t first = 0;
    for (size_t i = 30000; i < in.size() && first == 0; ++i)
        if (outA.left[i] != outB.left[i] || outA.right[i] != outB.right[i])
            first = i;
    EXPECT_EQ(first, click + latency);
}

// The feedback delay repeats the effect 0.1875 s later on the left and 0.28125 s later on the
// right. With COLOR at 0 the effect adds nothing else, so the first deviation from the dry path
// is the first echo.
TEST(EngineFeedbackDelay, FirstEchoesLandAt9000And13500)
{
    const double rate = 48000.0;
    auto s = plainSettings();
    s.colour = 0.0f;
    s.motion = 1.0f;
    s.mix = 1.0f;
    s.output = 0.0f;
    s.width = 0.5f;   // width factor 1: the sides stay apart
    auto engine = makeEngine(s, rate);

    const size_t onset = 1000;
    Stereo in(20000);
    in.left[onset] = in.right[onset] = 1.0f;
    const auto out = render(*engine, in, s);

    auto firstDeviation = [&](const std::vector<float>& y, const std::vector<float>& x)
    {
        for (size_t i = 0; i < y.size(); ++i)
        {
            const float dry = i >= latency ? x[i - latency] : 0.0f;
            if (std::fabs(y[i] - dry) > 1e-5f)
                return i;
        }
        return y.size();
    };
    EXPECT_EQ(firstDeviation(out.left, in.left), onset + latency + 9000);
    EXPECT_EQ(firstDeviation(out.right, in.right), onset + latency + 13500);

    // Without motion the feedback path is silent.
    s.motion = 0.0f;
    auto still = makeEngine(s, rate);
    const auto quiet = render(*still, in, s);
    EXPECT_EQ(firstDeviation(quiet.left, in.left), quiet.size());
}

} // namespace
