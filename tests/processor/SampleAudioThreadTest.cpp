// The audio thread's side of user samples: with samples in both stores, grains playing the
// colour-layer sample, the material imprint and the ambience bed running, 1000 blocks allocate
// nothing and free nothing, with or without samples, while the message thread replaces and
// clears the samples between blocks. Assets are freed only in the message thread's collections.
// The counter sees the aligned allocation family too (the spectral lattice's transforms once took
// a work buffer from posix_memalign and freed it on every call).

#include "ProcessorKit.h"
#include "support/AllocCounter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
using namespace vexlatest;

// The saved form of a short stereo sample (48 kHz, 24-bit WAV in JUCE's base64).
juce::String savedSample(double hz, int frames)
{
    juce::AudioBuffer<float> x(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float v = 0.4f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0));
        x.setSample(0, i, v);
        x.setSample(1, i, -v);
    }
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    auto* stream = new juce::MemoryOutputStream(bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, 48000.0, 2, 24, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    writer->writeFromAudioSampleBuffer(x, 0, frames);
    writer.reset();
    return bytes.toBase64Encoding();
}

struct Run
{
    std::size_t allocations = 0, frees = 0;
    int maxPins = 0;
    bool finite = true;
};

Run render(bool withSamples)
{
    auto p = makeProcessor(2, testRate, 256);
    p->setParameterValue("granEnabled", 1.0f);
    p->setParameterValue("granSource", 1.0f);   // SAMPLE
    p->setParameterValue("grainDensity", 1.0f);
    p->setParameterValue("layer", 1.0f);
    p->setParameterValue("layerMode", 1.0f);    // Material
    p->setParameterValue("spaceMode", 1.0f);
    p->setParameterValue("spaceBed", 1.0f);
    p->prepareToPlay(testRate, 256);

    const auto first = savedSample(220.0, 96000), second = savedSample(330.0, 48000), bed = savedSample(110.0, 96000);
    if (withSamples)
    {
        EXPECT_TRUE(p->sampleStore.restore(first, "first"));
        EXPECT_TRUE(p->spaceSampleStore.restore(bed, "bed"));
    }

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    Run r;
    for (int b = 0; b < 1000; ++b)
    {
        // Message-thread work between blocks: a replacement, a clear, another load, a bed clear.
        if (withSamples)
        {
            if (b == 300)
                EXPECT_TRUE(p->sampleStore.restore(second, "second"));
            if (b == 500)
                p->sampleStore.clear();
            if (b == 600)
                EXPECT_TRUE(p->sampleStore.restore(first, "first again"));
            if (b == 800)
                p->spaceSampleStore.clear();
        }
        if (b % 10 == 0)
        {
            p->sampleStore.info();
            p->spaceSampleStore.info();
        }
        if (const auto* a = p->sampleStore.current.load())
            r.maxPins = std::max(r.maxPins, a->pins.load());

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample(c, i, 0.2f * static_cast<float>(std::sin(0.05 * (b * 256 + i) + c)));
        midi.clear();

        const AllocationScope scope;
        p->processBlock(buffer, midi);
        r.allocations += scope.count();
        r.frees += scope.frees();
        EXPECT_EQ(p->sampleStore.inUse.load(), nullptr);
        EXPECT_EQ(p->spaceSampleStore.inUse.load(), nullptr);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                r.finite = r.finite && std::isfinite(buffer.getSample(c, i));
    }

    // Once the engine lets go of its pins, one collection keeps only the current assets.
    p->engine.reset();
    p->sampleStore.collect();
    p->spaceSampleStore.collect();
    EXPECT_LE(p->sampleStore.assets.size(), 1u);
    EXPECT_TRUE(p->spaceSampleStore.assets.empty());
    return r;
}

TEST(SampleAudioThread, BlocksNeitherAllocateNorFreeWhileSamplesAreReplacedAndCleared)
{
    const auto without = render(false);
    const auto with = render(true);
    std::printf("audio thread over 1000 blocks: %zu allocations and %zu frees with samples, %zu and %zu without; "
                "most pins on the colour-layer sample: %d\n",
                with.allocations, with.frees, without.allocations, without.frees, with.maxPins);
    EXPECT_EQ(with.allocations, 0u);
    EXPECT_EQ(without.allocations, 0u);
    EXPECT_EQ(with.frees, 0u);
    EXPECT_EQ(without.frees, 0u);
    EXPECT_TRUE(with.finite);
}

} // namespace
