// Material imprint: the eight responses follow a sample's spectral envelope (dark sample, dark
// responses), are minimum phase with unit energy, and the filter plays them with the specified
// interpolation, resampling and 15 ms glide; the vectorised filter matches the plain formula.

#include "engine/Imprint.h"
#include "engine/SampleStore.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// Seeded normal noise with standard deviation 0.2; the same seed always gives the same samples, so
// every asset built from it is the same on each run.
std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> d(0.0f, 0.2f);
    std::vector<float> x(n);
    for (auto& v : x)
        v = d(random);
    return x;
}

// One-pole low-pass at 1 kHz (48 kHz rate), and the complement that is left after it.
std::vector<float> lowPass(const std::vector<float>& x)
{
    // Coefficient of the one-pole: 2π·1000/48000 ≈ 0.131, so a ≈ 0.123, the share of the gap to
    // the input that the state closes each sample.
    const double a = 1.0 - std::exp(-2.0 * pi * 1000.0 / 48000.0);
    std::vector<float> y(x.size());
    double s = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = static_cast<float>(s += a * (x[i] - s));
    return y;
}

std::vector<float> highPass(const std::vector<float>& x)
{
    const auto lp = lowPass(x);
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = x[i] - lp[i];
    return y;
}

// Takes the channels by value and moves them into the asset, then runs the analysis, which fills
// the asset's eight responses.
std::unique_ptr<prism::SampleAsset> analysed(std::vector<float> left, std::vector<float> right)
{
    auto a = std::make_unique<prism::SampleAsset>();
    a->left = std::move(left);
    a->right = std::move(right);
    prism::analyzeMaterial(*a);
    return a;
}

std::unique_ptr<prism::SampleAsset> lowPassedNoise()
{
    return analysed(lowPass(noise(96000, 1)), lowPass(noise(96000, 2)));
}

std::unique_ptr<prism::SampleAsset> highPassedNoise()
{
    return analysed(highPass(noise(96000, 3)), highPass(noise(96000, 4)));
}

// First half low-passed, second half high-passed noise.
std::unique_ptr<prism::SampleAsset> splitNoise()
{
    std::vector<float> channels[2];
    for (unsigned c = 0; c < 2; ++c)
    {
        // Each channel gets its own seeds, so the two channels differ; the low-passed 96000
        // samples come first and the high-passed 96000 are appended after them.
        auto lo = lowPass(noise(96000, 10 + c));
        const auto hi = highPass(noise(96000, 20 + c));
        lo.insert(lo.end(), hi.begin(), hi.end());
        channels[c] = std::move(lo);
    }
    return analysed(std::move(channels[0]), std::move(channels[1]));
}

// Level of a 48 kHz response at a frequency, in dB.
double levelDb(const std::array<float, 256>& h, double hz)
{
    // Evaluates the response's transform at one frequency by summing h[n]·e^(-j2π·hz·n/48000); the
    // 1e-30 keeps the logarithm finite when the sum is zero.
    std::complex<double> sum;
    for (size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -2.0 * pi * hz * static_cast<double>(n) / 48000.0);
    return 20.0 * std::log10(std::abs(sum) + 1e-30);
}

double tilt(const std::array<float, 256>& h)
{
    // Positive when 200 Hz is louder than 8 kHz, so a dark response gives a positive tilt and a
    // bright one a negative tilt.
    return levelDb(h, 200.0) - levelDb(h, 8000.0);
}

//==================================================================================================

TEST(MaterialAnalysis, SilenceGivesEightUnitImpulses)
{
    // With silence every band holds the same floor, so once the mean is removed the log spectrum
    // is flat at zero and each response should be a bare impulse.
    const auto a = analysed(std::vector<float>(48000, 0.0f), std::vector<float>(48000, 0.0f));
    for (const auto& r : a->material)
    {
        EXPECT_NEAR(r[0], 1.0f, 1e-6f);
        for (size_t n = 1; n < 256; ++n)
            ASSERT_NEAR(r[n], 0.0f, 1e-6f) << n;
    }
}

