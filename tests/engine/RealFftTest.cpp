// The lattice's real transform: the same bins and scaling as juce::dsp::FFT (so the resynthesis
// maths is unchanged), an exact enough round trip, no heap call once it exists, and plans made
// safely beside JUCE's transforms on other threads.

#include "engine/Imprint.h"
#include "engine/RealFft.h"
#include "engine/SampleStore.h"
#include "engine/Wavetable.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{

class RealFftOrders : public ::testing::TestWithParam<int>
{
};

std::vector<float> noiseFrame(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(2 * n), 0.0f);
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = u(rng);
    return v;
}

TEST_P(RealFftOrders, MatchesJuceLayoutAndScalingAndAllocatesNothing)
{
    const int order = GetParam();
    const int n = 1 << order;
    prism::RealFft fft(order);
    juce::dsp::FFT reference(order);
    ASSERT_EQ(fft.getSize(), n);

    auto ours = noiseFrame(n, 7u + static_cast<unsigned>(order));
    auto theirs = ours;
    const auto original = ours;

    reference.performRealOnlyForwardTransform(theirs.data(), true);
    vexlatest::AllocationScope scope;
    fft.forward(ours.data());
    const auto allocationsForward = scope.count();

    float largest = 0.0f, worst = 0.0f;
    for (int i = 0; i < n + 2; ++i)
    {
        largest = std::max(largest, std::abs(theirs[static_cast<size_t>(i)]));
        worst = std::max(worst, std::abs(ours[static_cast<size_t>(i)] - theirs[static_cast<size_t>(i)]));
    }
    EXPECT_LT(worst, 1e-5f * largest) << "bins differ from juce::dsp::FFT";

    vexlatest::AllocationScope inverseScope;
    fft.inverse(ours.data());
    EXPECT_EQ(allocationsForward, 0u);
    EXPECT_EQ(inverseScope.count(), 0u);
    EXPECT_EQ(scope.frees(), 0u);

    float error = 0.0f;
    for (int i = 0; i < n; ++i)
        error = std::max(error, std::abs(ours[static_cast<size_t>(i)] - original[static_cast<size_t>(i)]));
    EXPECT_LT(error, 1e-5f) << "the inverse does not bring the frame back";
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealFftOrders, ::testing::Values(4, 10, 11, 12));

// FFTW's planner is not thread-safe. The lattice's transforms are planned and destroyed with each
// engine (a plug-in instance made or deleted on the host's thread) while another instance may be
// analysing a sample's material or building wavetable frames on a loader thread with JUCE's
// transforms: every plan made or destroyed in the program must be serialised with the others, or
// FFTW's shared tables are corrupted (a crash, or transforms that come out wrong).
TEST(RealFftPlanning, PlansMadeWhileLoadersAnalyseStayExactAndSoDoTheLoaders)
{
    auto asset = std::make_unique<prism::SampleAsset>();
    {
        const auto l = noiseFrame(6000, 7), r = noiseFrame(6000, 8);
        asset->left.assign(l.begin(), l.begin() + 6000);
        asset->right.assign(r.begin(), r.begin() + 6000);
    }
    prism::analyzeMaterial(*asset);
    const auto expectedMaterial = asset->material;
    std::array<float, zindoWave::cycleLength> cycle {};
    for (size_t k = 0; k < cycle.size(); ++k)
        cycle[k] = std::sin(6.283185307179586f * static_cast<float>(k) / 1024.0f) + 0.3f * std::sin(6.283185307179586f * 5.0f * static_cast<float>(k) / 1024.0f);
    const auto expectedWave = zindoWave::build(cycle);

    std::atomic<bool> stop { false };
    std::atomic<int> loaderMismatches { 0 };
    std::atomic<int> loaderRounds { 0 };
    std::thread loader([&]
    {
        while (! stop.load())
        {
            auto copy = std::make_unique<prism::SampleAsset>();
            copy->left = asset->left;
            copy->right = asset->right;
            prism::analyzeMaterial(*copy);
            if (copy->material != expectedMaterial)
                ++loaderMismatches;
            const auto wave = zindoWave::build(cycle);
            if (wave->levels != expectedWave->levels)
                ++loaderMismatches;
            ++loaderRounds;
        }
    });

    // An impulse transforms to all ones; a corrupted plan does not.
    int planMismatches = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 400 && std::chrono::steady_clock::now() < deadline; ++round)
    {
        for (const int order : { 10, 11, 12 })
        {
            prism::RealFft fft(order);
            const int n = fft.getSize();
            std::vector<float> data(static_cast<size_t>(2 * n), 0.0f);
            data[0] = 1.0f;
            fft.forward(data.data());
            for (int k = 0; k <= n / 2; ++k)
                if (data[static_cast<size_t>(2 * k)] != 1.0f || data[static_cast<size_t>(2 * k + 1)] != 0.0f)
                {
                    ++planMismatches;
                    break;
                }
        }
    }
    stop = true;
    loader.join();

    EXPECT_EQ(planMismatches, 0);
    EXPECT_EQ(loaderMismatches.load(), 0);
    EXPECT_GT(loaderRounds.load(), 0);
}

} // namespace
