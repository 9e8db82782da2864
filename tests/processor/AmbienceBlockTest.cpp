// The ambience bed inside the processor's block: it follows the latency-delayed input, and the
// processor publishes its status once per block.

#include "ProcessorKit.h"

#include "engine/SampleStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using namespace vexlatest;

std::unique_ptr<prism::SampleAsset> bed()
{
    auto a = std::make_unique<prism::SampleAsset>();
    a->left.resize(48000);
    a->right.resize(48000);
    for (size_t i = 0; i < a->left.size(); ++i)
        a->left[i] = a->right[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 200.0 * static_cast<double>(i) / 48000.0));
    a->name = "bed";
    return a;
}

// Runs one block of the given input level (0 for silence) and returns the published status.
int block(ZindoVexlaProcessor& p, float level, int n = 256)
{
    juce::AudioBuffer<float> buffer(2, n);
    juce::MidiBuffer midi;
    const auto x = noise(n, 3, level);
    buffer.copyFrom(0, 0, x.data(), n);
    buffer.copyFrom(1, 0, x.data(), n);
    p.processBlock(buffer, midi);
    return p.ambienceStatus.load();
}

TEST(AmbienceBlocks, TheGateFollowsTheLatencyDelayedInput)
{
    auto p = makeProcessor(2, testRate, 1);
    p->setParameterValue("spaceMode", 1.0f);
    p->setParameterValue("spaceBed", 1.0f);
    p->spaceSampleStore.publish(bed(), ++p->spaceSampleStore.generation);
    for (int t = 0; t < 3000; ++t)
        block(*p, 0.0f, 1);
    ASSERT_FALSE(p->engine.ambience.gateOpen);

    // Input from now on: the gate opens on the 2049th sample and is fully open 384 samples later.
    for (int t = 0; t < 2048; ++t)
    {
        block(*p, 0.3f, 1);
        ASSERT_FALSE(p->engine.ambience.gateOpen) << t;
    }
    block(*p, 0.3f, 1);
    EXPECT_TRUE(p->engine.ambience.gateOpen);
    for (int t = 0; t < 382; ++t)
        block(*p, 0.3f, 1);
    EXPECT_LT(p->engine.ambience.gate.getCurrentValue(), 1.0f);
    block(*p, 0.3f, 1);
    EXPECT_EQ(p->engine.ambience.gate.getCurrentValue(), 1.0f);
}

TEST(AmbienceBlocks, StatusIsOffWaitingFollowingThenTail)
{
    auto p = makeProcessor();
    auto runFor = [&](float level, int blocks)
    {
        int s = -1;
        for (int k = 0; k < blocks; ++k)
            s = block(*p, level);
        return s;
    };

    // Off: mode off, no sample, bed level 0, bypass.
    EXPECT_EQ(runFor(0.3f, 20), 0);
    p->setParameterValue("spaceMode", 1.0f);
    EXPECT_EQ(runFor(0.3f, 20), 0) << "no sample";
    p->spaceSampleStore.publish(bed(), ++p->spaceSampleStore.generation);
    p->setParameterValue("spaceBed", 0.0f);
    EXPECT_EQ(runFor(0.3f, 20), 0) << "bed level 0";
    p->setParameterValue("spaceBed", 1.0f);
    p->setParameterValue("bypass", 1.0f);
    EXPECT_EQ(runFor(0.3f, 20), 0) << "bypassed";
    p->setParameterValue("bypass", 0.0f);

    // Waiting: a sample, the mode on, no input (once the delayed input and the tails are gone).
    EXPECT_EQ(runFor(0.0f, 2000), 1);

    // Following while the input plays, tail once it stops and the gate falls.
    EXPECT_EQ(runFor(0.3f, 40), 2);
    int sawTail = 0;
    for (int k = 0; k < 40; ++k)
        sawTail += block(*p, 0.0f) == 3 ? 1 : 0;
    EXPECT_GT(sawTail, 0);
    EXPECT_EQ(runFor(0.0f, 2000), 1);
}

} // namespace
