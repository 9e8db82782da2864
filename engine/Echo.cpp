#include "engine/Echo.h"

#include <algorithm>
#include <cmath>

namespace prism
{

void ColorEcho::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    ascendWindow = 0.045 * sampleRate;
    buffer.assign(static_cast<size_t>(std::floor(1.5 * sampleRate)) + 4, std::array<float, 2> {});

    amount.setLength(0.025, sampleRate);
    for (auto& r : patinaCoefs)
        r.setLength(0.025, sampleRate);
    for (auto& r : styleWeights)
        r.setLength(0.035, sampleRate);
    for (auto& r : tapRatios)
        r.setLength(0.040, sampleRate);

    clearState();
}

void ColorEcho::clearState() noexcept
{
    std::fill(buffer.begin(), buffer.end(), std::array<float, 2> {});
    writePosition = 0;
    sampleCounter = 0;
    ascendPhases.fill(0.0);
    for (auto& s : patinaStates)
        s = { 0.0f, 0.0f };
}

void ColorEcho::set(float newAmount, int style, int material) noexcept
{
    amount.setTarget(newAmount);
    styleWeights[0].setTarget(style == 0 ? 1.0f : 0.0f);
    styleWeights[1].setTarget(style == 1 ? 1.0f : 0.0f);
    styleWeights[2].setTarget(style == 2 ? 1.0f : 0.0f);

    const float m = materialFactors[static_cast<size_t>(std::clamp(material, 0, 3))];
    for (size_t i = 0; i < 4; ++i)
        patinaCoefs[i].setTarget(static_cast<float>(1.0 - std::exp(-6.283185307179586 * patinaCutoffs[i] * m / sampleRate)));
}

void ColorEcho::setHarmony(const std::array<bool, 12>& harmony, int root) noexcept
{
    // Each tap takes the next active degree above the root (1..12 semitones); once the degrees
    // run out the remaining taps repeat the previous tap's ratio.
    int search = 1;
    bool exhausted = false;
    float previous = 1.0f;
    for (auto& ratio : tapRatios)
    {
        int found = -1;
        if (! exhausted)
        {
            for (int k = search; k <= 12; ++k)
            {
                if (harmony[static_cast<size_t>(((root + k) % 12 + 12) % 12)])
                {
                    found = k;
                    break;
                }
            }
        }

        if (found > 0)
        {
            previous = std::exp2(static_cast<float>(found) / 12.0f);
            search = found + 1;
        }
        else
        {
            exhausted = true;
        }
        ratio.setTarget(previous);
    }
}

std::array<float, 2> ColorEcho::tick(std::array<float, 2> in) noexcept
{
    if (buffer.empty())
        return { 0.0f, 0.0f };

    const float a = amount.getNextValue();
    for (auto& w : styleWeights)
        w.getNextValue();

    buffer[static_cast<size_t>(writePosition)] = in;

    std::array<float, 2> out { 0.0f, 0.0f };
    if (a <= 0.0f)
    {
        for (size_t i = 0; i < 4; ++i)
        {
            tapRatios[i].getNextValue();
            patinaCoefs[i].getNextValue();
            patinaStates[i] = { 0.0f, 0.0f };
        }
    }
    else
    {
        // The tap voices are not in this build yet: the echo records but returns silence.
        for (size_t i = 0; i < 4; ++i)
        {
            tapRatios[i].getNextValue();
            patinaCoefs[i].getNextValue();
        }
    }

    writePosition = writePosition + 1 < buffer.size() ? writePosition + 1 : 0;
    ++sampleCounter;
    return out;
}

} // namespace prism
