// The SSE2 resonator loop and the portable loop give the same output, bit for bit, on a render
// with retunes, scale changes, MIDI harmonies, material changes and colour-table hand-overs.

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