TEST(MaterialAnalysis, ResponsesHaveUnitEnergyAFadedTailAndAreMinimumPhase)
{
    const std::unique_ptr<prism::SampleAsset> assets[] { lowPassedNoise(), highPassedNoise(), splitNoise(),
                                                         analysed(std::vector<float>(32, 0.5f), std::vector<float>(32, -0.5f)) };
    for (size_t which = 0; which < std::size(assets); ++which)
    {
        for (const auto& r : assets[which]->material)
        {
            double energy = 0.0, early = 0.0;
            for (size_t n = 0; n < 256; ++n)
            {
                energy += static_cast<double>(r[n]) * r[n];
                // Energy in the first 32 taps; a minimum-phase response gathers its energy at the
                // start, so at least 95% of it must lie there.
                if (n < 32)
                    early += static_cast<double>(r[n]) * r[n];
            }
            EXPECT_NEAR(energy, 1.0, 1e-5);
            // The fade ends at 0.5 + 0.5·cos(π·63/63) = 0 on the last tap, so the final sample
            // must be exactly zero.
            EXPECT_EQ(r[255], 0.0f);
            // Only the three noise assets face the early-energy bound; the constant 32-sample
            // asset is checked for energy and tail alone.
            if (which < 3)
                EXPECT_GE(early / energy, 0.95) << "asset " << which;
        }
    }
}

TEST(MaterialAnalysis, ADarkSampleGivesDarkResponsesAndABrightOneBrightResponses)
{
    const auto dark = lowPassedNoise(), bright = highPassedNoise();
    // The end responses 0 and 7 are left out; only the inner six are held to these bounds.
    for (size_t i = 1; i <= 6; ++i)
    {
        const double d = tilt(dark->material[i]), b = tilt(bright->material[i]);
        EXPECT_GE(d, 9.0) << i;
        EXPECT_LE(d, 14.0) << i;
        EXPECT_GE(b, -12.0) << i;
        EXPECT_LE(b, -6.0) << i;
        std::printf("response %zu: low-passed noise 200 Hz - 8 kHz %+.2f dB, high-passed %+.2f dB\n", i, d, b);
    }
}

TEST(MaterialAnalysis, ResponsesFollowTheSampleAlongItsLength)
{
    const auto split = splitNoise();
    // With the dark half first, responses 1 to 3 must lean dark and 4 to 6 bright.
    for (size_t i = 1; i <= 3; ++i)
        EXPECT_GT(tilt(split->material[i]), 6.0) << i;
    for (size_t i = 4; i <= 6; ++i)
        EXPECT_LT(tilt(split->material[i]), -4.0) << i;
}

//==================================================================================================

TEST(MaterialFilterTargets, PositionPicksAndBlendsResponses)
{
    const auto a = splitNoise();
    prism::MaterialFilter f;
    f.prepare(48000.0);
    // At 48 kHz the ratio is 1, so each of the 256 taps takes one response sample with no
    // resampling.
    ASSERT_EQ(f.tapCount, 256);

    f.setMaterial(a.get(), 0.0f);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(f.targets[i], a->material[0][i]);
    f.setMaterial(a.get(), 1.0f);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(f.targets[i], a->material[7][i]);
    // Position 0.5 falls halfway between responses 3 and 4, so each target is their average, to
    // float rounding.
    f.setMaterial(a.get(), 0.5f);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_NEAR(f.targets[i], 0.5f * (a->material[3][i] + a->material[4][i]), 1e-7f);
    for (size_t i = 256; i < prism::MaterialFilter::maxTaps; ++i)
        ASSERT_EQ(f.targets[i], 0.0f);

    // Without a sample the targets fall back to the unit impulse, which passes the input through
    // unchanged.
    f.setMaterial(nullptr, 0.5f);
    EXPECT_EQ(f.targets[0], 1.0f);
    for (size_t i = 1; i < prism::MaterialFilter::maxTaps; ++i)
        ASSERT_EQ(f.targets[i], 0.0f);
}

TEST(MaterialFilterTargets, TapCountFollowsTheRateAndResponsesStretch)
{
    // The count is 256 scaled by rate/48000 and rounded up: 8000 Hz gives 42.67 and so 43 taps,
    // 44100 Hz gives 235.2 and so 236.
    const std::pair<double, int> rates[] { { 8000.0, 43 }, { 44100.0, 236 }, { 48000.0, 256 }, { 96000.0, 512 }, { 192000.0, 1024 } };
    for (const auto& [rate, count] : rates)
    {
        prism::MaterialFilter f;
        f.prepare(rate);
        EXPECT_EQ(f.tapCount, count) << rate;
    }

    const auto a = lowPassedNoise();
    prism::MaterialFilter f;
    f.prepare(96000.0);
    f.setMaterial(a.get(), 0.0f);
    for (size_t k = 0; k < 256; ++k)
        ASSERT_FLOAT_EQ(f.targets[2 * k], a->material[0][k] / 2.0f) << k;
}

