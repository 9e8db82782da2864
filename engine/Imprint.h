#pragma once

#include <array>

namespace prism
{

struct SampleAsset;

// Fills the asset's eight material responses (256 minimum-phase taps at 48 kHz, unit energy,
// taken at i/7 of the sample). Runs on the thread that decodes the sample, never on the audio
// thread.
void analyzeMaterial(SampleAsset& asset);

// Smoothed stereo FIR that plays one of a sample's material responses, chosen and interpolated by
// a 0..1 position. Without a sample it is a unit impulse, so it passes the signal unchanged.
class MaterialFilter
{
public:
    static constexpr int maxTaps = 1024;

    void prepare(double sampleRate) noexcept;
    void reset() noexcept;

    // Once per block with the colour-layer sample of the block (null: pass-through) and the
    // layer position; the taps glide to the new response over 15 ms.
    void setMaterial(const SampleAsset* asset, float position) noexcept;

    std::array<float, 2> tick(std::array<float, 2> in) noexcept;

    std::array<float, maxTaps> taps {};
    std::array<float, maxTaps> targets {};
    // What is left of each tap's glide: tap = target + distance, the distance shrinking by `keep`
    // every sample and set to exactly 0 once it falls below settledDistance. The distance keeps
    // its precision all the way down, so the tap follows the exponential to the float step where
    // target + distance rounds to the target and stays there. (Gliding the tap itself stalls short
    // of the target in float, where (target - tap) x smoothing rounds to nothing beside the tap.)
    std::array<float, maxTaps> distances {};
    // Input rings, each sample stored twice (at p and p + maxTaps) and written downwards, so the
    // samples seen by taps 0..maxTaps-1 are the contiguous run history[writePos ...].
    std::array<float, 2 * maxTaps> historyLeft {};
    std::array<float, 2 * maxTaps> historyRight {};
    int writePos = 0;             // where the newest input sample sits, 0..maxTaps-1
    int tapCount = 256;
    double rateRatio = 1.0;       // sample rate / 48000
    float smoothing = 0.0f;       // 15 ms one-pole tap glide
    float keep = 1.0f;            // 1 - smoothing: exp(-1 / (0.015 sr))
    bool gliding = false;         // false once every tap sits exactly on its target
    // True while the targets are the unit impulse (after a clear and after a block without a
    // sample): another block without a sample then finds nothing to change.
    bool impulseTargets = false;

    // A distance this small ends the glide: below half a float step of any target over 0.02 (so
    // such a tap already sits exactly on its target), and for smaller ones far below anything a
    // unit-energy response can make heard. Reached about 21 time constants into a glide from a
    // unit impulse.
    static constexpr float settledDistance = 1.0e-9f;

private:
    void clearToImpulse() noexcept;
};

} // namespace prism
