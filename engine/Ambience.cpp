#include "engine/Ambience.h"
#include "engine/SampleStore.h"

#include <algorithm>
#include <cmath>

namespace prism
{

void Ambience::releaseAsset() noexcept
{
    if (asset != nullptr)
        asset->pins.fetch_sub(1);
    asset = nullptr;
}

void Ambience::begin(const SampleAsset* newAsset, bool on, float newLevel, float newDuck, float newTone,
                     float newStart, float newSend) noexcept
{
    // The start fraction is the engine's own interface: anything outside 0..1 is held there and
    // a NaN counts as 0, so the loop never reads before the sample and a NaN cannot make every
    // block look like a new start.
    newStart = newStart >= 0.0f ? std::min(newStart, 1.0f) : 0.0f;

    // Assets are always 48 kHz: frames of the asset per output frame, once a block.
    step = 48000.0 / sampleRate;

    level.setTarget(on && newAsset != nullptr ? newLevel : 0.0f);
    duck.setTarget(newDuck);
    tone.setTarget(newTone);
    send.setTarget(newSend);

    if (newAsset == asset)
    {
        if (newStart == start || restartFade.isSmoothing())
            return;
    }
    else
    {
        releaseAsset();
        asset = newAsset;
        if (asset != nullptr)
            asset->pins.fetch_add(1);
    }

    // Restart: jump to the loop start and crossfade from the last output.
    start = newStart;
    if (asset != nullptr)
    {
        const int f = asset->frames() - 32;
        startPos = std::max(std::min(f, static_cast<int>(static_cast<float>(f) * newStart)), 0);
    }
    else
    {
        startPos = 0;
    }
    readPos = startPos;
    toneLow = { 0.0f, 0.0f };
    fadeFrom = lastOut;
    restartFade.setCurrentAndTarget(0.0f);
    restartFade.setTarget(1.0f);
}

std::array<float, 2> Ambience::tick(float inputPeak, float envelope, float& sendOut, float levelScale) noexcept
{
    const float lv = level.getNextValue();
    const float duckDepth = duck.getNextValue();
    const float toneValue = tone.getNextValue();
    sendOut = send.getNextValue();
    const float fade = restartFade.getNextValue();

    // Gate: opens on input, closes after holdLength quiet samples.
    const bool present = asset != nullptr && lv > 0.0f && inputPeak > (gateOpen ? 0.0004f : 0.001f);
    if (present)
    {
        holdCount = holdLength;
        if (! gateOpen)
        {
            if (gate.getCurrentValue() <= 0.0f)
            {
                readPos = startPos;
                toneLow = { 0.0f, 0.0f };
            }
            gateOpen = true;
            gate.setCurrentAndTarget(gate.getCurrentValue());
            gate.setLengthInSamples(static_cast<int>(std::floor(0.008 * sampleRate)));
            gate.setTarget(1.0f);
        }
    }
    else if (gateOpen)
    {
        if (--holdCount <= 0)
        {
            gateOpen = false;
            gate.setCurrentAndTarget(gate.getCurrentValue());
            gate.setLengthInSamples(static_cast<int>(std::floor(0.07 * sampleRate)));
            gate.setTarget(0.0f);
        }
    }
    const float g = gate.getNextValue();

    if (asset == nullptr || lv <= 0.0f)
    {
        const std::array<float, 2> out { fadeFrom[0] * (1.0f - fade), fadeFrom[1] * (1.0f - fade) };
        lastOut = out;
        return out;
    }

    if (g <= 0.0f)
    {
        lastOut = { 0.0f, 0.0f };
        return lastOut;
    }

    // Loop geometry: the last X frames of the span crossfade into the frames after the start,
    // so the loop seam is never heard as a jump.
    const int n = asset->frames();
    const int sp = startPos;
    const int span = n - sp;
    const int fadeLength = span < 15360 ? std::max(span / 4, 1) : 3840;
    const int tailStart = n - fadeLength;
    const double x = readPos > tailStart ? (readPos - tailStart) / fadeLength : 0.0;   // divides only in the seam

    const float gain = lv * g * levelScale * (1.0f - duckDepth * std::clamp(3.2f * envelope, 0.0f, 1.0f));
    const float k = std::clamp(static_cast<float>(step) * (0.56f * toneValue * toneValue + 0.023f), 0.003f, 0.8f);

    const auto linear = [sp, n](const float* data, double position)
    {
        const int i0 = std::clamp(static_cast<int>(position), sp, n - 1);
        const int i1 = std::min(i0 + 1, n - 1);
        return data[i0] + (data[i1] - data[i0]) * static_cast<float>(position - i0);
    };

    std::array<float, 2> out {};
    const double q = sp + readPos - tailStart;
    for (size_t ch = 0; ch < 2; ++ch)
    {
        const float* data = ch == 0 ? asset->left.data() : asset->right.data();
        float v = linear(data, readPos);
        if (x > 0.0)
            v += (linear(data, q) - v) * static_cast<float>(x);
        toneLow[ch] += (v - toneLow[ch]) * k;
        out[ch] = fadeFrom[ch] + (toneLow[ch] * gain - fadeFrom[ch]) * fade;
    }

    readPos += step;
    if (readPos >= n)
        readPos = sp + fadeLength + std::fmod(readPos - n, static_cast<double>(span - fadeLength));

    lastOut = out;
    return out;
}

} // namespace prism