TEST(MaterialFilterGlide, ANewMaterialIs63PercentThereAfter15Ms)
{
    const auto a = lowPassedNoise();
    prism::MaterialFilter f;
    f.prepare(48000.0);
    f.setMaterial(a.get(), 0.0f);
    for (int i = 0; i < 720; ++i)
        f.tick({ 0.0f, 0.0f });
    for (size_t i : { size_t(0), size_t(1), size_t(3), size_t(10) })
    {
        const double start = i == 0 ? 1.0 : 0.0;
        // Each tap starts from the impulse left by prepare, 1 for tap 0 and 0 for the rest; the
        // target must differ from that start by more than 1e-3 so the ratio below is meaningful.
        ASSERT_GT(std::abs(f.targets[i] - start), 1e-3) << i;
        // After one time constant a glide has covered 1 − e^-1 ≈ 63.2% of the way from its start
        // to its target.
        EXPECT_NEAR((f.taps[i] - start) / (f.targets[i] - start), 1.0 - std::exp(-1.0), 2e-3) << i;
    }
}

// Power of the filter's output around a frequency, averaged over 2048-point Hann frames.
double bandPowerDb(const std::vector<float>& y, double hz)
{
    // Order 11 is 2048 points; the frame holds 4096 floats because the real-only forward transform
    // works in a buffer twice the size.
    juce::dsp::FFT fft(11);
    std::vector<float> frame(4096);
    // 8000 Hz lands on bin round(341.3) = 341 and 200 Hz on round(8.53) = 9; five bins around it
    // are summed so leakage from the Hann window is counted too.
    const int bin = static_cast<int>(std::lround(hz * 2048.0 / 48000.0));
    double sum = 0.0;
    for (size_t start = 0; start + 2048 <= y.size(); start += 1024)
    {
        for (size_t j = 0; j < 2048; ++j)
            frame[j] = y[start + j] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * j / 2048.0));
        // The previous transform's output fills the upper half, so it is cleared before each new
        // frame.
        std::fill(frame.begin() + 2048, frame.end(), 0.0f);
        fft.performRealOnlyForwardTransform(frame.data(), true);
        // The transform writes interleaved real and imaginary pairs, so bin k sits at 2k and 2k +
        // 1.
        for (int k = bin - 2; k <= bin + 2; ++k)
            sum += static_cast<double>(frame[static_cast<size_t>(2 * k)]) * frame[static_cast<size_t>(2 * k)]
                   + static_cast<double>(frame[static_cast<size_t>(2 * k + 1)]) * frame[static_cast<size_t>(2 * k + 1)];
    }
    return 10.0 * std::log10(sum + 1e-30);
}

TEST(MaterialFilterSound, WhiteNoiseTakesOnTheColourOfThePosition)
{
    const auto a = splitNoise();
    const auto white = noise(4 * 48000, 99);
    double balance[2] {};
    // The positions point at responses 2 and 5, inside the dark and bright halves of the split
    // sample.
    const float positions[2] { 2.0f / 7.0f, 5.0f / 7.0f };
    for (int p = 0; p < 2; ++p)
    {
        auto f = std::make_unique<prism::MaterialFilter>();
        f->prepare(48000.0);
        f->setMaterial(a.get(), positions[p]);
        std::vector<float> y;
        for (size_t i = 0; i < white.size(); ++i)
        {
            const auto out = f->tick({ white[i], white[i] });
            // The first second is dropped so the glide away from the starting impulse has settled
            // before measuring.
            if (i >= 48000)
                y.push_back(out[0]);
        }
        balance[p] = bandPowerDb(y, 8000.0) - bandPowerDb(y, 200.0);
    }
    std::printf("8 kHz over 200 Hz: %.1f dB at 2/7, %.1f dB at 5/7\n", balance[0], balance[1]);
    // The bright position must favour 8 kHz over 200 Hz by at least 15 dB more than the dark one.
    EXPECT_GE(balance[1] - balance[0], 15.0);
}

// The filter in its plainest form: a scalar loop over a 1024-sample ring, every tap gliding as
// its target plus a distance that shrinks by `keep` each sample and is 0 once below the settled
// distance.
struct PlainMaterialFilter
{
    std::array<float, 1024> taps {}, targets {}, distances {}, left {}, right {};
    int writePos = 0, tapCount = 256;
    float keep = 1.0f;

    // New targets; a tap whose target changes glides on from where it is.
    void setTargets(const std::array<float, 1024>& newTargets)
    {
        for (size_t i = 0; i < newTargets.size(); ++i)
        {
            // A distance is measured only when a target changes, from where the tap stands, so a
            // glide already under way continues from its present value and does not restart.
            if (targets[i] != newTargets[i])
                distances[i] = taps[i] - newTargets[i];
            targets[i] = newTargets[i];
        }
    }

