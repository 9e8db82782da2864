#pragma once

#include "engine/Glide.h"
#include "engine/Ramp.h"

#include <array>

namespace prism
{

// Listen modes of the monitor, in the order of its gains.
enum MonitorMode : int
{
    FullMix = 0,      // the full output
    MatchedDry = 1,   // the latency-matched dry signal, loudness-matched to the full output
    ColorOnly = 2,    // the colour bus
    AmbienceOnly = 3, // the ambience bed
    TailsOnly = 4     // echo and space tails
};

// Last stage of the engine: crossfades between the full output and four component buses with
// five smoothed one-hot gains. The reference bus is raised or lowered to the loudness of the
// full output so that an A/B comparison is not biased by level.
//
// The engine sets the monitor up in place on prepare and reset (no prepare/reset of its own):
// coefficients, 16 ms gain ramps, full mix on, followers cleared.
class Monitor
{
public:
    // Gain k targets 1 when k == mode, else 0 (a mode outside 0..4 silences every gain).
    void select(MonitorMode mode) noexcept
    {
        for (int k = 0; k < 5; ++k)
            gains[static_cast<size_t>(k)].setTarget(k == static_cast<int>(mode) ? 1.0f : 0.0f);
    }

    // All frames are taken after the output gain. Bypass returns `full` untouched and freezes
    // the followers and ramps.
    std::array<float, 2> tick(std::array<float, 2> full,
                              const std::array<float, 2>& reference,
                              const std::array<float, 2>& colour,
                              const std::array<float, 2>& ambience,
                              const std::array<float, 2>& tails,
                              bool bypass) noexcept;

    std::array<Ramp, 5> gains;        // full, reference, colour, ambience, tails
    float powerCoef = 0.0f;           // 1 - exp(-1 / (0.55 sr))
    float matchCoef = 0.0f;           // 1 - exp(-1 / (0.23 sr))
    float referencePower = 0.0f;
    float fullPower = 0.0f;
    float match = 1.0f;
    float matchTarget = 1.0f;
    int counter = 0;                  // 0..63; the match target is renewed when it is 0
    GlideMemory matchGlide;           // the match gain's glide to its target
};

} // namespace prism
