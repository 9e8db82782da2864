#include "engine/Engine.h"
#include "engine/DspUtil.h"
#include "engine/EngineInline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace prism
{

namespace
{
using namespace graph;

// Scale rows: offsets from the root, ended by -1 unless a row holds twelve entries.
constexpr int scales[8][12] = {
    { 0, 2, 3, 5, 7, 8, 10, -1, -1, -1, -1, -1 },   // Minor
    { 0, 2, 4, 5, 7, 9, 11, -1, -1, -1, -1, -1 },   // Major
    { 0, 3, 5, 7, 10, -1, -1, -1, -1, -1, -1, -1 },  // Minor pentatonic
    { 0, 2, 3, 5, 7, 9, 10, -1, -1, -1, -1, -1 },   // Dorian
    { 0, 3, 7, 10, -1, -1, -1, -1, -1, -1, -1, -1 }, // Minor 7
    { 0, 4, 7, 11, -1, -1, -1, -1, -1, -1, -1, -1 }, // Major 7
    { 0, 2, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1 }, // Sus 2
    { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 },       // Chromatic
};

// Decay length per material: Crystal, Wood, Metal, Membrane.
constexpr float materialDecay[4] = { 1.0f, 0.32f, 0.7f, 0.18f };

inline int pitchClass(int n) noexcept { return ((n % 12) + 12) % 12; }

inline float noteFrequency(int n) noexcept
{
    return 440.0f * std::pow(2.0f, static_cast<float>(n - 69) / 12.0f);
}

// Truncation toward zero of a choice kept as a float; far-out values are held first so that the
// conversion is always defined.
inline int truncInt(float x) noexcept { return static_cast<int>(clampf(x, -1.0e6f, 1.0e6f)); }

// Linear output gain; at or below -100 dB exactly 0. Absurd boosts are held at +40 dB so that the
// gain stays finite.
inline float outputLinear(float dB) noexcept
{
    return dB > -100.0f ? std::pow(10.0f, 0.05f * std::min(dB, 40.0f)) : 0.0f;
}

// A non-finite field takes the default, so that nothing non-finite can latch in a ramp, a filter
// or a stage; a finite one is held inside its parameter's range. The processor only ever sends
// values from its parameters, but the engine is the boundary: a value outside the range (a grain
// spread of 1.5, say) would reach arithmetic that was never meant to see it. The few settings the
// engine reads under a rule of its own for any value keep that rule (no range given).
inline void clean(float& value, float fallback) noexcept
{
    if (! std::isfinite(value))
        value = fallback;
}

inline void clean(float& value, float fallback, float lo, float hi) noexcept
{
    value = std::isfinite(value) ? clampf(value, lo, hi) : fallback;
}

inline void clean(int& value, int lo, int hi) noexcept
{
    value = std::clamp(value, lo, hi);
}

Settings sanitised(Settings s) noexcept
{
    const Settings d;
    clean(s.colour, d.colour, 0.0f, 1.0f);
    clean(s.spectral, d.spectral, 0.0f, 1.0f);
    clean(s.decay, d.decay, 0.0f, 1.0f);
    clean(s.material, d.material);   // any value: its whole part picks the material, 3.7 is Membrane's decay
    clean(s.motion, d.motion, 0.0f, 1.0f);
    clean(s.rate, d.rate, 0.03f, 8.0f);
    clean(s.width, d.width, 0.0f, 1.0f);
    clean(s.mix, d.mix, 0.0f, 1.0f);
    clean(s.lowcut, d.lowcut, 40.0f, 500.0f);
    clean(s.transient, d.transient, 0.0f, 1.0f);
    clean(s.output, d.output);       // any value: -100 dB and below is silence, boosts stop at +40 dB
    // The root is taken modulo 12 where it is used.
    clean(s.scale, 0, 7);
    clean(s.creative.morph, d.creative.morph, 0.0f, 1.0f);
    clean(s.creative.life, d.creative.life, 0.0f, 1.0f);
    clean(s.creative.drive, d.creative.drive, 0.0f, 1.0f);
    clean(s.creative.fracture, d.creative.fracture, 0.0f, 1.0f);
    clean(s.creative.rate, d.creative.rate, 0.03f, 8.0f);
    clean(s.creative.pattern, 0, 3);
    clean(s.creative.seed, 0, 65535);
    clean(s.grains.source, 0, 1);
    clean(s.grains.trigger, 0, 2);
    clean(s.grains.window, 0, 2);
    clean(s.grains.seed, 0, 65535);
    clean(s.grains.mix, d.grains.mix, 0.0f, 1.0f);
    clean(s.grains.size, d.grains.size, 10.0f, 400.0f);
    clean(s.grains.density, d.grains.density, 2.0f, 90.0f);
    clean(s.grains.position, d.grains.position, 0.0f, 1.0f);
    clean(s.grains.spray, d.grains.spray, 0.0f, 1.0f);
    clean(s.grains.pitch, d.grains.pitch, -24.0f, 24.0f);
    clean(s.grains.spread, d.grains.spread, 0.0f, 1.0f);
    clean(s.grains.reverse, d.grains.reverse, 0.0f, 1.0f);
    clean(s.grains.scan, d.grains.scan, -1.0f, 1.0f);
    clean(s.layer, d.layer, 0.0f, 1.0f);
    clean(s.layerTune, d.layerTune, -12.0f, 12.0f);
    clean(s.layerPosition, d.layerPosition, 0.0f, 1.0f);
    clean(s.colorWavePosition, d.colorWavePosition, 0.0f, 1.0f);
    clean(s.sampleRoot, 36, 84);
    clean(s.layerMode, 0, 1);
    clean(s.colorEcho, d.colorEcho, 0.0f, 1.0f);
    clean(s.echoStyle, 0, 2);
    clean(s.space.room, 0, 5);
    clean(s.space.pattern, 0, 5);
    clean(s.space.wash, d.space.wash, 0.0f, 1.0f);
    clean(s.space.echo, d.space.echo, 0.0f, 1.0f);
    clean(s.space.time, d.space.time, 35.0f, 1250.0f);
    clean(s.space.feedback, d.space.feedback, 0.0f, 0.82f);
    return s;
}

// Bitwise float comparison that counts NaN as different from everything.
inline bool differs(float a, float b) noexcept { return ! (a == b); }

inline bool sameBits(float a, float b) noexcept
{
    std::uint32_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// The value a pure function of (a, b, rate) gives, worked out again only when an input's bits change.
template <typename F>
inline float derived(Engine::DerivedTarget& d, float a, float b, double rate, F&& compute) noexcept
{
    if (! (d.valid && sameBits(d.a, a) && sameBits(d.b, b) && d.rate == rate))
    {
        d.a = a;
        d.b = b;
        d.rate = rate;
        d.value = compute();
        d.valid = true;
    }
    return d.value;
}

} // namespace

// ---- Engine: life cycle ------------------------------------------------------------------------

Engine::Engine()
{
    duckRing.fill(1.0f);
    // Built in the reset state; prepare must run before the first frame.
    for (auto& bank : resonators)
        bank.clear();
}

Engine::~Engine()
{
    ambience.releaseAsset();
}

void Engine::prepareAmbience(bool setLengths) noexcept
{
    const double sr = sampleRate;
    auto& a = ambience;
    a.sampleRate = sr;
    if (setLengths)
    {
        a.level.setLength(0.035, sr);
        a.duck.setLength(0.035, sr);
        a.tone.setLength(0.035, sr);
        a.send.setLength(0.035, sr);
        a.restartFade.setLength(0.012, sr);
        a.holdLength = static_cast<int>(std::lround(0.028 * sr));
    }
    // The setting ramps jump to their targets.
    a.level.snap();
    a.duck.snap();
    a.tone.snap();
    a.send.snap();
    a.restartFade.setCurrentAndTarget(0.0f);
    a.releaseAsset();
    a.readPos = 0.0;
    a.start = -1.0f;
    a.gate.setCurrentAndTarget(0.0f);
    a.gateOpen = false;
    a.toneLow = {};
    a.fadeFrom = {};
    a.lastOut = {};
    a.holdCount = 0;
}

void Engine::prepareMonitor() noexcept
{
    const double sr = sampleRate;
    auto& m = monitor;
    m.powerCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.55 * sr)));
    m.matchCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.23 * sr)));
    for (size_t k = 0; k < m.gains.size(); ++k)
    {
        m.gains[k].setLength(0.016, sr);
        m.gains[k].setCurrentAndTarget(k == 0 ? 1.0f : 0.0f);
    }
    m.referencePower = 0.0f;
    m.fullPower = 0.0f;
    m.match = 1.0f;
    m.matchTarget = 1.0f;
    m.counter = 0;
}

