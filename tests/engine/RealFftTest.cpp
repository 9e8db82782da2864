// The lattice's real transform: the same bins and scaling as juce::dsp::FFT (so the resynthesis
// maths is unchanged), an exact enough round trip, and no heap call once it exists.

#include "engine/RealFft.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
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

} // namespace
