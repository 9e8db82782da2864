// The SSE2 resonator loop and the portable loop give the same output, bit for bit, on a render
// with retunes, scale changes, MIDI harmonies, material changes and colour-table hand-overs; so do
// the two forms of the material filter while its taps glide and land.

#include "LoopRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(ResonatorLoops, VectorAndPlainLoopsAreBitIdentical)
{
    const auto vector = looprender::renderVectorLoop();
    const auto plain = looprender::renderPlainLoop();
    ASSERT_EQ(vector.size(), plain.size());

    double energy = 0.0;
    size_t firstDifference = vector.size();
    for (size_t i = 0; i < vector.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(vector[i])) << i;
        energy += static_cast<double>(vector[i]) * vector[i];
        if (firstDifference == vector.size() && std::memcmp(&vector[i], &plain[i], sizeof(float)) != 0)
            firstDifference = i;
    }
    EXPECT_GT(energy / static_cast<double>(vector.size()), 1e-5) << "the render must not be silent";
    EXPECT_EQ(firstDifference, vector.size())
        << "first difference at frame " << firstDifference / 2 << ": " << vector[firstDifference] << " vs "
        << plain[firstDifference];
}

TEST(MaterialFilterForms, VectorAndPlainFiltersAreBitIdenticalWhileTheTapsGlideAndLand)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto vector = looprender::renderVectorMaterial(rate);
        const auto plain = looprender::renderPlainMaterial(rate);
        ASSERT_EQ(vector.size(), plain.size());
        ASSERT_EQ(std::memcmp(vector.data(), plain.data(), vector.size() * sizeof(float)), 0) << rate << " Hz";
        EXPECT_EQ(vector.back(), 0.0f) << rate << " Hz: the taps never landed";
    }
}
