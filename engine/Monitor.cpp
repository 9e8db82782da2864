#include "engine/Monitor.h"

#include <algorithm>
#include <cmath>

namespace prism
{

std::array<float, 2> Monitor::tick(std::array<float, 2> full,
                                   const std::array<float, 2>& reference,
                                   const std::array<float, 2>& colour,
                                   const std::array<float, 2>& ambience,
                                   const std::array<float, 2>& tails,
                                   bool bypass) noexcept
{
    if (bypass)
        return full;

    const float pr = (reference[0] * reference[0] + reference[1] * reference[1]) * 0.5f;
    const float pf = (full[0] * full[0] + full[1] * full[1]) * 0.5f;
    referencePower += (pr - referencePower) * powerCoef;
    fullPower += (pf - fullPower) * powerCoef;

    // Renewed every 64 samples, and only while both signals are audible: a silent side keeps
    // the previous gain. At most +-9 dB.
    if (counter == 0 && referencePower > 1e-7f && fullPower > 1e-8f)
        matchTarget = std::sqrt(std::clamp(fullPower / referencePower, 0.125f, 8.0f));

    counter = (counter + 1) & 63;
    // Lands exactly on the target once the loudness holds still.
    match = glideStep(match, matchTarget, matchGlide, 1.0 - static_cast<double>(matchCoef));

    const float g0 = gains[0].getNextValue();
    const float g1 = gains[1].getNextValue();
    const float g2 = gains[2].getNextValue();
    const float g3 = gains[3].getNextValue();
    const float g4 = gains[4].getNextValue();

    std::array<float, 2> out;
    for (size_t c = 0; c < 2; ++c)
        out[c] = full[c] * g0 + reference[c] * match * g1 + colour[c] * g2 + ambience[c] * g3 + tails[c] * g4;
    return out;
}

} // namespace prism
