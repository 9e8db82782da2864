#pragma once

// Small audio files that cost much to decode: long silence over many channels at a high rate,
// which a codec packs into a few bytes per frame while its decoder still works on every sample.
// Made in the test (no downloaded file), the same on every run.

#include <juce_core/juce_core.h>

namespace vexlatest
{

// Ogg Vorbis silence. A fraction of a second is encoded with libvorbis and its steady packet is
// then repeated up to the length, so that 30 s of 64 channels at 192 kHz (about 61 KB) take a
// fraction of a second to make. Empty when this build has no Vorbis encoder.
juce::MemoryBlock vorbisSilence(int channels, int sampleRate, double seconds);

// FLAC silence (16 bits; FLAC holds at most 8 channels), written by JUCE's FLAC writer.
juce::MemoryBlock flacSilence(int channels, int sampleRate, double seconds);

// One of the two above as a file in the test output folder (written again on every call).
juce::File costlyFile(const juce::String& name, const juce::MemoryBlock& bytes);

} // namespace vexlatest