void Engine::prepare(double newSampleRate)
{
    // A host that hands over nonsense still gets a working engine.
    if (! std::isfinite(newSampleRate) || newSampleRate <= 0.0)
        newSampleRate = 48000.0;
    newSampleRate = std::min(newSampleRate, 768000.0);

    const double sr = newSampleRate;
    sampleRate = sr;
    slotPath = bestSlotPath();
    wideSaturators = cpuRunsAvx2Loops();

    makeupFall = static_cast<float>(1.0 - std::exp(-1.0 / (0.018 * sr)));
    makeupRise = static_cast<float>(1.0 - std::exp(-1.0 / (0.065 * sr)));

    echo.prepare(sr);
    space.prepare(sr);
    chop.prepare(sr);

    prepareAmbience(true);
    prepareMonitor();

    macroCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.008 * sr)));

    creative.prepare(sr);
    grains.prepare(sr);
    layerGrains.prepare(sr);
    material.prepare(sr);

    materialMix.setLength(0.04, sr);
    materialMix.setCurrentAndTarget(settings.layerMode == 1 ? 1.0f : 0.0f);

    for (auto& lattice : lattices)
        lattice.prepare(sr);

    const auto lineLength = static_cast<size_t>(2.1 * sr) + 1;
    for (auto& line : feedbackDelay)
        line.assign(lineLength, 0.0f);
    feedbackDelayLeft = static_cast<int>(0.1875 * sr);
    feedbackDelayRight = static_cast<int>(0.28125 * sr);
    // A run of frames must not read a feedback line where the same run writes it: runs stay shorter
    // than each delay (or than the line, for a delay of 0, read before its write).
    chunkLimit = chunkFrames;
    for (const int delay : { feedbackDelayLeft, feedbackDelayRight })
        chunkLimit = std::min(chunkLimit, delay > 0 ? delay : static_cast<int>(lineLength));

    for (auto* r : { &mixRamp, &widthRamp, &outputGain, &spectralRamp, &motionRamp, &activeRamp, &layerRamp })
        r->setLength(0.035, sr);
    lowcutCoef.setLength(0.02, sr);
    transientDuck.setLength(0.02, sr);

    colourCoef = 1.0 - std::exp(-1.0 / (0.009 * sr));
    colorWaveFade.setLength(0.018, sr);
    colorWavePosition.setLength(0.022, sr);
    colorWavePosition.setCurrentAndTarget(settings.colorWavePosition);

    envelopeAttack = static_cast<float>(std::exp(-1.0 / (0.0015 * sr)));
    envelopeRelease = static_cast<float>(std::exp(-1.0 / (0.04 * sr)));
    peakDecay = static_cast<float>(std::exp(-1.0 / (0.008 * sr)));
    averageRate = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * sr)));
    transientRise = static_cast<float>(1.0 - std::exp(-1.0 / (0.00025 * sr)));
    transientFall = static_cast<float>(1.0 - std::exp(-1.0 / (0.004 * sr)));
    resonatorAttack = static_cast<float>(std::exp(-1.0 / (0.002 * sr)));
    glideCoef = static_cast<float>(1.0 - std::exp(-96.0 / sr));
    rotorGlideCoef = static_cast<float>(1.0 - std::exp(-72.0 / sr));
    glideKeep = static_cast<float>(std::exp(-96.0 / sr));
    rotorGlideKeep = static_cast<float>(std::exp(-72.0 / sr));
    powerCoef = static_cast<float>(std::exp(-1.0 / (0.018 * sr)));

    reset();

    setSettings(settings, true);

    // A prepared engine starts with every value at its target.
    colourTarget = settings.colour;
    colour = settings.colour;
    lowcutCoef.snap();
    transientDuck.snap();
    // The echo's filter coefficients were just recomputed for the new rate: no glide from the
    // old rate's values.
    for (auto& coef : echo.patinaCoefs)
        coef.snap();
    mixRamp.setCurrentAndTarget(settings.mix);
    widthRamp.setCurrentAndTarget(settings.width);
    spectralRamp.setCurrentAndTarget(settings.spectral);
    motionRamp.setCurrentAndTarget(settings.motion);
    layerRamp.setCurrentAndTarget(settings.layer);
    outputGain.setCurrentAndTarget(outputLinear(settings.output));
    activeRamp.setCurrentAndTarget(settings.bypass ? 0.0f : 1.0f);
}

