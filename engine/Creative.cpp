#include "engine/Creative.h"

#include <algorithm>
#include <cmath>

namespace prism
{

void Creative::prepare(double newSampleRate)
{
    sampleRate = std::max(newSampleRate, 8000.0);
    const double sr = sampleRate;
    constexpr double twoPi = 6.283185307179586;

    dcCoef = static_cast<float>(std::exp(-twoPi * 24.0 / sr));
    brightCoef = static_cast<float>(1.0 - std::exp(-twoPi * std::min(14500.0, 0.38 * sr) / sr));
    darkCoef = static_cast<float>(1.0 - std::exp(-twoPi * std::min(9200.0, 0.38 * sr) / sr));

    for (auto& ring : history)
        ring.assign(static_cast<size_t>(std::floor(2.1 * sr)) + 8, 0.0f);
    for (auto& buffer : held)
        buffer.assign(static_cast<size_t>(std::floor(0.4 * sr)) + 8, 0.0f);

    for (Ramp* r : { &morphRamp, &lifeRamp, &driveRamp, &fractureRamp, &holdRamp })
        r->setLength(0.06, sr);

    reset();
    setSettings(settings);

    morphRamp.setCurrentAndTarget(settings.morph);
    lifeRamp.setCurrentAndTarget(settings.life);
    driveRamp.setCurrentAndTarget(settings.drive);
    fractureRamp.setCurrentAndTarget(settings.fracture);
    holdRamp.setCurrentAndTarget(0.0f);
}

void Creative::reset() noexcept
{
    for (auto& ring : history)
        std::fill(ring.begin(), ring.end(), 0.0f);
    for (auto& buffer : held)
        std::fill(buffer.begin(), buffer.end(), 0.0f);

    toneLow = driveLast = dcIn = dcOut = sliceOut = sliceFrom = tiltLow = std::array<float, 2> {};
    seconds = beats = lfoPhase = 0.0;
    slicePos = heldPos = 0.0;
    writePos = filled = sliceStart = fadeCount = 0;
    sliceMode = Ratchet;
    jitter = drift = power = 0.0f;
    activeCount = 0;
    sliceLength = heldLength = 1;
    lastTrigger = -1;
    sliceValid = heldReady = false;
    holdRamp.setCurrentAndTarget(0.0f);
}

void Creative::setSettings(const CreativeSettings& newSettings) noexcept
{
    if (newSettings.seed != settings.seed || newSettings.pattern != settings.pattern)
        lastTrigger = -1;

    settings = newSettings;
    morphRamp.setTarget(std::clamp(settings.morph, 0.0f, 1.0f));
    lifeRamp.setTarget(std::clamp(settings.life, 0.0f, 1.0f));
    driveRamp.setTarget(std::clamp(settings.drive, 0.0f, 1.0f));
    fractureRamp.setTarget(std::clamp(settings.fracture, 0.0f, 1.0f));
    holdRamp.setTarget(settings.freeze && heldReady ? 1.0f : 0.0f);
}

void Creative::setTransport(double newBpm, double ppq, bool hasPosition, bool playing) noexcept
{
    if (std::isfinite(newBpm))
        bpm = std::clamp(newBpm, 20.0, 300.0);

    if (hasPosition && playing && std::isfinite(ppq) && settings.sync)
    {
        if (std::abs(ppq - beats) > 0.25)
        {
            lastTrigger = -1;
            sliceValid = false;
        }
        beats = ppq;
    }
}

float Creative::readHistory(int channel, double position) const noexcept
{
    const auto& ring = history[static_cast<size_t>(channel)];
    const int n = static_cast<int>(ring.size());
    if (n == 0)
        return 0.0f;

    const auto [i, f] = wrapRingPosition(position, n);
    const int j = i + 1 < n ? i + 1 : 0;
    return (1.0f - f) * ring[static_cast<size_t>(i)] + f * ring[static_cast<size_t>(j)];
}

float Creative::readHeld(int channel, double position) const noexcept
{
    if (heldLength < 2)
        return 0.0f;

    const auto& buffer = held[static_cast<size_t>(channel)];
    const int n = heldLength;
    const auto readAt = [&buffer, n](double x) noexcept
    {
        int i = static_cast<int>(x);
        if (i >= n)
            i = n - 1;
        const float f = static_cast<float>(x - i);
        const int j = i + 1 < n ? i + 1 : 0;
        return (1.0f - f) * buffer[static_cast<size_t>(i)] + f * buffer[static_cast<size_t>(j)];
    };

    double x = std::fmod(position, static_cast<double>(n));
    if (x < 0.0)
        x += n;
    const float a = readAt(x);
    const float b = readAt(std::fmod(x + 0.5 * n, static_cast<double>(n)));
    const float w = static_cast<float>(0.5 - 0.5 * std::cos(6.283185307179586 * x / n));
    return w * a + (1.0f - w) * b;
}

void Creative::trigger(long long index) noexcept
{
    const double sr = sampleRate;
    const unsigned r = hash(static_cast<unsigned>(index) ^ (static_cast<unsigned>(settings.seed) * 7919u));
    jitter = static_cast<float>(r & 0xFFFFu) / 32767.5f - 1.0f;

    switch (std::clamp(settings.pattern, 0, 3))
    {
        case 0: sliceMode = static_cast<int>((r >> 16) & 3u); break;
        case 1: sliceMode = Ratchet; break;
        case 2: sliceMode = Reverse; break;
        default: sliceMode = Dropout; break;
    }

    static constexpr double beatShares[4] { 0.5, 0.25, 0.125, 0.0625 };
    const double length = settings.sync ? 60.0 * sr / bpm * beatShares[(r >> 8) & 3u]
                                        : ((static_cast<double>((r >> 8) % 100u)) * 0.13 / 100.0 + 0.018) * sr;
    const int n = static_cast<int>(history[0].size());
    const int upper = std::max(32, std::min(filled - 2, static_cast<int>(0.6 * sr)));
    sliceLength = std::clamp(static_cast<int>(length), 32, upper);
    sliceValid = filled > sliceLength + 2;
    sliceStart = n > 0 ? ((writePos - sliceLength + n - 2) % n + n) % n : 0;
    slicePos = 0.0;
    sliceFrom = sliceOut;
    fadeCount = static_cast<int>(0.004 * sr);
}

std::array<float, 2> Creative::tick(std::array<float, 2> in, float envelope) noexcept
{
    // The texture path is not in this build yet: the stage passes its input through, which is
    // exactly what it does at morph 0 and life 0 with Hold Texture off.
    (void) envelope;
    return in;
}

} // namespace prism
