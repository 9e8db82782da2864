// The SSE2 and AVX2 resonator loops and the portable loop give the same output, bit for bit, on a
// render with retunes, scale changes, MIDI harmonies, material changes and colour-table hand-overs;
// so do the two forms of the material filter while its taps glide and land.

#include "LoopRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Checks that a render is finite and not silent, and that it equals the reference bit for bit.
void expectBitIdentical(const std::vector<float>& render, const std::vector<float>& reference, const char* what)
{
    ASSERT_EQ(render.size(), reference.size()) << what;

    double energy = 0.0;
    size_t firstDifference = render.size();
    for (size_t i = 0; i < render.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(render[i])) << what << ", sample " << i;
        energy += static_cast<double>(render[i]) * render[i];
        if (firstDifference == render.size() && std::memcmp(&render[i], &reference[i], sizeof(float)) != 0)
            firstDifference = i;
    }
    EXPECT_GT(energy / static_cast<double>(render.size()), 1e-5) << what << ": the render must not be silent";
    EXPECT_EQ(firstDifference, render.size())
        << what << ": first difference at frame " << firstDifference / 2 << ": " << render[firstDifference] << " vs "
        << reference[firstDifference];
}
} // namespace

TEST(ResonatorLoops, VectorAndPlainLoopsAreBitIdentical)
{
    const auto vector = looprender::renderVectorLoop();
    const auto plain = looprender::renderPlainLoop();
    expectBitIdentical(vector, plain, "the loop prepare picks");
}

// Each instruction set forced in turn (the engine picks the widest the processor has, so without
// forcing one the others would go untested on this machine), on both renders.
TEST(ResonatorLoops, EachInstructionSetMatchesThePlainLoop)
{
    const struct
    {
        const char* name;
        std::vector<float> (*vector)(int);
        std::vector<float> (*plain)(int);
    } renders[] { { "retunes and factory tables", looprender::renderVectorLoop, looprender::renderPlainLoop },
                  { "chord changes and a custom table", looprender::renderVectorChordLoop,
                    looprender::renderPlainChordLoop } };
    const struct
    {
        int loop;
        const char* name;
        bool available;
    } loops[] { { 1, "SSE2", true }, { 2, "AVX2", looprender::wideLoopAvailable() } };

    for (const auto& r : renders)
    {
        const auto plain = r.plain(0);
        for (const auto& l : loops)
        {
            if (! l.available)
            {
                std::printf("(the %s loop cannot run on this processor: not compared)\n", l.name);
                continue;
            }
            const std::string what = std::string(l.name) + ", " + r.name;
            expectBitIdentical(r.vector(l.loop), plain, what.c_str());
        }
    }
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