void Engine::reset()
{
    outputPeak = 0.0f;
    colorWave = nullptr;
    previousColorWave = nullptr;
    hadColorWave = false;
    colorWaveFade.setCurrentAndTarget(1.0f);

    for (auto& bank : resonators)
        bank.clear();
    for (auto& channel : rings)
        for (auto& ring : channel)
            ring.fill(0.0f);
    duckRing.fill(1.0f);
    transientRing.fill(0.0f);
    envelopeRing.fill(0.0f);
    lowBand = {};
    feedbackTone = {};
    held.fill(0);
    sustained.fill(false);
    pedal = false;

    creative.reset();
    grains.reset();
    layerGrains.reset();
    material.reset();
    echo.clearState();
    space.clearState();
    chop.reset();
    prepareAmbience(false);
    prepareMonitor();
    macroScan = macroGlass = macroBed = 0.0f;
    cutTone = {};

    inputPower = {};
    oscPower = {};
    makeup = 1.0f;
    makeupGlide = {};
    renormCounter = ringIndex = feedbackIndex = 0;
    lfoPhase = 0.0;
    inputEnvelope = transientLevel = peak = average = 0.0f;
    for (auto& line : feedbackDelay)
        std::fill(line.begin(), line.end(), 0.0f);

    for (auto& lattice : lattices)
        lattice.prepare(sampleRate);

    tune();
    for (auto& b : resonators)
    {
        for (float* gap : { b.a1Gap, b.a2Gap, b.gainGap, b.b0Gap, b.c1Gap, b.c2Gap, b.stepSinGap, b.stepCosGap, b.levelGap })
            std::fill(gap, gap + ResonatorBank::size, 0.0f);
        std::fill(std::begin(b.settled), std::end(b.settled), std::uint8_t { 1 });   // values on their targets
    }
}

