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

    // RAW, COLOR and the three effect cuts play the step; TAIL, REST and GHOST do not.
    bool isPlaying(Cut cut) noexcept
    {
        return cut == Raw || cut == Color || cut == Punch || cut == Glass || cut == Tear;
    }

    // A gate or depth field as a share: 0 means 100 %, above 100 counts as 100 %.
    float percentShare(int field) noexcept
    {
        return field == 0 ? 1.0f : static_cast<float>(std::min(field, 100)) / 100.0f;
    }

    // The step gains' targets (raw, color, tail, ghost, punch, glass, tear) for a cut, its gate and depth.
    std::array<float, 7> cutTargets(Cut cut, float open, float depth) noexcept
    {
        std::array<float, 7> target {};
        switch (cut)
        {
            case Raw: target = { open, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }; break;
            case Color: target = { 0.0f, open, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }; break;
            case Tail: target = { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }; break;
            case Ghost: target = { 0.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f }; break;
            case Punch: target = { 0.0f, open, 1.0f, 0.0f, depth, 0.0f, 0.0f }; break;
            case Glass: target = { 0.0f, open, 1.0f, 0.0f, 0.0f, depth, 0.0f }; break;
            case Tear: target = { 0.0f, open, 1.0f, 0.0f, 0.0f, 0.0f, depth }; break;
            case Rest: default: break;
        }
        return target;
    }

    // A glide that sits exactly on its target with no distance left stays there: glideStep would
    // measure nothing, shrink nothing and return the target.
    bool settled(float value, float target, const GlideMemory& memory) noexcept
    {
        return value == target && memory.target == target && memory.distance == 0.0;
    }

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

Chop::StepVoice Chop::voiceFor(Cut cut, int detail) noexcept
{
    StepVoice v;
    v.cut = cut;
    v.playing = isPlaying(cut);
    v.share = percentShare(chopDetail::gatePercent(detail));
    const float depth = percentShare(chopDetail::depthPercent(detail));
    v.split = v.playing && chopDetail::split(detail);
    v.gate = v.split ? std::min(v.share, 0.76f) : v.share;
    v.motion = chopDetail::toneMotion(detail);
    const int timing = chopDetail::ghostTiming(detail);
    v.offset = timing == 1 ? 0.08 : (timing == 2 ? 0.28 : 0.5);
    v.reverse = chopDetail::reverseGhost(detail);
    v.openTargets = cutTargets(cut, 1.0f, depth);
    v.shutTargets = cutTargets(cut, 0.0f, depth);
    return v;
}

void Chop::revoice() noexcept
{
    const std::uint64_t word = packChop(cuts);
    if (voicesValid && word == voicedPattern && settings.details == voicedDetails)
        return;
    for (size_t i = 0; i < 16; ++i)
        voices[i] = voiceFor(cuts[i], settings.details[i]);
    voicedPattern = word;
    voicedDetails = settings.details;
    voicesValid = true;
}

void Chop::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    capture.assign(static_cast<size_t>(std::floor(2.1 * sampleRate)) + 1, Sample {});
    enabledRamp.setLength(0.018, sampleRate);
    subRamp.setLength(0.018, sampleRate);
    ghostRamp.setLength(0.015, sampleRate);
    hitDecay = static_cast<float>(std::exp(-1.0 / (0.11 * sampleRate)));
    ghostFade = std::max(static_cast<float>(0.003 * sampleRate), 1.0f);
    reset();
}

