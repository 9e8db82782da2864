#pragma once

#include "RealFft.h"
#include "engine/Glide.h"

#include <juce_dsp/juce_dsp.h>
#include <array>

namespace prism
{

// The instruction set of the lattice's per-bin loops. All of them give the same output, bit for
// bit: the vector loops do the plain loop's float operations, in its order, lane by lane.
enum class LatticePath
{
    plain, // one bin at a time (the only one on processors other than x86)
    sse2,  // four bins at a time
    avx2   // eight bins at a time where the loop allows (x86 processors that have AVX2)
};

bool latticePathAvailable(LatticePath path) noexcept;
LatticePath bestLatticePath() noexcept; // the widest this processor runs

// 2048-point phase-vocoder pitch snapper: every 512 samples it analyses the ring, pulls each
// spectral peak between 120 Hz and 10 kHz toward the nearest active pitch class and overlap-adds
// the resynthesised frame into the output ring. Input sample s comes out exactly 2048 samples
// after it went in.
class SpectralLattice
{
public:
    static constexpr int frameSize = 2048;
    static constexpr int hop = 512;
    static constexpr int bins = frameSize / 2 + 1;

    SpectralLattice();

    // Also picks the widest instruction set the processor has (path).
    void prepare(double sampleRate);
    void setNotes(const std::array<bool, 12>& newNotes) noexcept { notes = newNotes; }

    // Pushes one input sample and pulls one output sample; runs the transform every hop.
    float tick(float x) noexcept
    {
        input[(size_t) writeIndex] = x;
        const float y = output[(size_t) writeIndex];
        output[(size_t) writeIndex] = 0.0f;
        writeIndex = (writeIndex + 1) & (frameSize - 1);
        if (++hopCounter >= hop)
        {
            hopCounter = 0;
            transform();
        }
        return y;
    }

    // Analyses the 2048 samples in the input ring (oldest at writeIndex) and overlap-adds the
    // resynthesised frame into the output ring. Everything derived from the sample rate is derived
    // on each call, so members set up in place serve as well as prepare(). No allocation.
    void transform() noexcept;

    RealFft fft { 11 };
    std::array<float, frameSize> input {};
    std::array<float, frameSize> output {};
    std::array<float, frameSize> window {};
    std::array<float, 2 * frameSize> spectrum {};
    std::array<float, 2 * frameSize> shifted {};
    std::array<float, bins> lastPhase {};
    std::array<float, bins> synthPhase {};
    std::array<float, bins> ratio {};
    std::array<float, bins> magnitude {};
    std::array<float, bins> phase {};
    std::array<float, bins> frequency {}; // formed for the bins that can be pulled only
    std::array<int, bins - 2> peaks {};
    // Scratch of the resynthesis: per bin, its region's shift (NaN where it does not move) and
    // turn, where it lands and the four parts it adds there.
    std::array<double, bins> moveShift {};
    std::array<float, bins> moveTurnRe {};
    std::array<float, bins> moveTurnIm {};
    std::array<int, bins> moveLanding {};
    std::array<std::array<float, bins>, 4> moveParts {};
    std::array<bool, 12> notes {};
    double sampleRate = 48000.0;
    std::array<float, bins> lastMagnitude {};
    int writeIndex = 0;
    int hopCounter = 0;
    bool firstFrame = true;
    float gain = 1.0f;
    GlideMemory gainGlide;   // the gain's glide to its target
    LatticePath path = LatticePath::plain; // chosen in prepare; tests may force another one the processor has
};

} // namespace prism
