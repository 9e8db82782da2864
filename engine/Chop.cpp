#include "engine/Chop.h"

#include <algorithm>
#include <cmath>

namespace prism
{

namespace
{
    constexpr const char* templateTexts[6] {
        "0013114300131422",   // Call & Response
        "0134310303143123",   // Offbeat
        "1132034211320122",   // Afterglow
        "0304134301431442",   // Ghost Grid
        "5563564357636742",   // Voice Exchange
        "5374636257346672"    // Cut Alloy
    };

    ChopPattern patternFromDigits(const char* digits) noexcept
    {
        ChopPattern p {};
        for (size_t i = 0; i < 16; ++i)
            p[i] = static_cast<Cut>(digits[i] - '0');
        return p;
    }
}

ChopPattern chopTemplate(int index)
{
    return patternFromDigits(templateTexts[std::clamp(index, 0, 5)]);
}

std::uint64_t packChop(const ChopPattern& pattern)
{
    std::uint64_t word = 0;
    for (size_t i = 0; i < 16; ++i)
        word |= static_cast<std::uint64_t>(static_cast<unsigned>(pattern[i]) & 7u) << (3 * i);
    return word;
}

ChopPattern unpackChop(std::uint64_t word)
{
    ChopPattern p {};
    for (size_t i = 0; i < 16; ++i)
        p[i] = static_cast<Cut>((word >> (3 * i)) & 7u);
    return p;
}

juce::String encodeChop(std::uint64_t word)
{
    char text[17] {};
    for (size_t i = 0; i < 16; ++i)
        text[i] = static_cast<char>('0' + ((word >> (3 * i)) & 7u));
    return juce::String(text);
}

std::uint64_t decodeChop(const juce::String& text)
{
    if (text.length() != 16)
        return chopTemplateZeroWord;

    std::uint64_t word = 0;
    auto p = text.getCharPointer();
    for (int i = 0; i < 16; ++i)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c < '0' || c > '7')
            return chopTemplateZeroWord;
        word |= static_cast<std::uint64_t>(c - '0') << (3 * i);
    }
    return word;
}

//==================================================================================================

void Chop::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    capture.assign(static_cast<size_t>(std::floor(2.1 * sampleRate)) + 1, Sample {});
    enabledRamp.setLength(0.018, sampleRate);
    subRamp.setLength(0.018, sampleRate);
    ghostRamp.setLength(0.015, sampleRate);
    hitDecay = static_cast<float>(std::exp(-1.0 / (0.11 * sampleRate)));
    reset();
}

void Chop::reset() noexcept
{
    settings = ChopSettings {};
    enabledRamp.setCurrentAndTarget(0.0f);
    subRamp.setCurrentAndTarget(0.0f);
    ghostRamp.setCurrentAndTarget(0.68f);
    stepGains = { 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    position = freePosition = 0.0;
    captureCount = 0;
    hasHit = hasOnset = onsetLatched = clockWasValid = false;
    lastCut = Rest;
    currentStep = lastStep = -1;
    ghostLength = ghostIndex = 0;
    edgeCoef = 1.0f;
    hitLevel = 0.0f;
}

void Chop::begin(const ChopSettings& newSettings, std::uint64_t pattern, double bpm, double ppq,
                 bool clockValid, int latency) noexcept
{
    double tempo = bpm;
    if (! std::isfinite(tempo))
        tempo = 140.0;
    tempo = std::clamp(tempo, 1.0, 999.0);
    rate = (tempo * 4.0) / (60.0 * sampleRate);

    if (! settings.enabled && newSettings.enabled && ! clockValid)
        freePosition = -latency * rate;

    double p = freePosition;
    if (clockValid)
    {
        p = std::fmod(ppq, 4.0) * 4.0 - latency * rate;
        bool restart = true;
        if (clockWasValid)
        {
            const double d = p - expectedPosition;
            const double r = std::round(d / 16.0);   // halves away from zero
            restart = std::abs(d - 16.0 * r) > 0.5;
        }
        if (restart)
        {
            captureCount = 0;
            hasHit = hasOnset = onsetLatched = false;
            ghostIndex = 0;
            lastStep = -1;
            ghostLength = 0;
        }
    }

    position = expectedPosition = p;
    clockWasValid = clockValid;

    if (newSettings.edge != settings.edge || edgeCoef == 1.0f)
        edgeCoef = static_cast<float>(1.0 - std::exp(-3.0 / (std::max(static_cast<double>(newSettings.edge), 1.0) * 0.001 * sampleRate)));

    settings = newSettings;
    cuts = unpackChop(pattern);

    enabledRamp.setTarget(settings.enabled ? 1.0f : 0.0f);
    subRamp.setTarget(settings.subLock ? 1.0f : 0.0f);
    ghostRamp.setTarget(settings.ghost);
}

ChopOutput Chop::tick(const std::array<float, 2>& high, const std::array<float, 2>& low, float transient) noexcept
{
    ChopOutput out;
    out.mix = enabledRamp.getNextValue();
    out.sub = subRamp.getNextValue();
    ghostRamp.getNextValue();

    if (out.mix <= 0.0f || capture.empty())
    {
        currentStep = lastStep = -1;
        lastCut = Rest;
        captureCount = 0;
        hasHit = hasOnset = onsetLatched = false;
        hitLevel = 0.0f;
        return out;
    }

    // Step voicing is not in this build yet: the clock runs and the step is published, but every
    // step sounds like the unsliced signal.
    (void) high;
    (void) low;
    (void) transient;

    const double b = (position + 1e-8) - 16.0 * std::floor((position + 1e-8) / 16.0);
    const int pair = std::min(static_cast<int>(b / 2.0), 7);
    const double u = b - 2.0 * pair;
    const double s = 1.0 + 0.64 * settings.swing;
    const bool second = u >= s;
    int step = 2 * pair + (second ? 1 : 0);
    if (settings.auditionStep >= 0)
        step = ((settings.auditionStep - 1 + (second ? 1 : 0)) % 16 + 16) % 16;

    position += rate;
    if (! clockWasValid)
    {
        freePosition = position;
        if (freePosition >= 16.0)
            freePosition -= 16.0;
    }
    expectedPosition = position;
    currentStep = step;
    return out;
}

} // namespace prism
