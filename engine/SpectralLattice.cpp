#include "SpectralLattice.h"

namespace prism
{

SpectralLattice::SpectralLattice()
{
    prepare(48000.0);
}

void SpectralLattice::prepare(double rate)
{
    sampleRate = rate;
    writeIndex = 0;
    hopCounter = 0;
    firstFrame = true;
    gain = 1.0f;
    input.fill(0.0f);
    output.fill(0.0f);
    lastMagnitude.fill(0.0f);
    lastPhase.fill(0.0f);
    synthPhase.fill(0.0f);
    ratio.fill(1.0f);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos(2.0f * juce::MathConstants<float>::pi * (float) i / (float) frameSize);
    notes.fill(false);
}

void SpectralLattice::transform() noexcept
{
    // Filled in by the lattice work; until then the lattice is silent.
}

} // namespace prism
