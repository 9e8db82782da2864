// The material imprint's filter (which response a position picks, how a response is stretched
// at 96 kHz, the 15 ms tap glide) and the four factory colour tables' harmonics against their
// additive formulas.

#include "engine/ColorWave.h"
#include "engine/Imprint.h"
#include "engine/SampleStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Response k is a single spike of height (k + 1) / 8 at tap 4 + 10 k, so the taps show which
// responses a position mixed and by how much.
void fillSpikes(prism::SampleAsset& asset)
{
    for (size_t k = 0; k < asset.material.size(); ++k)
    {
        asset.material[k].fill(0.0f);
        asset.material[k][4 + 10 * k] = static_cast<float>(k + 1) / 8.0f;
    }
}

// The filter's impulse response once its taps have settled on the targets.
std::vector<float> settledImpulseResponse(prism::MaterialFilter& filter, int length)
{
    for (int i = 0; i < 48000; ++i)
        filter.tick({ 0.0f, 0.0f });
    std::vector<float> out;
    for (int i = 0; i < length; ++i)
        out.push_back(filter.tick({ i == 0 ? 1.0f : 0.0f, 0.0f })[0]);
    return out;
}
} // namespace

struct PositionCase
{
    float position;
    std::vector<std::pair<int, float>> spikes;   // (tap, height) expected at 48 kHz
};

class MaterialPosition : public ::testing::TestWithParam<PositionCase>
{
};

TEST_P(MaterialPosition, PicksAndBlendsTheNeighbouringResponses)
{
    const auto& c = GetParam();
    prism::SampleAsset asset;
    fillSpikes(asset);
    prism::MaterialFilter filter;
    filter.prepare(48000.0);
    filter.setMaterial(&asset, c.position);
    EXPECT_EQ(filter.tapCount, 256);

    const auto h = settledImpulseResponse(filter, 300);
    float rest = 0.0f;
    for (int i = 0; i < 300; ++i)
    {
        float want = 0.0f;
        for (const auto& [tap, height] : c.spikes)
            if (tap == i)
                want = height;
        if (want != 0.0f)
            EXPECT_NEAR(h[static_cast<size_t>(i)], want, 1e-4f) << "tap " << i;
        else
            rest = std::max(rest, std::abs(h[static_cast<size_t>(i)]));
    }
    EXPECT_LT(rest, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Positions, MaterialPosition,
                         ::testing::Values(PositionCase { 0.0f, { { 4, 1.0f / 8.0f } } },
                                           PositionCase { 1.0f, { { 74, 1.0f } } },
                                           // 3.5 of 7: half of response 3, half of response 4.
                                           PositionCase { 0.5f, { { 34, 0.5f * 4.0f / 8.0f }, { 44, 0.5f * 5.0f / 8.0f } } },
                                           PositionCase { -2.0f, { { 4, 1.0f / 8.0f } } },
                                           PositionCase { 9.0f, { { 74, 1.0f } } }));

// At 96 kHz the response lasts twice as many taps and each tap has half the gain, so the filter
// keeps its frequency shape: a spike at tap d becomes a triangle centred on tap 2d whose taps sum
// to the spike's height.
TEST(MaterialFilter, At96kHzTheResponseIsStretchedTwiceAtHalfGain)
{
    prism::SampleAsset asset;
    fillSpikes(asset);
    prism::MaterialFilter filter;
    filter.prepare(96000.0);
    EXPECT_EQ(filter.tapCount, 512);
    filter.setMaterial(&asset, 0.0f);
    const auto h = settledImpulseResponse(filter, 600);
    EXPECT_NEAR(h[8], 0.5f / 8.0f, 1e-4f);
    EXPECT_NEAR(h[7], 0.25f / 8.0f, 1e-4f);
    EXPECT_NEAR(h[9], 0.25f / 8.0f, 1e-4f);
    float sum = 0.0f;
    for (float v : h)
        sum += v;
    EXPECT_NEAR(sum, 1.0f / 8.0f, 1e-4f);
}

// A new response is reached by a one-pole glide of 15 ms: 1 - 1/e of the way after 15 ms.
TEST(MaterialFilter, TapsGlideToANewResponseOver15Milliseconds)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        prism::SampleAsset asset;
    fillSpikes(asset);
        prism::MaterialFilter filter;
        filter.prepare(rate);
        filter.setMaterial(&asset, 1.0f);
        const int tap = rate > 50000.0 ? 148 : 74;
        const float target = filter.targets[static_cast<size_t>(tap)];
        ASSERT_GT(target, 0.4f);
        const int steps = static_cast<int>(std::lround(0.015 * rate));
        for (int i = 0; i < steps; ++i)
            filter.tick({ 0.0f, 0.0f });
        EXPECT_NEAR(filter.taps[static_cast<size_t>(tap)] / target, 1.0f - std::exp(-1.0f), 2e-3f) << rate;
        EXPECT_NEAR(filter.taps[0], std::exp(-1.0f), 2e-3f) << "the unit impulse fades out alike";
    }
}