void Engine::setSettings(const Settings& incoming, bool fromPrepare)
{
    const Settings s = sanitised(incoming);
    const Settings& old = settings;

    const bool needsRetune = s.root != old.root || s.scale != old.scale || s.midi != old.midi
                          || differs(s.decay, old.decay) || differs(s.material, old.material)
                          || s.sampleRoot != old.sampleRoot || s.grains.trigger != old.grains.trigger;

    settings = s;
    lfoStep = static_cast<double>(s.rate) / sampleRate;

    const float keep = 1.0f - s.transient;
    transientDuck.setTarget((1.0f - keep * keep * keep * keep * keep) * 0.96f);

    echo.set(s.colorEcho, s.echoStyle, truncInt(s.material));
    space.set(s.space);

    CreativeSettings c = s.creative;
    c.rate = s.rate;
    creative.setSettings(c);

    GrainSettings g = s.grains;
    g.seed = s.creative.seed;
    grains.setSettings(g);

    GrainSettings layer;
    layer.enabled = s.layer > 0.0f && s.layerMode == 0;
    layer.freeze = false;
    layer.source = 1;
    layer.trigger = 0;
    layer.window = 0;
    layer.seed = s.creative.seed;
    layer.mix = 1.0f;
    layer.size = 120.0f;
    layer.density = 30.0f;
    layer.position = s.layerPosition;
    layer.spray = 0.3f;
    layer.pitch = s.layerTune;
    layer.spread = 0.75f;
    layer.reverse = 0.05f;
    layer.scan = 0.08f;
    layerGrains.setSettings(layer);

    const auto sr = static_cast<float>(sampleRate);
    layerRamp.setTarget(s.layer);
    colorWavePosition.setTarget(s.colorWavePosition);
    mixRamp.setTarget(s.mix);
    widthRamp.setTarget(s.width);
    spectralRamp.setTarget(s.spectral);
    motionRamp.setTarget(s.motion);
    outputGain.setTarget(derived(outputTarget, s.output, 0.0f, 0.0, [&s] { return outputLinear(s.output); }));
    activeRamp.setTarget(s.bypass ? 0.0f : 1.0f);
    // A negative corner would make the low-protect filter unstable.
    lowcutCoef.setTarget(derived(lowcutTarget, s.lowcut, 0.0f, sampleRate,
                                 [&s, sr] { return 1.0f - std::exp(-twoPi * std::max(s.lowcut, 0.0f) / sr); }));

    if (fromPrepare)
        colourTarget = s.colour;

    // A negative decay would give a release above 1 and a growing envelope.
    releaseCoef = derived(releaseTarget, s.material, s.decay, sampleRate, [this, &s]
    {
        const float k = s.material == 1.0f ? 0.55f : (s.material == 3.0f ? 0.3f : 1.0f);
        return static_cast<float>(std::exp(-1.0 / (sampleRate * k * (0.2f * std::max(s.decay, 0.0f) + 0.022f))));
    });

    if (needsRetune)
        tune();
}

