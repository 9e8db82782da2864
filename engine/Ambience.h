#pragma once

#include "engine/Ramp.h"

#include <array>

namespace prism
{

struct SampleAsset;

// The ambience bed: a user sample looped seamlessly under the output while the dry input plays.
// A gate opens on input and closes 28 ms after it stops, the bed ducks under the input envelope,
// passes a one-pole tone filter and reports a send amount into the space section.
//
// The engine sets the bed up in place on prepare and reset (no prepare/reset of its own); the
// bed holds one pin on the asset it plays, released when the asset changes and by the engine's
// prepare, reset and destructor (see releaseAsset).
class Ambience
{
public:
    // Once per block: the ambience store's asset for this block (or null), the space section's
    // switch and the bed parameters (level, duck, tone, start fraction, send).
    void begin(const SampleAsset* newAsset, bool on, float newLevel, float newDuck, float newTone,
               float newStart, float newSend) noexcept;

    // One frame of the bed. inputPeak: peak |sample| of the latency-matched dry frame;
    // envelope: the latency-matched input envelope; sendOut receives the current send amount;
    // levelScale 0..2 from the performance macro.
    std::array<float, 2> tick(float inputPeak, float envelope, float& sendOut, float levelScale) noexcept;

    // Without a bed and settled (no asset, gate closed, no ramp moving), every frame gives the
    // same output and send and leaves the state as it was.
    bool idle() const noexcept
    {
        return asset == nullptr && ! gateOpen && ! gate.isSmoothing() && ! level.isSmoothing()
            && ! duck.isSmoothing() && ! tone.isSmoothing() && ! send.isSmoothing() && ! restartFade.isSmoothing();
    }

    // Drops the held asset and its pin (the engine calls it on prepare, reset and destruction).
    void releaseAsset() noexcept;

    const SampleAsset* asset = nullptr;
    double sampleRate = 48000.0;
    double readPos = 0.0;
    double step = 1.0;                // 48000 / sampleRate, set by begin
    int startPos = 0;
    float start = -1.0f;              // -1: the next begin restarts
    std::array<float, 2> toneLow {};
    std::array<float, 2> fadeFrom {};
    std::array<float, 2> lastOut {};
    int holdCount = 0;
    int holdLength = 0;               // round(0.028 sr)
    bool gateOpen = false;
    Ramp level;                       // 35 ms
    Ramp duck;                        // 35 ms
    Ramp tone;                        // 35 ms
    Ramp send;                        // 35 ms
    Ramp restartFade;                 // 12 ms, 0 -> 1 after every restart
    Ramp gate;                        // 8 ms to open, 70 ms to close
};

} // namespace prism
