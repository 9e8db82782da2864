// The slicer heard through the whole processor: a host playing at 120 BPM from beat 0, the dry
// signal gated by RAW steps, the low band kept by the sub lock, rests, and the published step.

#include "ProcessorKit.h"

#include "engine/Chop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace vexlatest;

// Samples per slicer step: at 120 BPM a beat lasts 0.5 s, which is 24000 samples at 48 kHz, so a
// step of 6000 samples is a quarter beat.
constexpr int stepLength = 6000;   // 120 BPM at 48 kHz

// Holds the rendered output next to the input, plus one snapshot per block of the published step
// and level beside the slicer's own fields, so the two can be compared block by block.
struct ChopRender
{
    std::vector<std::vector<float>> in, out;
    std::vector<int> publishedStep, engineStep;
    std::vector<float> publishedLevel, engineLevel;
};

// Renders `in` in 512-sample blocks while the host plays from beat 0.
ChopRender renderPlaying(ZindoVexlaProcessor& p, std::vector<std::vector<float>> in)
{
    // The play head lives on this stack frame, so it is detached again before returning; otherwise
    // the processor would keep a pointer to it.
    FakePlayHead head;
    p.setPlayHead(&head);
    ChopRender r;
    const int total = static_cast<int>(in[0].size());
    r.out.assign(2, std::vector<float>(static_cast<size_t>(total)));
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += 512)
    {
        const int n = std::min(512, total - pos);
        // Shrinks the buffer to the final partial block; the last argument avoids reallocating,
        // and the contents are overwritten just below anyway.
        buffer.setSize(2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, in[static_cast<size_t>(c)].data() + pos, n);
        // Beat position of the block's first sample: pos * 120 / (60 * rate), so pos 24000 at 48
        // kHz gives beat 1.0.
        head.set(120.0, pos * 120.0 / (60.0 * testRate), true);
        midi.clear();
        p.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n, r.out[static_cast<size_t>(c)].begin() + pos);
        // Snapshots are taken after each block, so entry b holds the state the block at b * 512
        // left behind.
        r.publishedStep.push_back(p.chopStep.load());
        r.engineStep.push_back(p.engine.chop.currentStep);
        r.publishedLevel.push_back(p.chopLevel.load());
        r.engineLevel.push_back(p.engine.chop.hitLevel);
    }
    p.setPlayHead(nullptr);
    r.in = std::move(in);
    return r;
}

// A processor whose every pattern step is the same cut and every cut detail the same value, with
// the chop stage on, mix at 1 and output at 0.
std::unique_ptr<ZindoVexlaProcessor> slicerProcessor(int cut, int detail)
{
    auto p = makeProcessor();
    p->setParameterValue("mix", 1.0f);
    p->setParameterValue("output", 0.0f);
    p->setParameterValue("chopEnabled", 1.0f);
    p->setParameterValue("chopEdge", 1.0f);
    prism::ChopPattern pattern {};
    pattern.fill(static_cast<prism::Cut>(cut));
    p->chopPattern.store(prism::packChop(pattern));
    for (auto& d : p->cutDetails)
        d.store(detail);
    return p;
}

// Correlates the range with a cosine and a sine at `hz` and returns 2|sum|/N, the amplitude of
// that component; a 0.25 sine over whole periods returns about 0.25.
double componentLevel(const std::vector<float>& x, double hz, size_t from, size_t to)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / testRate;
        re += x[i] * std::cos(phase);
        im += x[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

TEST(ChopPath, RawStepsGateTheDrySignalOnTheBeat)
{
    auto p = slicerProcessor(prism::Raw, 50);
    // The output trails the input by 2048 samples (see the comparison below), so eight steps are
    // rendered after that offset.
    const int total = 2048 + stepLength * 8;
    const auto noiseL = noise(total, 3, 0.3f), noiseR = noise(total, 4, 0.3f);
    const auto r = renderPlaying(*p, { noiseL, noiseR });
    // Step 0 is skipped; steps 1..7 are each checked on both channels.
    for (int k = 1; k < 8; ++k)
    {
        const int start = 2048 + stepLength * k;
        for (int c = 0; c < 2; ++c)
        {
            const auto& out = r.out[static_cast<size_t>(c)];
            const auto& in = r.in[static_cast<size_t>(c)];
            // Within each step, samples 150..3000 must equal the input from 2048 samples earlier
            // and 3200..6000 must be silent; the 150- and 200-sample margins leave the gate edges
            // unchecked.
            for (int i = start + 150; i < start + 3000; ++i)
                ASSERT_NEAR(out[static_cast<size_t>(i)], in[static_cast<size_t>(i - 2048)], 1e-4f) << k << " " << i;
            for (int i = start + 3200; i < start + stepLength; ++i)
                ASSERT_LT(std::abs(out[static_cast<size_t>(i)]), 1e-5f) << k << " " << i;
        }
    }

    // The published step and hit level are the slicer's after each block.
    EXPECT_EQ(r.publishedStep, r.engineStep);
    EXPECT_EQ(r.publishedLevel, r.engineLevel);
    // Eight steps, numbered 0..7, were played, so the final block ends in step 7.
    EXPECT_EQ(r.publishedStep.back(), 7);
}

TEST(ChopPath, SubLockKeepsTheLowBandUnderClosedGates)
{
    // Same gated slicer as above, now with the sub lock on.
    auto p = slicerProcessor(prism::Raw, 50);
    p->setParameterValue("chopSub", 1.0f);
    const int total = 2048 + stepLength * 8;
    std::vector<float> x(static_cast<size_t>(total));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double>(i) / testRate;
        // Equal 0.25 sine components at 40 Hz and 2000 Hz, one below and one above the low band.
        x[i] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 40.0 * t) + 0.25 * std::sin(2.0 * M_PI * 2000.0 * t));
    }
    const auto r = renderPlaying(*p, { x, x });

    // Closed halves of steps 2..7 (their last 2400 samples: 4 periods of 40 Hz), against the input.
    double low = 0.0, high = 0.0;
    int count = 0;
    for (int k = 2; k < 8; ++k, ++count)
    {
        // Starts 3600 samples into each step, past the point where the gate has closed.
        const size_t from = static_cast<size_t>(2048 + stepLength * k + 3600), to = from + 2400;
        low += componentLevel(r.out[0], 40.0, from, to);
        high += componentLevel(r.out[0], 2000.0, from, to);
    }
    // The averaged level over 0.25 in dB: the 40 Hz part must come through within 1 dB, while the
    // 2000 Hz part must be at least 20 dB down.
    EXPECT_NEAR(20.0 * std::log10(low / count / 0.25), 0.0, 1.0);
    EXPECT_LT(20.0 * std::log10(high / count / 0.25), -20.0);
}

TEST(ChopPath, RestStepsAreSilent)
{
    // Every step is a rest, with detail 0.
    auto p = slicerProcessor(prism::Rest, 0);
    const int total = 2048 + stepLength * 4;
    const auto r = renderPlaying(*p, { noise(total, 5, 0.3f), noise(total, 6, 0.3f) });
    // From one step past the 2048-sample offset onward, no sample on either channel may exceed
    // 1e-5.
    EXPECT_LT(peak(r.out[0], 2048 + stepLength), 1e-5f);
    EXPECT_LT(peak(r.out[1], 2048 + stepLength), 1e-5f);
}

} // namespace