// ---- Notes -------------------------------------------------------------------------------------

void Engine::noteOn(int note) noexcept
{
    if (note < 0 || note > 127)
        return;
    ++held[static_cast<size_t>(note)];
    sustained[static_cast<size_t>(note)] = false;
    retune = true;
}

void Engine::noteOff(int note) noexcept
{
    if (note < 0 || note > 127 || held[static_cast<size_t>(note)] <= 0)
        return;
    --held[static_cast<size_t>(note)];
    sustained[static_cast<size_t>(note)] = pedal;
    retune = true;
}

void Engine::sustain(bool down) noexcept
{
    pedal = down;
    if (! down)
    {
        sustained.fill(false);
        retune = true;
    }
}

void Engine::allNotesOff() noexcept
{
    held.fill(0);
    sustained.fill(false);
    pedal = false;
    retune = true;
}

// ---- Harmony and tuning ------------------------------------------------------------------------

void Engine::tune() noexcept
{
    retune = false;

    std::array<int, 128> active {};
    int activeCount = 0;
    for (int n = 0; n < 128; ++n)
        if (held[static_cast<size_t>(n)] > 0 || sustained[static_cast<size_t>(n)])
            active[static_cast<size_t>(activeCount++)] = n;
    noteTotal = activeCount;

    // Harmony: the held notes' pitch classes, or the scale when MIDI harmony is off or silent.
    harmony.fill(false);
    const bool midiHarmony = settings.midi && activeCount > 0;
    const int root = pitchClass(settings.root);
    if (midiHarmony)
    {
        for (int i = 0; i < activeCount; ++i)
            harmony[static_cast<size_t>(active[static_cast<size_t>(i)] % 12)] = true;
    }
    else
    {
        const int* row = scales[std::clamp(settings.scale, 0, 7)];
        for (int i = 0; i < 12 && row[i] >= 0; ++i)
            harmony[static_cast<size_t>(pitchClass(row[i] + settings.root))] = true;
    }

    for (auto& lattice : lattices)
        lattice.setNotes(harmony);
    echo.setHarmony(harmony, root);

    // Note lists for the two clouds.
    std::array<int, 128> scaleList {};
    int scaleCount = 0;
    if (midiHarmony)
    {
        scaleList = active;
        scaleCount = activeCount;
    }
    else
    {
        for (int n = 60; n <= 83 && scaleCount < 32; ++n)
            if (harmony[static_cast<size_t>(n % 12)])
                scaleList[static_cast<size_t>(scaleCount++)] = n;
    }
    layerGrains.setNotes(scaleList, scaleCount, settings.sampleRoot, true);
    if (activeCount > 0)
        grains.setNotes(active, activeCount, settings.sampleRoot, settings.grains.trigger == 1);
    else
        grains.setNotes(scaleList, scaleCount, settings.sampleRoot, settings.grains.trigger == 1);

    // Slot frequencies: the note number's slot in MIDI harmony, else the harmony's notes from
    // MIDI 48 upward packed into the first slots.
    std::array<float, 128> frequency {};
    int placed = 0;
    if (midiHarmony)
    {
        for (int i = 0; i < activeCount; ++i)
        {
            const int n = active[static_cast<size_t>(i)];
            frequency[static_cast<size_t>(n)] = noteFrequency(n);
        }
        placed = activeCount;
    }
    else
    {
        for (int n = 48; n <= 107 && placed < 32; ++n)
            if (harmony[static_cast<size_t>(n % 12)])
                frequency[static_cast<size_t>(placed++)] = noteFrequency(n);
    }

    const float e = 1.0f / std::sqrt(static_cast<float>(std::max(placed, 1)));
    const int materialIndex = truncInt(settings.material);
    const float factor = materialDecay[std::clamp(materialIndex, 0, 3)];
    // A negative decay would put the poles outside the unit circle.
    const float decayTime = (2.8f * std::max(settings.decay, 0.0f) + 0.08f) * factor;
    const double sr = sampleRate;
    const auto srf = static_cast<float>(sr);
    const auto limit1 = static_cast<float>(0.44 * sr);
    const auto limit2 = static_cast<float>(0.42 * sr);

    for (int bank = 0; bank < 2; ++bank)
    {
        auto& b = resonators[static_cast<size_t>(bank)];
        for (int g = 0; g < ResonatorBank::size; ++g)
        {
            const float f0 = frequency[static_cast<size_t>(g)];
            if (f0 == 0.0f)
            {
                ResonatorBank::retarget(b.gainTarget[g], b.gainGap[g], 0.0f);
                ResonatorBank::retarget(b.levelTarget[g], b.levelGap[g], 0.0f);
                continue;
            }

            float f = f0;
            if (materialIndex == 2)
            {
                const auto m5 = static_cast<float>(g % 5);
                f *= 1.0f + 0.0018f * m5 * m5;
            }
            const float spread = 0.00065f * static_cast<float>(g % 3);
            f *= bank == 0 ? 1.0f - spread : 1.0f + spread;

            // -60 dB decay time, shorter for higher slots by the fourth root of the frequency.
            const float t60 = decayTime / std::pow(f / 260.0f, 0.25f);
            const auto samples = static_cast<float>(static_cast<double>(t60) * sr);
            const float r = std::exp(-6.907755f / samples);

            const float w1 = twoPi * std::min(limit1, f) / srf;
            ResonatorBank::retarget(b.a1Target[g], b.a1Gap[g], 2.0f * r * std::cos(w1));
            ResonatorBank::retarget(b.a2Target[g], b.a2Gap[g], -r * r);
            ResonatorBank::retarget(b.gainTarget[g], b.gainGap[g], (1.0f - r) * 2.5f * e);

            const float w2 = twoPi * std::min(limit2, f) / srf;
            const float sw = std::sin(w2);
            const float cw = std::cos(w2);
            const float a = sw / 4.8f;
            const float d = 1.0f / (1.0f + a);
            ResonatorBank::retarget(b.b0Target[g], b.b0Gap[g], a * d);
            ResonatorBank::retarget(b.c1Target[g], b.c1Gap[g], -2.0f * cw * d);
            ResonatorBank::retarget(b.c2Target[g], b.c2Gap[g], (1.0f - a) * d);
            ResonatorBank::retarget(b.stepSinTarget[g], b.stepSinGap[g], sw);
            ResonatorBank::retarget(b.stepCosTarget[g], b.stepCosGap[g], cw);

            const float inc = w2 / twoPi;
            ResonatorBank::retarget(b.incrementTarget[g], b.incrementGap[g], inc);
            const float mip = std::ceil(std::log2(std::max(inc * 581.8182f, 1.0f)));
            b.mipLevel[g] = std::clamp(static_cast<int>(mip), 0, 8);

            ResonatorBank::retarget(b.levelTarget[g], b.levelGap[g], 2.4f * e);
        }
        b.targetsChanged();
    }
}

// ---- Colour tables -----------------------------------------------------------------------------

void Engine::setColorWave(const ColorWaveTable* table) noexcept
{
    if (table != nullptr && table->empty())
        table = nullptr;
    if (table == colorWave)
        return;

    previousColorWave = colorWave;
    colorWave = table;
    colorWaveFade.setCurrentAndTarget(0.0f);
    colorWaveFade.setTarget(1.0f);
}

} // namespace prism
