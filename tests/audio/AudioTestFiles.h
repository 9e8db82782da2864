#pragma once

// Small helpers for the user-audio tests: signals, files written by JUCE's writers or by hand,
// and reading a whole file through a reader.

#include "support/WavBytes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace audiotest
{

using Channels = std::vector<std::vector<float>>;

inline juce::File outputFolder()
{
    juce::File folder(juce::String(VEXLA_TEST_OUTPUT_DIR) + "/audio");
    folder.createDirectory();
    return folder;
}

// A sine per channel (frequency rising with the channel) with a little noise, so every sample
// differs from its neighbours.
inline Channels testSignal(int channels, int frames, double rate, float level = 0.5f)
{
    Channels x(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    juce::Random random(1234);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            x[static_cast<size_t>(c)][static_cast<size_t>(i)]
                = level * static_cast<float>(std::sin(6.283185307179586 * (440.0 + 110.0 * c) * i / rate))
                  + 0.01f * (random.nextFloat() - 0.5f);
    return x;
}

// The bytes of a file written by the given JUCE format (empty block when the writer refuses).
inline juce::MemoryBlock writeWith(juce::AudioFormat& format, const Channels& x, double rate, int bits, int quality = 0)
{
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream(block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
            stream, rate, static_cast<unsigned int>(x.size()), bits, {}, quality));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        std::vector<const float*> pointers;
        for (auto& c : x)
            pointers.push_back(c.data());
        if (! x.empty() && ! x[0].empty())
            writer->writeFromFloatArrays(pointers.data(), static_cast<int>(x.size()), static_cast<int>(x[0].size()));
    }
    return block;
}

inline juce::File saveBytes(const juce::String& name, const juce::MemoryBlock& bytes)
{
    auto file = outputFolder().getChildFile(name);
    file.deleteFile();
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

// A plain WAV whose header says whatever the test wants; the data is `dataBytes` bytes of a ramp
// (or `actualBytes` when given, to make a header that claims more than the file holds).
inline juce::MemoryBlock rawWav(int channels, int rate, int bits, int dataBytes, int actualBytes = -1, int formatTag = 1)
{
    return vexlatest::wavBytes(channels, static_cast<std::uint32_t>(rate), bits, static_cast<std::uint32_t>(dataBytes),
                               vexlatest::rampBytes(actualBytes < 0 ? dataBytes : actualBytes), formatTag);
}

// Reads `frames` frames (the whole file when negative) of every channel as floats.
inline Channels readAll(juce::AudioFormatReader& reader, juce::int64 frames = -1, juce::int64 start = 0)
{
    const auto n = static_cast<int>(frames < 0 ? reader.lengthInSamples : frames);
    juce::AudioBuffer<float> buffer(static_cast<int>(reader.numChannels), n);
    buffer.clear();
    reader.read(&buffer, 0, n, start, true, true);
    Channels x(reader.numChannels, std::vector<float>(static_cast<size_t>(n)));
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n, x[static_cast<size_t>(c)].begin());
    return x;
}

inline float largestDifference(const Channels& a, const Channels& b)
{
    float worst = 0.0f;
    for (size_t c = 0; c < std::min(a.size(), b.size()); ++c)
        for (size_t i = 0; i < std::min(a[c].size(), b[c].size()); ++i)
            worst = std::max(worst, std::abs(a[c][i] - b[c][i]));
    return worst;
}

} // namespace audiotest