    std::array<float, 2> tick(std::array<float, 2> in)
    {
        left[static_cast<size_t>(writePos)] = in[0];
        right[static_cast<size_t>(writePos)] = in[1];
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < tapCount; ++i)
        {
            const auto k = static_cast<size_t>(i);
            float d = distances[k] * keep;
            // Below the settled distance the distance snaps to zero, so the tap lands exactly on
            // its target instead of approaching it forever.
            if (std::abs(d) < prism::MaterialFilter::settledDistance)
                d = 0.0f;
            distances[k] = d;
            const float tap = taps[k] = targets[k] + d;
            // The newest input sits at writePos and tap i reads the input i samples back; adding
            // 1024 keeps the remainder non-negative.
            const size_t j = static_cast<size_t>((writePos - i + 1024) % 1024);
            l += tap * left[j];
            r += tap * right[j];
        }
        writePos = (writePos + 1) % 1024;
        return { l, r };
    }
};

class MaterialFilterFast : public ::testing::TestWithParam<double> {};

TEST_P(MaterialFilterFast, MatchesThePlainLoopAndSkipsTheGlideWithoutChangingABit)
{
    const double rate = GetParam();
    const auto dark = lowPassedNoise(), split = splitNoise();
    auto fast = std::make_unique<prism::MaterialFilter>();
    auto forced = std::make_unique<prism::MaterialFilter>();
    auto plain = std::make_unique<PlainMaterialFilter>();
    fast->prepare(rate);
    forced->prepare(rate);
    // The plain loop copies the fast filter's tap count and decay and starts from the same
    // impulse, so both begin in the same state.
    plain->tapCount = fast->tapCount;
    plain->keep = fast->keep;
    plain->taps[0] = 1.0f;
    plain->targets[0] = 1.0f;

    // A second without a sample, a second of the dark sample, a second of sweeping the split
    // sample, a second without a sample again, then three seconds of one fixed position, in which
    // every tap settles. The forced filter also walks every tap's target on each block without a
    // sample, which the fast one skips once its targets are the impulse.
    const auto input = noise(static_cast<size_t>(7 * rate), 5);
    const size_t second = static_cast<size_t>(rate);
    double worst = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        // Material is set every 512 samples, on the same sample for all three filters.
        if (i % 512 == 0)
        {
            const bool none = i < second || (i >= 3 * second && i < 4 * second);
            const prism::SampleAsset* asset = none ? nullptr : (i < 2 * second ? dark.get() : split.get());
            // The position sweeps from 0 toward 1 over the first three seconds and then holds at
            // 0.6 for the remaining three.
            const float position = i < 3 * second ? static_cast<float>(i) / static_cast<float>(3 * second) : 0.6f;
            fast->setMaterial(asset, position);
            // Clearing impulseTargets before each call makes the forced filter rewrite every
            // target even when they are already the impulse, the walk the fast filter skips.
            forced->impulseTargets = false;
            forced->setMaterial(asset, position);
            ASSERT_EQ(fast->targets, forced->targets) << "at " << i;
            ASSERT_EQ(fast->distances, forced->distances) << "at " << i;
            // The plain loop takes the fast filter's targets and measures its distances from them
            // itself.
            plain->setTargets(fast->targets);
        }
        const std::array<float, 2> x { input[i], -0.5f * input[i] };
        // Forcing gliding on before every sample keeps the forced filter running the full glide
        // loop, which the fast one may skip once its taps have settled.
        forced->gliding = true;
        const auto a = fast->tick(x), b = forced->tick(x), c = plain->tick(x);
        // Skipping the glide must leave the output bit for bit the same.
        ASSERT_EQ(a, b) << "skipping the settled glide changed the output at " << i;
        // The plain loop is held to a bound of 2e-6 instead of bitwise equality.
        worst = std::max({ worst, std::abs(static_cast<double>(a[0]) - c[0]), std::abs(static_cast<double>(a[1]) - c[1]) });
    }
    EXPECT_LT(worst, 2e-6);
    // After three seconds at one position the taps must have settled exactly on the same values as
    // the plain loop's, stopped gliding, and reached their targets.
    EXPECT_EQ(fast->taps, plain->taps);
    EXPECT_FALSE(fast->gliding) << "the taps never settled";
    EXPECT_EQ(fast->taps, fast->targets) << "settled short of the response";
}

INSTANTIATE_TEST_SUITE_P(Rates, MaterialFilterFast, ::testing::Values(44100.0, 48000.0, 96000.0, 192000.0));

} // namespace
