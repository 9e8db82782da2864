// Reading speed of user audio: a 30 s 44.1 kHz stereo 24-bit WAV decoded whole (as the sample
// store does) through JUCE's own WAV reader and through the user-audio reader. Best of five runs.

#include "BenchParts.h"

#include "engine/UserAudio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

void printUserAudioReadBench()
{
    const double rate = 44100.0;
    const int frames = static_cast<int>(30 * rate);

    juce::AudioBuffer<float> signal(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        // A 220 Hz sine at half scale, right channel inverted, so both channels carry real,
        // differing data.
        const auto s = static_cast<float>(0.5 * std::sin(6.283185307179586 * 220.0 * i / rate));
        signal.setSample(0, i, s);
        signal.setSample(1, i, -s);
    }
    juce::MemoryBlock wav;
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(wav, false), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer(signal, 0, frames);
    }

    // One destination buffer is reused by every run, so no allocation falls inside the timed span.
    juce::AudioBuffer<float> into(2, frames);
    const auto best = [&](const std::function<std::unique_ptr<juce::AudioFormatReader>()>& open)
    {
        double fastest = 1e9;
        for (int k = 0; k < 5; ++k)
        {
            // Each timed run includes opening the reader and parsing the header, not only
            // decoding.
            const auto start = std::chrono::steady_clock::now();
            auto reader = open();
            if (reader == nullptr || ! reader->read(&into, 0, frames, 0, true, true))
                return -1.0;
            fastest = std::min(fastest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return fastest;
    };

    const double juceMs = best([&]
    {
        juce::WavAudioFormat format;
        return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(new juce::MemoryInputStream(wav, false), true));
    });
    const double oursMs = best([&]
    {
        // Uses the same limits as the sample store, so this run reads the way real user audio is
        // read.
        return prism::openUserAudio(std::make_unique<juce::MemoryInputStream>(wav, false), prism::UserAudioLimits::forSamples());
    });

    std::printf("\nReading a 30 s 44.1 kHz stereo 24-bit WAV from memory (best of 5)\n");
    std::printf("%-28s %10.1f ms\n", "JUCE's WAV reader", juceMs);
    std::printf("%-28s %10.1f ms\n", "user-audio reader", oursMs);
}
