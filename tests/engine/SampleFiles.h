#pragma once

// Helpers for the sample store tests: audio files written with JUCE's own writers (or byte by
// byte, for headers JUCE would never write), waiting for a store's load, and simple measurements.

#include "engine/SampleStore.h"
#include "support/WavBytes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace sampletest
{

using Channels = std::vector<std::vector<float>>;

// A fresh, empty folder for one test, removed when the object goes.
struct TempFolder
{
    TempFolder()
    {
        dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getChildFile("vexla-samples-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }
    juce::File dir;
};

inline Channels sine(double hz, double rate, int frames, float amplitude, int channels = 2)
{
    Channels c(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i)
        for (auto& ch : c)
            ch[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    return c;
}

// Writes the channels with a JUCE writer (format chosen by the caller); false when JUCE refuses.
inline bool writeAudio(const juce::File& file, juce::AudioFormat& format, const Channels& data, double rate, int bits,
                       int quality = 0)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), rate, static_cast<unsigned int>(data.size()), bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& ch : data)
        pointers.push_back(ch.data());
    return writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()), static_cast<int>(data[0].size()));
}

inline bool writeWav(const juce::File& file, const Channels& data, double rate, int bits = 16)
{
    juce::WavAudioFormat wav;
    return writeAudio(file, wav, data, rate, bits);
}

using vexlatest::wavBytes;

inline juce::MemoryBlock randomBytes(size_t count, std::int64_t seed)
{
    juce::Random random(seed);
    juce::MemoryBlock block(count);
    for (size_t i = 0; i < count; ++i)
        block[i] = static_cast<char>(random.nextInt(256));
    return block;
}

// Waits until the store is no longer loading (or the deadline passes) and returns its info.
inline prism::SampleInfo waitForLoad(prism::SampleStore& store, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (store.info().loading && std::chrono::steady_clock::now() < deadline)
        juce::Thread::sleep(1);
    return store.info();
}

// Loads a file into the store and waits for the outcome.
inline prism::SampleInfo load(prism::SampleStore& store, const juce::File& file)
{
    store.loadAsync(file);
    return waitForLoad(store);
}

inline double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, to - from)));
}

inline float peak(const std::vector<float>& x)
{
    float p = 0.0f;
    for (const float v : x)
        p = std::max(p, std::abs(v));
    return p;
}

// Frequency of a steady tone from its rising zero crossings (interpolated) over a range.
inline double toneFrequency(const std::vector<float>& x, size_t from, size_t to, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

} // namespace sampletest
