#pragma once

// Hand-made WAV files for the tests that feed headers JUCE's own writer would never produce
// (impossible rates, thousands of channels, data chunks that claim more than the file holds).

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vexlatest
{

// The bytes of a plain WAV file: a 16-byte "fmt " chunk with the given format tag (1 integer PCM,
// 3 float), channels, rate and bits, a "data" chunk that claims dataBytes, then `payload` as it
// stands (which may hold more or fewer bytes than claimed).
inline juce::MemoryBlock wavBytes(int channels, std::uint32_t rate, int bits, std::uint32_t dataBytes,
                                  const juce::MemoryBlock& payload = {}, int format = 1)
{
    juce::MemoryOutputStream out;
    const auto frameBytes = static_cast<std::uint32_t>(channels * bits / 8);
    out.write("RIFF", 4);
    out.writeInt(static_cast<int>(36 + payload.getSize()));
    out.write("WAVE", 4);
    out.write("fmt ", 4);
    out.writeInt(16);
    out.writeShort(static_cast<short>(format));
    out.writeShort(static_cast<short>(channels));
    out.writeInt(static_cast<int>(rate));
    out.writeInt(static_cast<int>(rate * frameBytes));
    out.writeShort(static_cast<short>(frameBytes));
    out.writeShort(static_cast<short>(bits));
    out.write("data", 4);
    out.writeInt(static_cast<int>(dataBytes));
    out.write(payload.getData(), payload.getSize());
    return out.getMemoryBlock();
}

// `count` bytes of a short repeating ramp: sample data of no meaning, the same on every run.
inline juce::MemoryBlock rampBytes(int count)
{
    juce::MemoryBlock block(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i)
        block[static_cast<size_t>(i)] = static_cast<char>((i * 37) & 0x3f);
    return block;
}

} // namespace vexlatest
