#pragma once

#include "engine/Ramp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace prism
{

// Four-tap stereo colour echo, taps 220 ms apart, no feedback: every tap reads the recorded
// input. Three styles crossfade: Ascend (taps pitched to the next degrees of the harmony),
// Patina (each tap through its own material-tuned low-pass) and Shatter (later taps broken into
// jittered fragments that jump between the sides). Returns only the wet sum.
//
// No reset of its own: the engine clears it in place (see clearState).
class ColorEcho
{
public:
    void prepare(double newSampleRate);

    // Every block: amount, style (0 Ascend, 1 Patina, 2 Shatter) and material (0..3).
    void set(float newAmount, int style, int material) noexcept;

    // Every retune: active pitch classes and root 0..11.
    void setHarmony(const std::array<bool, 12>& harmony, int root) noexcept;

    // Records the frame and returns the wet echo.
    std::array<float, 2> tick(std::array<float, 2> in) noexcept;

    // Off and settled: the amount rests at 0 or below and no ramp moves, so a frame only records
    // its input and the echo is silent.
    bool idle() const noexcept;

    // What tick does to an idle echo (and returns silence): records the frame.
    void record(std::array<float, 2> in) noexcept;

    // Zeros in the buffer, write position, sample counter, Ascend phases and Patina states; the
    // ramps are left as they are.
    void clearState() noexcept;

    static constexpr std::array<float, 4> tapGains { 0.72f, 0.49f, 0.34f, 0.23f };
    static constexpr std::array<float, 4> patinaCutoffs { 750.0f, 1370.0f, 3230.0f, 6330.0f };
    static constexpr std::array<float, 4> materialFactors { 1.0f, 0.58f, 1.45f, 0.8f };

    std::vector<std::array<float, 2>> buffer;        // floor(1.5 sr) + 4 frames after prepare
    std::uint64_t writePosition = 0;
    std::uint64_t sampleCounter = 0;                 // drives the Shatter cycles
    double sampleRate = 48000.0;
    double ascendWindow = 2160.0;                    // 0.045 sr
    std::array<double, 4> ascendPhases {};
    std::array<Ramp, 4> patinaCoefs;                 // 25 ms
    std::array<std::array<float, 2>, 4> patinaStates {};
    Ramp amount;                                     // 25 ms
    std::array<Ramp, 3> styleWeights;                // Ascend, Patina, Shatter; 35 ms
    std::array<Ramp, 4> tapRatios;                   // 40 ms

    // The Patina filter coefficients for the material and rate they were last worked out for:
    // both change rarely, and set runs every block. A material of -1 works them out again.
    std::array<float, 4> patinaTargets {};
    int patinaMaterial = -1;
    double patinaRate = 0.0;

private:
    // Per-tap values that change only with the rate, worked out once in prepare: the tap delay in
    // frames, its whole and fractional parts (the base read), and the Shatter jitter depth in frames.
    struct TapGeometry
    {
        double delay = 0.0;
        std::size_t whole = 0;
        float fraction = 0.0f;
        double jitter = 0.0;
    };
    std::array<TapGeometry, 4> taps {};

    // The Ascend phase step (1 - r) / window for the ratio it was last worked out for: the ratio
    // rests for long stretches, and a division per tap and frame is slow.
    std::array<float, 4> stepRatios {};
    std::array<double, 4> ascendSteps {};
};

} // namespace prism
