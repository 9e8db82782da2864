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
    // Input rings, each sample stored twice (at p and p + maxTaps) and written downwards, so the
    // samples seen by taps 0..maxTaps-1 are the contiguous run history[writePos ...].
    std::array<float, 2 * maxTaps> historyLeft {};
    std::array<float, 2 * maxTaps> historyRight {};
    int writePos = 0;             // where the newest input sample sits, 0..maxTaps-1
    int tapCount = 256;
    double rateRatio = 1.0;       // sample rate / 48000
    float smoothing = 0.0f;       // 15 ms one-pole tap glide
    bool gliding = false;         // false once every tap has reached its fixed point

private:
    void clearToImpulse() noexcept;
};

} // namespace prism
