#include "engine/Wavetable.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace zindoWave
{

std::shared_ptr<const Wave> build(std::array<float, cycleLength> cycle)
{
    // One allocation for the frame and its control block, every member zero.
    auto wave = std::make_shared<Wave>();

    for (int i = 0; i < cycleLength; ++i)
    {
        const float v = cycle[static_cast<size_t>(i)];
        wave->cycle[static_cast<size_t>(i)] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
    }

    juce::dsp::FFT fft(10);
    std::array<float, 2 * cycleLength> spectrum {};
    std::copy(wave->cycle.begin(), wave->cycle.end(), spectrum.begin());
    fft.performRealOnlyForwardTransform(spectrum.data(), true);

    std::array<float, 2 * cycleLength> work {};
    for (int level = 0; level < levelCount; ++level)
    {
        const int keep = 256 >> level;
        work = spectrum;
        work[0] = work[1] = 0.0f;                          // no level carries DC
        for (int bin = keep + 1; bin <= cycleLength / 2; ++bin)
            work[static_cast<size_t>(2 * bin)] = work[static_cast<size_t>(2 * bin + 1)] = 0.0f;
        // The inverse reads the full Hermitian spectrum; the mirrored upper half must be clear.
        std::fill(work.begin() + cycleLength + 2, work.end(), 0.0f);

        fft.performRealOnlyInverseTransform(work.data());

        float peak = 1.0f;
        for (int i = 0; i < cycleLength; ++i)
            peak = std::max(peak, std::abs(work[static_cast<size_t>(i)]));

        auto& row = wave->levels[static_cast<size_t>(level)];
        for (int i = 0; i < cycleLength; ++i)
            row[static_cast<size_t>(i)] = work[static_cast<size_t>(i)] / peak;
        row[cycleLength] = row[0];
    }

    return wave;
}

} // namespace zindoWave