// ---- factory colour tables --------------------------------------------------------------------

namespace
{
// Sine coefficient of harmonic n of a cycle.
double sineCoefficient(const std::array<float, zindoWave::cycleLength>& cycle, int n)
{
    double sum = 0.0;
    const int length = static_cast<int>(cycle.size());
    for (int k = 0; k < length; ++k)
        sum += cycle[static_cast<size_t>(k)] * std::sin(2.0 * M_PI * n * k / length);
    return 2.0 * sum / length;
}

double formulaAmplitude(int table, int n, double m)
{
    switch (table)
    {
        case 1:   // Velvet: odd harmonics, alternating in sign by n mod 4
        {
            if (n % 2 == 0)
                return 0.0;
            const double q = 2.7 - 1.25 * m;
            return (n % 4 == 1 ? 1.0 : -1.0) / std::pow(n, q);
        }
        case 2:   // Prism Saw
        {
            const double p = 1.8 - 0.88 * m;
            return (n % 2 == 1 ? 1.0 : -1.0) / std::pow(n, p);
        }
        case 3:   // Pulse
        {
            const double d = M_PI * (0.5 - 0.38 * m);
            return std::sin(n * d) / n;
        }
        default:  // Formant
        {
            const double c1 = 3.1 + 4.0 * m, c2 = 7.5 + 7.0 * m;
            const double a = (0.68 * std::exp(-std::pow((n - c1) / 1.8, 2.0)) + 0.45 * std::exp(-std::pow((n - c2) / 2.5, 2.0)))
                             / std::sqrt(static_cast<double>(n));
            return a + (n == 1 ? 0.49 : 0.0);
        }
    }
}
} // namespace

// Each frame is the additive series of its formula scaled to a 0.96 peak: harmonics 1 to 9 keep
// the formula's signs and ratios.
TEST(FactoryColorTables, HarmonicsFollowTheirFormulas)
{
    for (int table = 1; table <= 4; ++table)
    {
        const auto* frames = prism::factoryColorWave(table);
        ASSERT_NE(frames, nullptr);
        ASSERT_EQ(frames->size(), 3u);
        for (int f = 0; f < 3; ++f)
        {
            const double m = 0.5 * f;
            const auto& cycle = (*frames)[static_cast<size_t>(f)]->cycle;
            // The scale that maps the formula onto this frame, from the largest formula harmonic.
            int reference = 1;
            for (int n = 1; n <= 16; ++n)
                if (std::abs(formulaAmplitude(table, n, m)) > std::abs(formulaAmplitude(table, reference, m)))
                    reference = n;
            const double scale = sineCoefficient(cycle, reference) / formulaAmplitude(table, reference, m);
            ASSERT_GT(scale, 0.0) << "table " << table << " frame " << f;
            for (int n = 1; n <= 9; ++n)
                EXPECT_NEAR(sineCoefficient(cycle, n), scale * formulaAmplitude(table, n, m), 2e-4)
                    << "table " << table << " frame " << f << " harmonic " << n;
        }
    }
}
