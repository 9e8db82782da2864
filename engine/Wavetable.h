#pragma once

#include <array>
#include <memory>
#include <vector>

namespace juce
{
class File;
class String;
}

// Colour-wavetable frames. A frame keeps the cycle it was made from and nine band-limited copies
// of it, so an oscillator can pick, per note, a copy whose highest harmonic stays below Nyquist.
// Frames are built off the audio thread and never change afterwards.
namespace zindoWave
{

constexpr int cycleLength = 1024;   // samples per cycle
constexpr int levelCount = 9;       // band-limited copies: 256, 128, ..., 1 harmonics
constexpr int maxTableFrames = 64;  // frames a colour-wave table may hold

struct Wave
{
    // The source cycle after sanitising (non-finite -> 0, clamped to -1..1); keeps its DC.
    std::array<float, cycleLength> cycle;

    // Row L holds harmonics 1 .. 256 >> L without DC, its peak at most 1; element 1024 repeats
    // element 0 so that a read can interpolate across the end of the cycle.
    std::array<std::array<float, cycleLength + 1>, levelCount> levels;
};

// A table: frames in order of position (first frame = position 0, last = position 1).
using ColorWaveTable = std::vector<std::shared_ptr<const Wave>>;

// Makes a frame from one cycle (taken by value). Allocates and runs ten transforms: never call
// it on the audio thread.
std::shared_ptr<const Wave> build(std::array<float, cycleLength> cycle);

// Turns an audio file into a table of at most 64 frames. `split` chooses the source cycle: 0
// detects the period, a positive value is the cycle length in samples, a negative value makes the
// whole file one cycle. Returns an empty table on failure; `message` always receives one line for
// the user (what went wrong, or how many frames were made). The file is read through the user-audio
// gate. Self-contained: any thread but the audio thread.
ColorWaveTable importTable(const juce::File& file, int split, juce::String& message);

// The failure texts of importTable.
extern const char* const importUnreadableText;
extern const char* const importUndecodableText;
extern const char* const importSilentText;

} // namespace zindoWave

using ColorWaveTable = zindoWave::ColorWaveTable;

namespace prism
{
using ColorWaveTable = zindoWave::ColorWaveTable;
}
