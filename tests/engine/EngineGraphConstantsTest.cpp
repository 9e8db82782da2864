// Constants of the per-sample graph that a listener hears but no other test pins: the decay
// factor of every material, the release factor of the slot envelopes, the output width, the soft
// clip's ceiling and the oscillator make-up gain's limits.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

namespace
{
struct MaterialCase
{
    const char* name;
    float material;
    double decayFactor;     // of the resonators' -60 dB time
    double releaseFactor;   // of the slot envelope's release time
};

class MaterialDecay : public ::testing::TestWithParam<MaterialCase>
{
};
} // namespace

// Slot 57 of the left bank is neither detuned (57 mod 3 = 0) nor raised by Metal (57 mod 5 = 2 is
// raised: so slot 60 is used for the decay, where both offsets vanish).
TEST_P(MaterialDecay, DecayAndReleaseScaleByTheMaterialsFactors)
{
    const auto& c = GetParam();
    auto crystal = plainSettings();
    crystal.midi = true;
    auto other = crystal;
    other.material = c.material;
    auto a = makeEngine(crystal, 48000.0);
    auto b = makeEngine(other, 48000.0);
    a->noteOn(60);
    b->noteOn(60);
    a->tick(0.0f, 0.0f);
    b->tick(0.0f, 0.0f);

    // r = exp(-6.907755 / (T x sr)): log r is inversely proportional to the decay time T.
    const double ra = std::sqrt(-a->resonator(0, 60).a2Target);
    const double rb = std::sqrt(-b->resonator(0, 60).a2Target);
    EXPECT_NEAR(std::log(ra) / std::log(rb), c.decayFactor, 0.01 * c.decayFactor) << c.name;
    EXPECT_NEAR(std::log(a->releaseCoef) / std::log(b->releaseCoef), c.releaseFactor, 1e-3) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, MaterialDecay,
                         ::testing::Values(MaterialCase { "Crystal", 0.0f, 1.0, 1.0 },
                                           MaterialCase { "Wood", 1.0f, 0.32, 0.55 },
                                           MaterialCase { "Metal", 2.0f, 0.7, 1.0 },
                                           MaterialCase { "Membrane", 3.0f, 0.18, 0.3 },
                                           MaterialCase { "MembraneFraction", 3.7f, 0.18, 1.0 }),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{
// The effect's part of the output (the output minus the mix-0 output, which is the delayed dry
// signal) for a stereo noise whose sides differ, with motion off so that width acts only at the end.
Stereo effectPart(float width, float level, float output = 0.0f)
{
    auto s = plainSettings();
    s.motion = 0.0f;
    s.mix = 1.0f;
    s.output = output;
    s.width = width;
    auto dry = s;
    dry.mix = 0.0f;
    const auto in = noise(24000, level, 7);
    auto wetEngine = makeEngine(s, 48000.0);
    auto dryEngine = makeEngine(dry, 48000.0);
    const auto wet = render(*wetEngine, in, s);
    const auto plain = render(*dryEngine, in, dry);
    Stereo e(in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        e.left[i] = wet.left[i] - plain.left[i];
        e.right[i] = wet.right[i] - plain.right[i];
    }
    return e;
}

// Side-to-mid level ratio over the second half of a render.
double sideToMid(const Stereo& x)
{
    double mid = 0.0, side = 0.0;
    for (size_t i = x.size() / 2; i < x.size(); ++i)
    {
        const double m = 0.5 * (x.left[i] + x.right[i]);
        const double d = 0.5 * (x.left[i] - x.right[i]);
        mid += m * m;
        side += d * d;
    }
    return std::sqrt(side / mid);
}
} // namespace

// The effect's side signal is scaled by 1.3 x width + 0.35 against its mid: 0.35 at width 0, 1.65
// at width 1 (measured at a low level, where the soft clip is linear).
TEST(EngineOutput, WidthScalesTheEffectsSideByItsFormula)
{
    const double narrow = sideToMid(effectPart(0.0f, 0.01f));
    const double wide = sideToMid(effectPart(1.0f, 0.01f));
    const double middle = sideToMid(effectPart(0.5f, 0.01f));
    EXPECT_NEAR(wide / narrow, 1.65 / 0.35, 0.02 * 1.65 / 0.35);
    EXPECT_NEAR(middle / narrow, 1.0 / 0.35, 0.02 * 1.0 / 0.35);
}

// However loud the input, each channel of the effect's part is held under the soft clip's
// ceiling of 1.6 (applied to the widened pair, before the output gain), and a loud input gets
// close to it. (The dry part is subtracted from a loud output: a few thousandths of rounding.)
TEST(EngineOutput, SoftClipCeilingIs1Point6)
{
    const auto top = [](const Stereo& e) {
        float t = 0.0f;
        for (size_t i = 0; i < e.size(); ++i)
            t = std::max({ t, std::abs(e.left[i]), std::abs(e.right[i]) });
        return t;
    };
    const float loud = top(effectPart(0.65f, 1000.0f));
    EXPECT_GT(loud, 1.5f);
    EXPECT_LE(loud, 1.6f + 2e-3f);

    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    const float quieter = top(effectPart(1.0f, 1000.0f, -6.0f));
    EXPECT_GT(quieter, 1.5f * gain);
    EXPECT_LE(quieter, 1.6f * gain + 2e-3f) << "the clip comes before the output gain";
}

// The oscillators' make-up gain heads for the square root of the input-to-oscillator power ratio,
// held between 0.7 (any ratio under 0.7) and 5.7, and faded toward 1 when the input is nearly
// silent; it falls with the 18 ms coefficient and rises with the 65 ms one.
struct MakeupCase
{
    const char* name;
    double inputPower, oscPower;   // the previous frame's powers, summed over both sides
    double target;                 // where the gain heads
};

class OscillatorMakeup : public ::testing::TestWithParam<MakeupCase>
{
};

TEST_P(OscillatorMakeup, HeadsForTheClampedPowerRatio)
{
    const auto& c = GetParam();
    auto engine = makeEngine(plainSettings(), 48000.0);
    engine->inputPower = { static_cast<float>(c.inputPower / 2), static_cast<float>(c.inputPower / 2) };
    engine->oscPower = { static_cast<float>(c.oscPower / 2), static_cast<float>(c.oscPower / 2) };
    ASSERT_EQ(engine->makeup, 1.0f);
    engine->tick(0.0f, 0.0f);

    const double coef = c.target < 1.0 ? 1.0 - std::exp(-1.0 / (0.018 * 48000.0)) : 1.0 - std::exp(-1.0 / (0.065 * 48000.0));
    EXPECT_NEAR(engine->makeup, 1.0 + (c.target - 1.0) * coef, 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OscillatorMakeup,
    ::testing::Values(MakeupCase { "RatioThree", 0.9, 0.1, 3.0 },
                      MakeupCase { "RatioCappedAt5Point7", 1.0, 1e-4, 5.7 },
                      MakeupCase { "UnderPoint7GoesTo0Point7", 0.25, 1.0, 0.7 },
                      MakeupCase { "RatioOneStays", 0.5, 0.5, 1.0 },
                      // P / (P + 2e-7) = 1/3: a third of the way from 1 to the ratio's gain.
                      MakeupCase { "NearSilenceFadesTowardOne", 1e-7, 1e-7 / 9.0 - 1e-8 * 8.0 / 9.0, 1.0 + 2.0 / 3.0 }),
    [](const auto& info) { return std::string(info.param.name); });
