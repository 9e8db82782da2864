#include "engine/Engine.h"
#include "engine/DspUtil.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

// VEXLA_ENGINE_PLAIN builds the portable slot loop on x86 as well, to check it against the SSE2 one.
#include "engine/VectorIsa.h"

#if ! defined(VEXLA_ENGINE_PLAIN) && VEXLA_HAS_SSE2
 #define VEXLA_ENGINE_SSE2 1
#else
 #define VEXLA_ENGINE_SSE2 0
#endif

namespace prism
{

namespace
{
constexpr float twoPi = 6.2831855f;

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

inline float clamp01(float x) noexcept { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; } // NaN -> 0

inline float clampf(float x, float lo, float hi) noexcept { return std::min(std::max(x, lo), hi); }

inline float softClip(float x) noexcept { return 1.6f * fastTanh(x / 1.6f); }

// Four at once, in place: the same arithmetic in one SSE register. The graph has independent
// pairs of saturators (left and right), so this halves their latency.
inline void fastTanh4(float* x) noexcept
{
#if VEXLA_ENGINE_SSE2
    // Built lane by lane in registers: the four values were just computed one by one, and a
    // 16-byte load of them from memory would wait for the stores.
    __m128 v = _mm_setr_ps(x[0], x[1], x[2], x[3]);
    const __m128 limit = _mm_set1_ps(7.90531110763549805f);
    v = _mm_max_ps(_mm_xor_ps(limit, _mm_set1_ps(-0.0f)), v);   // (lo > v) ? lo : v, NaN stays NaN
    v = _mm_min_ps(limit, v);                                    // (hi < v) ? hi : v
    const __m128 x2 = _mm_mul_ps(v, v);
    auto step = [x2](__m128 acc, float c) noexcept { return _mm_add_ps(_mm_mul_ps(acc, x2), _mm_set1_ps(c)); };
    __m128 p = _mm_add_ps(_mm_mul_ps(x2, _mm_set1_ps(-2.76076847742355e-16f)), _mm_set1_ps(2.00018790482477e-13f));
    p = step(p, -8.60467152213735e-11f);
    p = step(p, 5.12229709037114e-08f);
    p = step(p, 1.48572235717979e-05f);
    p = step(p, 6.37261928875436e-04f);
    p = step(p, 4.89352455891786e-03f);
    __m128 q = _mm_add_ps(_mm_mul_ps(x2, _mm_set1_ps(1.19825839466702e-06f)), _mm_set1_ps(1.18534705686654e-04f));
    q = step(q, 2.26843463243900e-03f);
    q = step(q, 4.89352518554385e-03f);
    _mm_storeu_ps(x, _mm_div_ps(_mm_mul_ps(v, p), q));
#else
    for (int i = 0; i < 4; ++i)
        x[i] = fastTanh(x[i]);
#endif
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

inline std::array<float, 2> widen(std::array<float, 2> x, float w) noexcept
{
    const float mid = (x[0] + x[1]) * 0.5f;
    const float side = (x[0] - x[1]) * 0.5f * w;
    return { mid + side, mid - side };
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

// ---- Per-sample graph --------------------------------------------------------------------------

void Engine::processBank(int channel, float e, bool renorm, bool tableInUse,
                         const ColorWaveFrame& current, const ColorWaveFrame& previous, float fade,
                         float& resonatorSum, float& oscillatorSum) noexcept
{
    SlotFrame frame;
    frame.path = slotPath;
    frame.keep = glideKeep;
    frame.rotorKeep = rotorGlideKeep;
    frame.attack = resonatorAttack;
    frame.release = releaseCoef;
    frame.renorm = renorm;
    frame.tableInUse = tableInUse;
    frame.hadTable = hadColorWave;
    frame.fade = fade;
    processResonators(resonators[static_cast<size_t>(channel)], e, frame, current, previous, resonatorSum, oscillatorSum);
}

Engine::Frame Engine::tick(float left, float right) noexcept
{
    // 1. Retune after note changes.
    if (retune)
        tune();

    // 2. Sanitise: non-finite input counts as silence, and input is limited to +-1e6 here once,
    //    so that no stage needs a guard of its own against overflowing input.
    const auto sanitise = [](float v) noexcept { return std::isfinite(v) ? clampf(v, -1.0e6f, 1.0e6f) : 0.0f; };
    const std::array<float, 2> in { sanitise(left), sanitise(right) };
    const float x = std::max(std::fabs(in[0]), std::fabs(in[1]));

    // 3. Analysis.
    {
        const float k = x > inputEnvelope ? envelopeAttack : envelopeRelease;
        inputEnvelope = k * inputEnvelope + (1.0f - k) * x;
    }
    peak = std::max(peak * peakDecay, x);
    average += (peak - average) * averageRate;
    {
        const float t = clampf(((peak - average) / (peak + 0.003f) - 0.16f) * 2.25f, 0.0f, 1.0f);
        const float s = t * t * (3.0f - 2.0f * t);
        transientLevel += (s - transientLevel) * (s > transientLevel ? transientRise : transientFall);
    }
    const auto ri = static_cast<size_t>(ringIndex);
    const float duckD = duckRing[ri];
    const float transD = transientRing[ri];
    const float envD = envelopeRing[ri];
    transientRing[ri] = transientLevel;
    envelopeRing[ri] = inputEnvelope;
    duckRing[ri] = 1.0f - transientDuck.getNextValue() * transientLevel;

    // 4. Colour smoother.
    {
        // The processor's per-sample COLOR value, held inside its range like the settings.
        double target = colourTarget;
        if (! std::isfinite(target))
            target = settings.colour;
        target = std::clamp(target, 0.0, 1.0);
        if (std::fabs(target - colour) < 1e-6)
            colour = target;
        else
            colour += (target - colour) * colourCoef;
    }
    const auto q = static_cast<float>(colour);
    const float sc = q * (1.5f - 0.5f * q);

    // 5. Ramps.
    const float mix = mixRamp.getNextValue();
    const float active = activeRamp.getNextValue();
    const float lowCoef = lowcutCoef.getNextValue();
    const float width = widthRamp.getNextValue();
    const float gain = outputGain.getNextValue();
    const float spectral = spectralRamp.getNextValue();
    const float motion = motionRamp.getNextValue();
    const float mixActive = mix * active;

    // 6. Motion LFO.
    lfoPhase += lfoStep;
    if (lfoPhase >= 1.0)
        lfoPhase -= 1.0;

    // 7. Oscillator make-up gain from the previous frame's powers.
    {
        const float p = inputPower[0] + inputPower[1];
        const float qq = oscPower[0] + oscPower[1];
        const float r = std::sqrt((p + 1e-8f) / (qq + 1e-8f));
        const float g = 1.0f + (r < 0.7f ? -0.3f : std::min(r, 5.7f) - 1.0f) * p / (p + 2e-7f);
        // The make-up gain lands on its target (exactly 1 in silence) instead of stalling short.
        makeup = glideStep(makeup, g, makeupGlide, 1.0 - static_cast<double>(makeup > g ? makeupFall : makeupRise));
    }

    // 8. Colour table position and readers.
    const float position = clamp01(colorWavePosition.getNextValue() + macroScan);
    const float fade = colorWaveFade.getNextValue();
    const bool tableInUse = colorWave != nullptr || previousColorWave != nullptr;
    const ColorWaveFrame currentReader(colorWave, position);
    const ColorWaveFrame previousReader(previousColorWave, position);

    // 9. Per channel. The channels do not meet in this step, so the work is split into phases
    //    over both channels, which lets the saturators of the two sides run side by side.
    const bool renorm = renormCounter == 0;
    const auto sr = static_cast<float>(sampleRate);
    std::array<float, 2> low {}, hp {}, lowD {}, hpD {}, resD {}, oscD {}, dryD {}, colourOut {};
    for (size_t c = 0; c < 2; ++c)
    {
        lowBand[c] += (in[c] - lowBand[c]) * lowCoef;
        low[c] = lowBand[c];
        hp[c] = in[c] - low[c];

        // The latency rings give their 2048-frame-old values before this frame's are written.
        const auto& ring = rings[c];
        lowD[c] = ring[lowRing][ri];
        hpD[c] = ring[highRing][ri];
        resD[c] = ring[resonatorRing][ri];
        oscD[c] = ring[oscillatorRing][ri];
        dryD[c] = lowD[c] + hpD[c];
    }

    alignas(16) float shaped4[4] = { 3.0f * hp[0], 3.0f * hp[1], 7.0f * resD[0], 7.0f * resD[1] };
    fastTanh4(shaped4);

    std::array<float, 2> wet {};
    const float lfoAngle = twoPi * static_cast<float>(lfoPhase);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto c = static_cast<size_t>(ch);
        const float e = 0.6f * hp[c] + 0.18f * shaped4[c];

        float resonatorSum = 0.0f, oscillatorSum = 0.0f;
        processBank(ch, e, renorm, tableInUse, currentReader, previousReader, fade, resonatorSum, oscillatorSum);

        inputPower[c] = powerCoef * inputPower[c] + (1.0f - powerCoef) * hp[c] * hp[c];
        oscPower[c] = powerCoef * oscPower[c] + (1.0f - powerCoef) * oscillatorSum * oscillatorSum;
        oscillatorSum *= makeup;

        auto& ring = rings[c];
        ring[lowRing][ri] = low[c];
        ring[highRing][ri] = hp[c];
        ring[resonatorRing][ri] = resonatorSum;
        ring[oscillatorRing][ri] = oscillatorSum;

        const float L = lattices[c].tick(hp[c]);

        const float m = 1.0f + 0.35f * motion * std::sin(lfoAngle + static_cast<float>(ch) * width * 1.7f);

        wet[c] = ((1.15f * L + 0.62f * oscD[c]) * spectral
                  + (1.25f * oscD[c] + 0.48f * shaped4[2 + c]) * (1.0f - spectral)) * m * sc
               + hpD[c] * (1.0f - sc);
    }

    // Feedback delay: read and tone now. The lines take their saturated input at the soft clip
    // below, which saturates it together with the output: nothing reads the lines in between.
    const int length = static_cast<int>(feedbackDelay[0].size());
    std::array<float, 2> feedbackIn {};
    if (length > 0)
    {
        for (size_t c = 0; c < 2; ++c)
        {
            const auto& line = feedbackDelay[c];
            int readIndex = feedbackIndex - (c == 0 ? feedbackDelayLeft : feedbackDelayRight);
            if (readIndex < 0)
                readIndex += length;
            feedbackTone[c] += (line[static_cast<size_t>(readIndex)] - feedbackTone[c]) * 0.24f;
            feedbackIn[c] = 0.35f * wet[c] + 0.48f * motion * feedbackTone[c];
        }
    }

    const float guard = 1.0f - 0.6f * motion * clampf(2.5f * envD, 0.0f, 1.0f);
    for (size_t c = 0; c < 2; ++c)
        colourOut[c] = lowD[c] + wet[c] + 0.38f * motion * feedbackTone[c] * guard;

    // 10. Table bookkeeping.
    hadColorWave = tableInUse;
    if (colorWaveFade.getRemainingSteps() == 0)
        previousColorWave = nullptr;

    const bool notesHeld = noteTotal > 0;

    // 11. Colour layer and material imprint.
    const auto layerOut = layerGrains.tick({ 0.0f, 0.0f }, envD, notesHeld);
    const float A = layerRamp.getNextValue();
    const float M = materialMix.getNextValue();
    const std::array<float, 2> send { colourOut[0] - lowD[0], colourOut[1] - lowD[1] };
    const auto imprint = M > 0.0f ? material.tick(send) : send;
    std::array<float, 2> combined;
    for (size_t c = 0; c < 2; ++c)
        combined[c] = send[c] + sc * A * ((1.0f - M) * layerOut[c] + M * (imprint[c] - send[c]));

    // 12. Granular section.
    const auto grainsOut = grains.tick(combined, envD, notesHeld);

    // 13. Texture stage.
    const auto tex = creative.tick(grainsOut, envD);

    // 14. Slicer.
    const ChopOutput R = chop.tick(hpD, lowD, transD);

    // 15. Slicer colour stage.
    std::array<float, 2> shaped = tex, sliced = tex;
    if (R.mix > 0.0f)
    {
        const float punch = R.punch * cutPunch;
        const float glass = R.glass * clampf(cutGlass + macroGlass, 0.0f, 1.0f);
        const float tear = R.tear * cutTear;
        const float t = R.tone;
        const ColorWaveFrame glassReader(glassWave, t);
        const float k = clampf((48000.0f / sr) * (0.32f * t + 0.05f), 0.01f, 0.65f);
        const float c0 = glassReader.read(3, 0.5f, 0.0f);
        for (size_t c = 0; c < 2; ++c)
        {
            cutTone[c] += (tex[c] - cutTone[c]) * k;
            const float tone = cutTone[c];
            const float h = tex[c] - tone;

            const float punchTarget = hpD[c] + t * t * (0.93f * tone - hpD[c]);

            const float y = fastTanh((4.0f * t + 3.8f) * h);
            const float g = glassReader.read(3, 0.48f * y + 0.5f, std::fabs(y) * y);
            const float glassTarget = 0.46f * h + 0.39f * (g - c0);

            const float z = fastTanh((tex[c] + 0.42f * h) * (12.0f * (1.0f - t) + 4.0f));
            const float tearTarget = 0.22f * h + 0.48f * z - 0.22f * std::sin((2.2f * (1.0f - t) + 3.0f) * z);

            shaped[c] = tex[c] + punch * (punchTarget - tex[c]) + glass * (glassTarget - tex[c])
                      + tear * (tearTarget - tex[c]);
            sliced[c] = shaped[c] * (1.0f + R.mix * (R.color - 1.0f));
        }
    }

    // 16. Ambience bed.
    float sendAmount = 0.0f;
    const auto amb = ambience.tick(std::max(std::fabs(dryD[0]), std::fabs(dryD[1])), envD, sendAmount,
                                   clampf(1.0f + macroBed, 0.0f, 2.0f));

    // 17. Colour echo.
    const auto echoOut = echo.tick(sliced);

    // 18. Space section.
    const auto spaceOut = space.tick({ sliced[0] + sendAmount * amb[0], sliced[1] + sendAmount * amb[1] });

    // 19. Duck and tail peak.
    const float dg = duckD;
    const float dg2 = 0.16f * dg + 0.84f;
    outputPeak = std::max(outputPeak, std::max(std::fabs(spaceOut[0]), std::fabs(spaceOut[1])) * dg2 * mixActive
                                          * gain * (1.0f + R.mix * (R.tail - 1.0f)));

    // 20. Tails and main.
    std::array<float, 2> tails, main;
    for (size_t c = 0; c < 2; ++c)
    {
        tails[c] = (echoOut[c] + spaceOut[c]) * dg2;
        main[c] = (tex[c] - hpD[c]) * dg + tails[c];
    }

    // 21. Width.
    const float w = 1.3f * width + 0.35f;
    const auto wide = widen(main, w);

    // 22. Full output: the dry path always passes at unity.
    alignas(16) float clip4[4] = { wide[0] / 1.6f, wide[1] / 1.6f, feedbackIn[0], feedbackIn[1] };
    fastTanh4(clip4);
    if (length > 0)
        for (size_t c = 0; c < 2; ++c)
            feedbackDelay[c][static_cast<size_t>(feedbackIndex)] = clip4[2 + c];
    std::array<float, 2> full;
    for (size_t c = 0; c < 2; ++c)
        full[c] = ((1.6f * clip4[c] + amb[c]) * mixActive + dryD[c]) * gain;

    // 23. Sliced output.
    if (R.mix > 0.0f && mixActive > 0.0f)
    {
        std::array<float, 2> dShaped;
        for (size_t c = 0; c < 2; ++c)
            dShaped[c] = dg * (shaped[c] - hpD[c]);
        const auto a = widen(dShaped, w);
        const auto b = widen(tails, w);
        const float rawColor = R.raw + R.color;
        const float lowKeep = (1.0f - rawColor) * R.sub + rawColor;
        for (size_t c = 0; c < 2; ++c)
        {
            const float X = R.ghost.high[c] + (1.0f - R.sub) * R.ghost.low[c] + lowKeep * lowD[c] + R.raw * hpD[c]
                          + R.color * (softClip(a[c]) + hpD[c]) + R.tail * softClip(b[c]) + amb[c];
            const float slicedFull = (mixActive * (X - dryD[c]) + dryD[c]) * gain;
            full[c] += R.mix * (slicedFull - full[c]);
        }
    }

    // 24. Indices.
    ringIndex = (ringIndex + 1) & ringMask;
    renormCounter = (renormCounter + 1) & 31;
    if (++feedbackIndex >= static_cast<int>(feedbackDelay[0].size()))
        feedbackIndex = 0;   // (an unprepared engine has empty lines and stays at 0)

    // 25. Monitor buses, all after the output gain.
    std::array<float, 2> reference, colourBus, ambienceBus, tailsBus;
    for (size_t c = 0; c < 2; ++c)
    {
        reference[c] = dryD[c] * gain;
        colourBus[c] = (combined[c] - hpD[c]) * dg * gain;
        ambienceBus[c] = amb[c] * gain;
        tailsBus[c] = tails[c] * gain;
    }
    return monitor.tick(full, reference, colourBus, ambienceBus, tailsBus, settings.bypass);
}

} // namespace prism
