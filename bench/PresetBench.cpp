// The preset library's two slow paths, in wall-clock time (they touch the disk): listing a
// folder of 500 user presets (what opening MY PRESETS does), and loading one preset that holds
// two 30 s samples (the colour layer and the ambience bed), from reading the file to the
// processor having decoded both samples. Best of three runs.

#include "BenchParts.h"

#include "editor/PresetStore.h"
#include "processor/Processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

namespace
{
// The saved form of a 30 s stereo sample, as the sample store keeps it (24-bit 48 kHz WAV, base64).
juce::String thirtySecondSample(double hz)
{
    const double rate = 48000.0;
    const int frames = static_cast<int>(30 * rate);
    juce::AudioBuffer<float> signal(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto s = static_cast<float>(0.4 * std::sin(6.283185307179586 * hz * i / rate));
        signal.setSample(0, i, s);
        signal.setSample(1, i, 0.5f * s);
    }
    juce::MemoryBlock wav;
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(wav, false), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer(signal, 0, frames);
    }
    return wav.toBase64Encoding();
}

double bestOfThree(const std::function<bool()>& once)
{
    double best = 1e12;
    for (int k = 0; k < 3; ++k)
    {
        const auto start = std::chrono::steady_clock::now();
        if (! once())
            return -1.0;
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}
} // namespace

void printPresetBench()
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("vexla-bench-presets", "", false);
    PresetStore store(folder);

    // 500 presets, each holding a default processor's state.
    juce::MemoryBlock state;
    {
        ZindoVexlaProcessor p;
        p.getStateInformation(state);
    }
    for (int i = 0; i < 500; ++i)
        store.write(store.newFile(), "Preset " + juce::String(i + 1), state);
    const double listMs = bestOfThree([&] { return store.list().size() == 500; });
    folder.deleteRecursively();

    // One preset with two 30 s samples.
    juce::int64 fileBytes = 0;
    {
        ZindoVexlaProcessor source;
        source.sampleStore.restore(thirtySecondSample(110.0), "layer");
        source.spaceSampleStore.restore(thirtySecondSample(55.0), "bed");
        juce::MemoryBlock payload;
        source.getStateInformation(payload);
        store.write(store.newFile(), "Two samples", payload);
    }
    const auto entries = store.list();
    ZindoVexlaProcessor target;
    const double loadMs = bestOfThree([&] {
        juce::MemoryBlock payload;
        return entries.size() == 1 && store.read(entries[0], payload)
               && target.loadState(payload.getData(), static_cast<int>(payload.getSize()))
               && target.sampleStore.info().hasSample && target.spaceSampleStore.info().hasSample;
    });
    if (! entries.empty())
        fileBytes = entries[0].file.getSize();
    folder.deleteRecursively();

    std::printf("\npreset library (wall, best of 3): list 500 presets %.1f ms; load a preset with two 30 s samples "
                "(%.1f MB file) %.0f ms\n",
                listMs, static_cast<double>(fileBytes) / 1e6, loadMs);
}
