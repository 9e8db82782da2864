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
        startPos = std::min(f, static_cast<int>(static_cast<float>(f) * newStart));
        startPos = std::max(startPos, 0);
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
    duck.getNextValue();
    tone.getNextValue();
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

    // Looping playback of the bed is not in this build yet: with a sample and an open gate the
    // bed stays silent.
    (void) envelope;
    (void) levelScale;
    lastOut = { fadeFrom[0] * (1.0f - fade), fadeFrom[1] * (1.0f - fade) };
    return lastOut;
}

} // namespace prism
