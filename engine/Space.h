#pragma once

#include "engine/Ramp.h"
#include "engine/Settings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace prism
{

// Space section: a stereo delay read through one of six patterns ("Tape", "Ping Pong",
// "Multi Tap", "Slap", "Orbit", "Reverse") with saturated, low-passed feedback, feeding a reverb
// of one of six rooms ("Room", "Hall", "Plate", "Abyss", "Aftervexla", "Shimmer"). Returns only
// the wet return (echo plus reverb).
//
// No reset of its own: the engine clears it in place (see clearState), keeping the delay line's
// memory, which the zero fill makes silent.
class Soundscape
{
public:
    using Frame = std::array<float, 2>;

    // Hands the reverb the default room with its dry path off before anything else can run it:
    // juce::Reverb is born with a dry level of 0.4, and its smoothers would otherwise glide that
    // into the return during the first 10 ms after prepare.
    Soundscape();

    void prepare(double newSampleRate);
    void set(const SpaceSettings& s) noexcept;
    Frame tick(Frame in) noexcept;

    // The state part of prepare: phases, filter, write position, fill and active flag to zero,
    // both times to the requested time, time fade at 1, reverb reset. The delay memory stays.
    void clearState() noexcept;

    // Delay reads relative to the write position; frames older than the fill read as silence.
    Frame read(float delay) const noexcept;
    float readL(float delay) const noexcept;
    float readR(float delay) const noexcept;
    Frame windowedRead(float offset, float span, double phase) const noexcept;
    Frame readPattern(int pattern, float time, float orbit) const noexcept;

    double sampleRate = 48000.0;
    double orbitPhase = 0.0;
    double reversePhase = 0.0;
    double shimmerPhase = 0.0;
    float tapeCoef = 0.075f;          // 1 - exp(-3750 / sr)
    float brightCoef = 0.23f;         // 1 - exp(-12500 / sr)
    float requestedTime = 17280.0f;   // samples
    float previousTime = 17280.0f;
    float currentTime = 17280.0f;
    std::vector<Frame> line;          // floor(1.5 sr) + 4 frames
    std::uint64_t writePosition = 0;
    std::uint64_t fill = 0;
    int roomInForce = -1;
    bool active = false;
    Frame feedbackState {};
    juce::Reverb reverb;
    Ramp on;                          // 60 ms
    Ramp wash;                        // 60 ms
    Ramp echo;                        // 60 ms
    Ramp timeFade;                    // 45 ms, rests at 1
    Ramp feedback;                    // 60 ms
    std::array<Ramp, 6> patternWeights;   // 42 ms each
    Ramp aftervexlaWeight;            // 50 ms
    Ramp shimmerWeight;               // 50 ms

private:
    // Values that change only with the rate, worked out in prepare.
    float reverseSpanLimit = 11520.0f;     // 0.24 sr
    float orbitDepth = 288.0f;             // 0.006 sr
    float aftervexlaDelay = 4128.0f;       // 0.086 sr
    float shimmerOffset = 768.0f;          // 0.016 sr
    float shimmerSpan = 2256.0f;           // 0.047 sr
    double shimmerStep = 1.0 / 2256.0;     // 1 / shimmerSpan

    // The Reverse phase step for the delay time it was last worked out for: that time moves only
    // during a time crossfade, and a division per frame is slow.
    double reverseStepTime = -1.0;
    double reverseStep = 0.0;
};

} // namespace prism