void Chop::reset() noexcept
{
    settings = ChopSettings {};
    enabledRamp.setCurrentAndTarget(0.0f);
    subRamp.setCurrentAndTarget(0.0f);
    ghostRamp.setCurrentAndTarget(0.68f);
    stepGains = { 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    stepGlides = {};
    position = freePosition = 0.0;
    captureCount = 0;
    captureIndex = 0;
    hasHit = hasOnset = onsetLatched = clockWasValid = false;
    lastCut = Rest;
    currentStep = lastStep = -1;
    ghostLength = ghostIndex = 0;
    edgeCoef = 1.0f;
    hitLevel = 0.0f;
    swingSlot = 1.0 + 0.64 * settings.swing;
    revoice();
}

void Chop::begin(const ChopSettings& incoming, std::uint64_t pattern, double bpm, double ppq,
                 bool clockValid, int latency) noexcept
{
    // These settings come straight from the processor, not through the engine's sanitiser: a
    // value that is not a number takes its reset value, and swing stays within 0..1 (above 1.5625
    // the second slot's length would turn negative).
    ChopSettings newSettings = incoming;
    if (! std::isfinite(newSettings.edge))
        newSettings.edge = 3.0f;
    if (! std::isfinite(newSettings.swing))
        newSettings.swing = 0.0f;
    newSettings.swing = std::clamp(newSettings.swing, 0.0f, 1.0f);
    if (! std::isfinite(newSettings.ghost))
        newSettings.ghost = 0.68f;

    double tempo = bpm;
    if (! std::isfinite(tempo))
        tempo = 140.0;
    tempo = std::clamp(tempo, 1.0, 999.0);
    rate = (tempo * 4.0) / (60.0 * sampleRate);

    // The host transport stopped: the own clock goes on from where the host's stood.
    if (clockWasValid && ! clockValid)
        freePosition = expectedPosition - 16.0 * std::floor(expectedPosition / 16.0);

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
            captureIndex = 0;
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
    swingSlot = 1.0 + 0.64 * settings.swing;
    revoice();

    enabledRamp.setTarget(settings.enabled ? 1.0f : 0.0f);
    subRamp.setTarget(settings.subLock ? 1.0f : 0.0f);
    ghostRamp.setTarget(settings.ghost);
}

ChopOutput Chop::tick(const std::array<float, 2>& high, const std::array<float, 2>& low, float transient) noexcept
{
    // 1. Neutral output; the three ramps.
    ChopOutput out;
    out.mix = enabledRamp.getNextValue();
    out.sub = subRamp.getNextValue();
    const float gl = ghostRamp.getNextValue();

    // 2. Off: forget the steps and hits.
    if (out.mix <= 0.0f || capture.empty())
    {
        currentStep = lastStep = -1;
        lastCut = Rest;
        captureCount = 0;
        captureIndex = 0;
        hasHit = hasOnset = onsetLatched = false;
        hitLevel = 0.0f;
        return out;
    }

    // 3. Where in the bar: pairs of sixteenths, the first slot of each pair stretched by swing.
    const double clock = position + 1e-8;
    double barStart = barBase;
    if (plainPath || ! (clock >= barLow && clock < barHigh))
    {
        barStart = 16.0 * std::floor(clock / 16.0);
        // floor(clock / 16) stays put while the clock stays within [barStart, barStart + 16)
        // (clock / 16 is exact there); a bar in which the clock came out tiny, or too far out for
        // the window's end to be exact, is worked out frame by frame. Below 0 the window stops
        // short of the numbers too small for clock / 16 to be exact.
        const bool cacheable = std::abs(clock) >= 1.0e-300 && std::abs(barStart) < 1.0e12;
        barBase = barStart;
        barLow = cacheable ? barStart : 1.0;
        barHigh = cacheable ? (barStart + 16.0 == 0.0 ? -1.0e-300 : barStart + 16.0) : 0.0;
    }
    const double b = clock - barStart;
    const int pair = std::min(static_cast<int>(b / 2.0), 7);
    const double u = b - 2.0 * pair;
    const double s = plainPath ? 1.0 + 0.64 * settings.swing : swingSlot;
    const bool second = u >= s;
    const double slotLength = second ? 2.0 - s : s;
    const double phase = second ? u - s : u;
    int step = 2 * pair + (second ? 1 : 0);
    if (settings.auditionStep >= 0)
        step = (settings.auditionStep % 16 + 15 + (second ? 1 : 0)) % 16;   // a - 1 + slot, never negative

    // 4. The step's cut, detail word and gate.
    if (plainPath)
        plainVoice = voiceFor(cuts[static_cast<size_t>(step)], settings.details[static_cast<size_t>(step)]);
    const StepVoice& voice = plainPath ? plainVoice : voices[static_cast<size_t>(step)];
    const Cut cut = voice.cut;
    const bool playing = voice.playing;
    const double t = phase / slotLength;
    const float g = voice.share;
    double gatePosition = t;
    if (voice.split)
    {
        // t lies in [0, 1] (or is not a number): floor(2 t) by comparison, which holds the same value.
        const double twice = 2.0 * t;
        const double whole = plainPath || ! (twice >= 0.0 && twice < 2.0) ? std::floor(twice) : (twice >= 1.0 ? 1.0 : 0.0);
        gatePosition = twice - whole;
    }
    const bool open = gatePosition < voice.gate;

    // 5. Tone over the step.
    const double keep = 1.0 - static_cast<double>(edgeCoef);
    const int motion = voice.motion;
    const float toneTarget = motion == 1 ? static_cast<float>(1.0 - t) : (motion == 2 ? 0.55f : static_cast<float>(t));
    if (plainPath || ! settled(stepGains[gainTone], toneTarget, stepGlides[gainTone]))
        stepGains[gainTone] = glideStep(stepGains[gainTone], toneTarget, stepGlides[gainTone], keep);

    // 6. Where in the step a ghost starts.
    const double offset = voice.offset;

    // 7. A new step (or a new cut on the same step) is a new hit.
    if (step == lastStep && cut == lastCut)
    {
        hitLevel *= hitDecay;
    }
    else
    {
        hitLevel = cut == Ghost ? 0.32f : 1.0f;
        ghostLength = ghostIndex = 0;

        if (cut == Ghost && hasHit)
        {
            const std::uint64_t n = captureCount;
            const std::uint64_t since = n - hitStart;
            if (since > 0)
            {
                std::uint64_t source = hitStart, available = since;
                if (hasOnset && n - onsetStart < static_cast<std::uint64_t>(0.66 * sampleRate))
                {
                    source = onsetStart;
                    available = n - onsetStart;
                }
                if (n > source && available < static_cast<std::uint64_t>(capture.size()))
                {
                    const double cap = std::min(g * 0.45 * slotLength / rate, 0.053 * sampleRate);
                    ghostLength = static_cast<int>(std::min(available, static_cast<std::uint64_t>(cap)));
                    ghostSource = source;
                }
            }
        }
        if (playing)
        {
            hitStart = captureCount;
            hasHit = true;
        }
        lastCut = cut;
        lastStep = step;
    }

    // 8. Onsets on playing steps, latched until the transient falls back.
    if (playing)
    {
        if (transient > 0.48f && ! onsetLatched)
        {
            // 1 ms before now, but never before the clock's restart (the count is unsigned).
            const auto pre = static_cast<std::uint64_t>(0.001 * sampleRate);
            onsetStart = captureCount > pre ? captureCount - pre : 0;
            hasOnset = onsetLatched = true;
        }
        else if (transient < 0.2f)
        {
            onsetLatched = false;
        }
    }
    else
    {
        onsetLatched = false;
    }

    // 9. Step gains toward the cut's targets. Within 1e-6 a gain is at its target, so settled gains
    // stop moving.
    {
        const std::array<float, 7>& target = open ? voice.openTargets : voice.shutTargets;
        for (size_t i = 0; i < 7; ++i)
            if (plainPath || ! settled(stepGains[i], target[i], stepGlides[i]))
                stepGains[i] = glideStep(stepGains[i], target[i], stepGlides[i], keep, 1.0e-6);
    }

    // 10. Ghost replay, one sample per frame. A sample is replayed only while the ring still
    // holds it: a ghost that starts late after an old hit would otherwise replay live input.
    if (ghostIndex < ghostLength && phase >= offset * slotLength)
    {
        const int q = voice.reverse ? ghostLength - 1 - ghostIndex : ghostIndex;
        const std::uint64_t at = ghostSource + static_cast<std::uint64_t>(q);
        const std::uint64_t age = captureCount - at;   // 1 for the newest captured sample
        const int size = static_cast<int>(capture.size());
        if (age > static_cast<std::uint64_t>(size))
        {
            ghostIndex = ghostLength;
        }
        else
        {
            if (ghostIndex == 0)
                hitLevel = 1.0f;
            // (ghost source + q) mod size, found from the write index without a 64-bit division.
            int slot = captureIndex - static_cast<int>(age);
            if (slot < 0)
                slot += size;
            const Sample& x = capture[static_cast<size_t>(slot)];
            const float fade = ghostFade;
            const float gain = gl * stepGains[gainGhost] * std::min(1.0f, static_cast<float>(ghostIndex) / fade)
                             * std::min(1.0f, static_cast<float>(ghostLength - ghostIndex) / fade);
            for (size_t c = 0; c < 2; ++c)
            {
                out.ghost.high[c] = gain * x.high[c];
                out.ghost.low[c] = gain * x.low[c];
            }
            ++ghostIndex;
        }
    }

    // 11. Capture.
    capture[static_cast<size_t>(captureIndex)] = Sample { high, low };
    ++captureCount;
    captureIndex = captureIndex + 1 < static_cast<int>(capture.size()) ? captureIndex + 1 : 0;

    // 12. Clock.
    position += rate;
    if (! clockWasValid)
    {
        freePosition = position;
        if (freePosition >= 16.0)
            freePosition -= 16.0;
    }
    expectedPosition = position;
    currentStep = step;

    // 13. Outputs from the smoothed values.
    out.raw = stepGains[gainRaw];
    out.color = stepGains[gainColor];
    out.tail = stepGains[gainTail];
    out.punch = stepGains[gainPunch];
    out.glass = stepGains[gainGlass];
    out.tear = stepGains[gainTear];
    out.tone = stepGains[gainTone];
    return out;
}

} // namespace prism
