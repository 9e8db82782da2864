// Both grain clouds inside the processor's block: a sample replaced while grains still play it,
// and nothing allocated on the audio thread meanwhile.

#include "ProcessorKit.h"

#include "engine/SampleStore.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

namespace
{

using namespace vexlatest;

// A stereo sine at amplitude 0.4, computed at 48 kHz whatever the test rate; 96000 frames lasts 2
// s.
std::unique_ptr<prism::SampleAsset> toneAsset(int frames, double hz)
{
    auto a = std::make_unique<prism::SampleAsset>();
    a->left.resize(static_cast<size_t>(frames));
    a->right.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        a->left[static_cast<size_t>(i)] = a->right[static_cast<size_t>(i)]
            = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 48000.0));
    a->name = "tone";
    return a;
}

// Grains on, both clouds layered, and density, size, spray and pitch turned high, so as many
// grains as possible play at once.
void setGrainsHeaviest(ZindoVexlaProcessor& p)
{
    const std::pair<const char*, float> values[] {
        { "granEnabled", 1.0f }, { "granSource", 0.0f }, { "grainGate", 2.0f }, { "grainDensity", 90.0f },
        { "grainSize", 400.0f }, { "grainSpray", 1.0f }, { "grainPitch", 12.0f }, { "grainSpread", 1.0f },
        { "grainReverse", 0.5f }, { "grainScan", 1.0f }, { "granMix", 1.0f }, { "layer", 1.0f }, { "layerMode", 0.0f },
    };
    for (const auto& [id, value] : values)
        p.setParameterValue(id, value);
}

TEST(GrainBlocks, ReplacingTheSampleWhileGrainsPlayAllocatesNothing)
{
    auto p = makeProcessor(2, testRate, 256);
    setGrainsHeaviest(*p);
    // Publishes A under a new generation number; `current` then points at A, which is kept in `a`
    // to watch its pins.
    p->sampleStore.publish(toneAsset(96000, 440.0), ++p->sampleStore.generation);
    const auto* a = p->sampleStore.current.load();

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    const auto x = noise(256, 5);

    std::size_t allocations = 0;
    bool aPlayed = false, aReleasedInABlock = false;
    const prism::SampleAsset* b = nullptr;
    // Timeline: blocks 0..299 play A, B replaces A at block 300, and the store is cleared at block
    // 700.
    for (int block = 0; block < 1000; ++block)
    {
        if (block == 300)
        {
            // B replaces A on this (message) side; A grains still play on.
            p->sampleStore.publish(toneAsset(48000, 660.0), ++p->sampleStore.generation);
            b = p->sampleStore.current.load();
        }
        if (block == 700)
            p->sampleStore.clear();

        buffer.copyFrom(0, 0, x.data(), 256);
        buffer.copyFrom(1, 0, x.data(), 256);
        midi.clear();
        // Pins are read before the block, so a drop to zero that happens inside processBlock can
        // be seen.
        const int aPinsBefore = block >= 300 && a != nullptr ? a->pins.load() : 0;
        {
            const AllocationScope scope;
            p->processBlock(buffer, midi);
            allocations += scope.count();
        }
        if (block < 300)
            aPlayed = aPlayed || a->pins.load() > 0;
        else if (a != nullptr)
        {
            if (aPinsBefore > 0 && a->pins.load() == 0)
                aReleasedInABlock = true;
            // Once nothing pins A, collecting frees it, and `a` is nulled so the loop never reads
            // the freed asset again.
            if (a->pins.load() == 0)
            {
                p->sampleStore.collect();   // frees A here, off the audio thread
                a = nullptr;
            }
        }
        // Collected after every block, so any retired asset whose last grain has ended is freed
        // off the audio thread.
        p->sampleStore.collect();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(aPlayed);
    EXPECT_TRUE(aReleasedInABlock);
    EXPECT_EQ(a, nullptr);
    ASSERT_NE(b, nullptr);
    // After the clear at block 700, B is retired and freed once its grains stop pinning it.
    EXPECT_TRUE(p->sampleStore.assets.empty());   // B went too, once its last grain ended
}

} // namespace
