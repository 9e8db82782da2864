#include "engine/Engine.h"
#include "engine/DspUtil.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// VEXLA_ENGINE_PLAIN builds the portable slot loop on x86 as well, to check it against the SSE2 one.
#if ! defined(VEXLA_ENGINE_PLAIN) && (defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64))
 #include <emmintrin.h>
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

// A finite field keeps its value; a non-finite one takes the default, so that nothing
// non-finite can latch in a ramp, a filter or a stage.
inline void clean(float& value, float fallback) noexcept
{
    if (! std::isfinite(value))
        value = fallback;
}

Settings sanitised(Settings s) noexcept
{
    const Settings d;
    clean(s.colour, d.colour);
    clean(s.spectral, d.spectral);
    clean(s.decay, d.decay);
    clean(s.material, d.material);
    clean(s.motion, d.motion);
    clean(s.rate, d.rate);
    clean(s.width, d.width);
    clean(s.mix, d.mix);
    clean(s.lowcut, d.lowcut);
    clean(s.transient, d.transient);
    clean(s.output, d.output);
    clean(s.creative.morph, d.creative.morph);
    clean(s.creative.life, d.creative.life);
    clean(s.creative.drive, d.creative.drive);
    clean(s.creative.fracture, d.creative.fracture);
    clean(s.creative.rate, d.creative.rate);
    clean(s.grains.mix, d.grains.mix);
    clean(s.grains.size, d.grains.size);
    clean(s.grains.density, d.grains.density);
    clean(s.grains.position, d.grains.position);
    clean(s.grains.spray, d.grains.spray);
    clean(s.grains.pitch, d.grains.pitch);
    clean(s.grains.spread, d.grains.spread);
    clean(s.grains.reverse, d.grains.reverse);
    clean(s.grains.scan, d.grains.scan);
    clean(s.layer, d.layer);
    clean(s.layerTune, d.layerTune);
    clean(s.layerPosition, d.layerPosition);
    clean(s.colorWavePosition, d.colorWavePosition);
    clean(s.colorEcho, d.colorEcho);
    clean(s.space.wash, d.space.wash);
    clean(s.space.echo, d.space.echo);
    clean(s.space.time, d.space.time);
    clean(s.space.feedback, d.space.feedback);
    return s;
}

// Bitwise float comparison that counts NaN as different from everything.
inline bool differs(float a, float b) noexcept { return ! (a == b); }

inline std::array<float, 2> widen(std::array<float, 2> x, float w) noexcept
{
    const float mid = (x[0] + x[1]) * 0.5f;
    const float side = (x[0] - x[1]) * 0.5f * w;
    return { mid + side, mid - side };
}
} // namespace

// ---- ResonatorBank -----------------------------------------------------------------------------

Resonator ResonatorBank::get(int i) const noexcept
{
    Resonator r;
    r.y1 = y1[i]; r.y2 = y2[i];
    r.a1 = a1[i]; r.a2 = a2[i]; r.gain = gain[i];
    r.a1Target = a1Target[i]; r.a2Target = a2Target[i]; r.gainTarget = gainTarget[i];
    r.s1 = s1[i]; r.s2 = s2[i];
    r.envelope = envelope[i];
    r.b0 = b0[i]; r.c1 = c1[i]; r.c2 = c2[i];
    r.b0Target = b0Target[i]; r.c1Target = c1Target[i]; r.c2Target = c2Target[i];
    r.sine = sine[i]; r.cosine = cosine[i];
    r.stepSin = stepSin[i]; r.stepCos = stepCos[i];
    r.stepSinTarget = stepSinTarget[i]; r.stepCosTarget = stepCosTarget[i];
    r.level = level[i]; r.levelTarget = levelTarget[i];
    r.phase = phase[i]; r.increment = increment[i]; r.incrementTarget = incrementTarget[i];
    r.mipLevel = mipLevel[i];
    return r;
}

void ResonatorBank::set(int i, const Resonator& r) noexcept
{
    y1[i] = r.y1; y2[i] = r.y2;
    a1[i] = r.a1; a2[i] = r.a2; gain[i] = r.gain;
    a1Target[i] = r.a1Target; a2Target[i] = r.a2Target; gainTarget[i] = r.gainTarget;
    s1[i] = r.s1; s2[i] = r.s2;
    envelope[i] = r.envelope;
    b0[i] = r.b0; c1[i] = r.c1; c2[i] = r.c2;
    b0Target[i] = r.b0Target; c1Target[i] = r.c1Target; c2Target[i] = r.c2Target;
    sine[i] = r.sine; cosine[i] = r.cosine;
    stepSin[i] = r.stepSin; stepCos[i] = r.stepCos;
    stepSinTarget[i] = r.stepSinTarget; stepCosTarget[i] = r.stepCosTarget;
    level[i] = r.level; levelTarget[i] = r.levelTarget;
    phase[i] = r.phase; increment[i] = r.increment; incrementTarget[i] = r.incrementTarget;
    mipLevel[i] = r.mipLevel;
    const int c = i / chunk;
    const auto bit = static_cast<std::uint8_t>(1u << (i % chunk));
    settled[c] = 0;
    busy |= 1u << c;
    liveLanes[c] = static_cast<std::uint8_t>(r.levelTarget != 0.0f ? (liveLanes[c] | bit) : (liveLanes[c] & ~bit));
    quietLanes[c] = static_cast<std::uint8_t>(quietLanes[c] & ~bit);
}

void ResonatorBank::clearSlot(int i) noexcept
{
    // The cleared slot is at its glides' fixed point and silent with a level of 0, so the
    // chunk's marks stay valid and the slot is known to be quiet.
    const int c = i / chunk;
    const std::uint8_t keepSettled = settled[c];
    const std::uint32_t keepBusy = busy;
    set(i, Resonator {});
    settled[c] = keepSettled;
    busy = keepBusy;
    quietLanes[c] = static_cast<std::uint8_t>(quietLanes[c] | (1u << (i % chunk)));
}

void ResonatorBank::clear() noexcept
{
    for (int i = 0; i < size; ++i)
        set(i, Resonator {});
    targetsChanged();
    std::fill(std::begin(settled), std::end(settled), std::uint8_t { 1 });
}

void ResonatorBank::targetsChanged() noexcept
{
    for (int c = 0; c < chunkCount; ++c)
    {
        unsigned live = 0;
        for (int j = 0; j < chunk; ++j)
            live |= static_cast<unsigned>(levelTarget[c * chunk + j] != 0.0f) << j;
        liveLanes[c] = static_cast<std::uint8_t>(live);
        quietLanes[c] = 0;
        settled[c] = 0;
    }
    busy = allChunks;
}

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
        for (int i = 0; i < ResonatorBank::size; ++i)
        {
            b.a1[i] = b.a1Target[i];
            b.a2[i] = b.a2Target[i];
            b.gain[i] = b.gainTarget[i];
            b.b0[i] = b.b0Target[i];
            b.c1[i] = b.c1Target[i];
            b.c2[i] = b.c2Target[i];
            b.stepSin[i] = b.stepSinTarget[i];
            b.stepCos[i] = b.stepCosTarget[i];
            b.level[i] = b.levelTarget[i];
        }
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
    outputGain.setTarget(outputLinear(s.output));
    activeRamp.setTarget(s.bypass ? 0.0f : 1.0f);
    // A negative corner would make the low-protect filter unstable.
    lowcutCoef.setTarget(1.0f - std::exp(-twoPi * std::max(s.lowcut, 0.0f) / sr));

    if (fromPrepare)
        colourTarget = s.colour;

    // A negative decay would give a release above 1 and a growing envelope.
    const float k = s.material == 1.0f ? 0.55f : (s.material == 3.0f ? 0.3f : 1.0f);
    releaseCoef = static_cast<float>(std::exp(-1.0 / (sampleRate * k * (0.2f * std::max(s.decay, 0.0f) + 0.022f))));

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
                b.gainTarget[g] = 0.0f;
                b.levelTarget[g] = 0.0f;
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
            b.a1Target[g] = 2.0f * r * std::cos(w1);
            b.a2Target[g] = -r * r;
            b.gainTarget[g] = (1.0f - r) * 2.5f * e;

            const float w2 = twoPi * std::min(limit2, f) / srf;
            const float sw = std::sin(w2);
            const float cw = std::cos(w2);
            const float a = sw / 4.8f;
            const float d = 1.0f / (1.0f + a);
            b.b0Target[g] = a * d;
            b.c1Target[g] = -2.0f * cw * d;
            b.c2Target[g] = (1.0f - a) * d;
            b.stepSinTarget[g] = sw;
            b.stepCosTarget[g] = cw;

            const float inc = w2 / twoPi;
            b.incrementTarget[g] = inc;
            const float mip = std::ceil(std::log2(std::max(inc * 581.8182f, 1.0f)));
            b.mipLevel[g] = std::clamp(static_cast<int>(mip), 0, 8);

            b.levelTarget[g] = 2.4f * e;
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

namespace
{
constexpr int chunk = ResonatorBank::chunk;
// chunkCount and stepSlot serve the portable slot loop, which an SSE2 build leaves out.
[[maybe_unused]] constexpr int chunkCount = ResonatorBank::chunkCount;

// Index of the lowest set bit of a non-zero word.
inline int lowestBit(std::uint32_t x) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz(x);
#else
    int i = 0;
    while ((x & 1u) == 0)
    {
        x >>= 1;
        ++i;
    }
    return i;
#endif
}

struct SlotCoefficients
{
    float glide, rotorGlide, attack, release;
};

// One slot, one frame: glides, two-pole resonator, band-pass follower and its envelope, rotor.
// Returns the resonator output; the rotor's new sine is left in the bank. The chunk loop below
// does the same arithmetic in the same order for eight slots at once.
[[maybe_unused]] inline float stepSlot(ResonatorBank& b, int i, float e, bool renorm, const SlotCoefficients& k) noexcept
{
    const float g = k.glide;
    b.level[i] += (b.levelTarget[i] - b.level[i]) * g;
    b.a1[i] += (b.a1Target[i] - b.a1[i]) * g;
    b.a2[i] += (b.a2Target[i] - b.a2[i]) * g;
    b.gain[i] += (b.gainTarget[i] - b.gain[i]) * g;
    b.b0[i] += (b.b0Target[i] - b.b0[i]) * g;
    b.c1[i] += (b.c1Target[i] - b.c1[i]) * g;
    b.c2[i] += (b.c2Target[i] - b.c2[i]) * g;

    float y = b.a1[i] * b.y1[i] + b.a2[i] * b.y2[i] + b.gain[i] * e;
    y = (y - y == 0.0f) ? y : 0.0f;                 // non-finite -> 0
    y = std::min(std::max(y, -8.0f), 8.0f);
    b.y2[i] = b.y1[i];
    b.y1[i] = y;

    const float be = b.b0[i] * e;
    const float u = be + b.s1[i];
    const float v = std::min(std::max(u, -4.0f), 4.0f);
    b.s1[i] = b.s2[i] - b.c1[i] * v;
    b.s2[i] = -b.c2[i] * v - be;
    const float a = std::min(std::fabs(u), 4.0f);
    const float ke = a > b.envelope[i] ? k.attack : k.release;
    b.envelope[i] = ke * b.envelope[i] + (1.0f - ke) * a;

    const float r = k.rotorGlide;
    b.stepSin[i] += (b.stepSinTarget[i] - b.stepSin[i]) * r;
    b.stepCos[i] += (b.stepCosTarget[i] - b.stepCos[i]) * r;
    float s = b.sine[i] * b.stepCos[i] + b.cosine[i] * b.stepSin[i];
    float c = b.cosine[i] * b.stepCos[i] - b.sine[i] * b.stepSin[i];
    if (renorm)
    {
        const float n = std::sqrt(std::max(s * s + c * c, 1e-12f));
        s /= n;
        c /= n;
    }
    b.sine[i] = s;
    b.cosine[i] = c;
    return y;
}

// Eight slots that all sound, as a straight loop over the arrays (it vectorises). Glide is false
// for a chunk whose glides have reached their fixed point: each glide step would leave every
// value as it is, so leaving them out changes nothing. The resonator outputs go to acc lanes;
// without a table the oscillator products go to osc lanes as well.
template <bool Renorm, bool Glide, bool Oscillate>
inline void stepChunk(ResonatorBank& b, int base, float e, const SlotCoefficients& k,
                      float* __restrict accY, float* __restrict accO) noexcept
{
    const float g = k.glide;
    const float rg = k.rotorGlide;
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC ivdep
#endif
    for (int j = 0; j < chunk; ++j)
    {
        const int i = base + j;
        float level = b.level[i], a1 = b.a1[i], a2 = b.a2[i], gain = b.gain[i];
        float b0 = b.b0[i], c1 = b.c1[i], c2 = b.c2[i];
        float ss = b.stepSin[i], sc = b.stepCos[i];
        if (Glide)
        {
            level += (b.levelTarget[i] - level) * g;
            a1 += (b.a1Target[i] - a1) * g;
            a2 += (b.a2Target[i] - a2) * g;
            gain += (b.gainTarget[i] - gain) * g;
            b0 += (b.b0Target[i] - b0) * g;
            c1 += (b.c1Target[i] - c1) * g;
            c2 += (b.c2Target[i] - c2) * g;
            b.level[i] = level;
            b.a1[i] = a1;
            b.a2[i] = a2;
            b.gain[i] = gain;
            b.b0[i] = b0;
            b.c1[i] = c1;
            b.c2[i] = c2;
        }

        const float y1 = b.y1[i];
        float y = a1 * y1 + a2 * b.y2[i] + gain * e;
        y = (y - y == 0.0f) ? y : 0.0f;
        y = std::min(std::max(y, -8.0f), 8.0f);
        b.y2[i] = y1;
        b.y1[i] = y;
        accY[j] += y;

        const float be = b0 * e;
        const float u = be + b.s1[i];
        const float v = std::min(std::max(u, -4.0f), 4.0f);
        b.s1[i] = b.s2[i] - c1 * v;
        b.s2[i] = -c2 * v - be;
        const float a = std::min(std::fabs(u), 4.0f);
        const float env0 = b.envelope[i];
        const float ke = a > env0 ? k.attack : k.release;
        const float env = ke * env0 + (1.0f - ke) * a;
        b.envelope[i] = env;

        if (Glide)
        {
            ss += (b.stepSinTarget[i] - ss) * rg;
            sc += (b.stepCosTarget[i] - sc) * rg;
            b.stepSin[i] = ss;
            b.stepCos[i] = sc;
        }
        const float sn = b.sine[i];
        const float cs = b.cosine[i];
        float s = sn * sc + cs * ss;
        float c = cs * sc - sn * ss;
        if (Renorm)
        {
            const float n = std::sqrt(std::max(s * s + c * c, 1e-12f));
            s /= n;
            c /= n;
        }
        b.sine[i] = s;
        b.cosine[i] = c;
        if (Oscillate)
            accO[j] += s * env * level;
    }
}

#if VEXLA_ENGINE_SSE2
// The chunk step on SSE registers, four slots per register, two registers per chunk: the same
// operations in the same order as stepSlot, so every slot gets bit-identical results (SSE's min
// and max with the constant first are std::max / std::min with the constant second, NaN cases
// included). Masked: only the lanes set in `lanes` change or add to the sums, so slots the skip
// rule leaves out stay exactly as they are; a chunk of silent and sounding slots runs as one.
inline __m128 select4(__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Lane masks for the four slots of a register: lane j is set when bit j of `bits` is.
inline __m128 laneMask(unsigned bits) noexcept
{
    const __m128i lanes = _mm_set_epi32(8, 4, 2, 1);
    const __m128i b = _mm_set1_epi32(static_cast<int>(bits));
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(b, lanes), lanes));
}

template <bool Glide, bool Renorm, bool Oscillate, bool Masked>
inline void stepQuad(ResonatorBank& b, int i, __m128 e, const SlotCoefficients& k, float* accY, float* accO,
                     __m128 mask) noexcept
{
    // Every field of the bank sits at a fixed offset from the bank, so all of them are reached
    // from one address (the slot's) plus a constant.
    char* const slot = reinterpret_cast<char*>(&b) + sizeof(float) * static_cast<std::size_t>(i);
#define F(field) reinterpret_cast<float*>(slot + offsetof(ResonatorBank, field))
    const __m128 g = _mm_set1_ps(k.glide);
    const __m128 rg = _mm_set1_ps(k.rotorGlide);
    const __m128 one = _mm_set1_ps(1.0f);

    // Stores a new value; masked lanes keep the old one.
    auto put = [mask](float* p, __m128 value, __m128 old) noexcept
    {
        _mm_store_ps(p, Masked ? select4(mask, value, old) : value);
    };
    auto glide = [](__m128 x, __m128 target, __m128 rate) noexcept
    {
        return _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(target, x), rate));
    };

    const __m128 level0 = _mm_load_ps(F(level)), a10 = _mm_load_ps(F(a1)), a20 = _mm_load_ps(F(a2));
    const __m128 gain0 = _mm_load_ps(F(gain)), b00 = _mm_load_ps(F(b0)), c10 = _mm_load_ps(F(c1));
    const __m128 c20 = _mm_load_ps(F(c2));
    __m128 level = level0, a1 = a10, a2 = a20, gain = gain0, b0 = b00, c1 = c10, c2 = c20;
    if (Glide)
    {
        level = glide(level, _mm_load_ps(F(levelTarget)), g);
        a1 = glide(a1, _mm_load_ps(F(a1Target)), g);
        a2 = glide(a2, _mm_load_ps(F(a2Target)), g);
        gain = glide(gain, _mm_load_ps(F(gainTarget)), g);
        b0 = glide(b0, _mm_load_ps(F(b0Target)), g);
        c1 = glide(c1, _mm_load_ps(F(c1Target)), g);
        c2 = glide(c2, _mm_load_ps(F(c2Target)), g);
        put(F(level), level, level0);
        put(F(a1), a1, a10);
        put(F(a2), a2, a20);
        put(F(gain), gain, gain0);
        put(F(b0), b0, b00);
        put(F(c1), c1, c10);
        put(F(c2), c2, c20);
    }

    // Two-pole resonator; a non-finite output becomes 0, then the clamp.
    const __m128 y1 = _mm_load_ps(F(y1));
    const __m128 y2 = _mm_load_ps(F(y2));
    __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a1, y1), _mm_mul_ps(a2, y2)), _mm_mul_ps(gain, e));
    y = _mm_and_ps(y, _mm_cmpeq_ps(_mm_sub_ps(y, y), _mm_setzero_ps()));
    y = _mm_min_ps(_mm_set1_ps(8.0f), _mm_max_ps(_mm_set1_ps(-8.0f), y));
    put(F(y2), y1, y2);
    put(F(y1), y, y1);
    const __m128 accy = _mm_load_ps(accY);
    put(accY, _mm_add_ps(accy, y), accy);

    // Band-pass follower and its envelope.
    const __m128 s10 = _mm_load_ps(F(s1));
    const __m128 s20 = _mm_load_ps(F(s2));
    const __m128 be = _mm_mul_ps(b0, e);
    const __m128 u = _mm_add_ps(be, s10);
    const __m128 v = _mm_min_ps(_mm_set1_ps(4.0f), _mm_max_ps(_mm_set1_ps(-4.0f), u));
    put(F(s1), _mm_sub_ps(s20, _mm_mul_ps(c1, v)), s10);
    put(F(s2), _mm_sub_ps(_mm_mul_ps(_mm_xor_ps(c2, _mm_set1_ps(-0.0f)), v), be), s20);
    const __m128 a = _mm_min_ps(_mm_set1_ps(4.0f), _mm_andnot_ps(_mm_set1_ps(-0.0f), u));
    const __m128 env0 = _mm_load_ps(F(envelope));
    const __m128 ke = select4(_mm_cmpgt_ps(a, env0), _mm_set1_ps(k.attack), _mm_set1_ps(k.release));
    const __m128 env = _mm_add_ps(_mm_mul_ps(ke, env0), _mm_mul_ps(_mm_sub_ps(one, ke), a));
    put(F(envelope), env, env0);

    // Rotor.
    const __m128 ss0 = _mm_load_ps(F(stepSin));
    const __m128 sc0 = _mm_load_ps(F(stepCos));
    __m128 ss = ss0, sc = sc0;
    if (Glide)
    {
        ss = glide(ss, _mm_load_ps(F(stepSinTarget)), rg);
        sc = glide(sc, _mm_load_ps(F(stepCosTarget)), rg);
        put(F(stepSin), ss, ss0);
        put(F(stepCos), sc, sc0);
    }
    const __m128 sn = _mm_load_ps(F(sine));
    const __m128 cs = _mm_load_ps(F(cosine));
    __m128 sine = _mm_add_ps(_mm_mul_ps(sn, sc), _mm_mul_ps(cs, ss));
    __m128 cosine = _mm_sub_ps(_mm_mul_ps(cs, sc), _mm_mul_ps(sn, ss));
    if (Renorm)
    {
        const __m128 n = _mm_sqrt_ps(_mm_max_ps(_mm_set1_ps(1e-12f),
                                                _mm_add_ps(_mm_mul_ps(sine, sine), _mm_mul_ps(cosine, cosine))));
        sine = _mm_div_ps(sine, n);
        cosine = _mm_div_ps(cosine, n);
    }
    put(F(sine), sine, sn);
    put(F(cosine), cosine, cs);

    if (Oscillate)
    {
        const __m128 acco = _mm_load_ps(accO);
        put(accO, _mm_add_ps(acco, _mm_mul_ps(_mm_mul_ps(sine, env), level)), acco);
    }
#undef F
}

template <bool Glide, bool Oscillate, bool Masked>
inline void stepChunk(ResonatorBank& b, int base, float e, bool renorm, const SlotCoefficients& k,
                      float* accY, float* accO, unsigned lanes) noexcept
{
    const __m128 ev = _mm_set1_ps(e);
    for (int q = 0; q < 2; ++q)
    {
        const int i = base + 4 * q;
        float* const y = accY + 4 * q;
        float* const o = accO + 4 * q;
        const unsigned bits = Masked ? (lanes >> (4 * q)) & 15u : 15u;
        if (bits == 15u)
        {
            const __m128 all = _mm_setzero_ps();
            if (renorm)
                stepQuad<Glide, true, Oscillate, false>(b, i, ev, k, y, o, all);
            else
                stepQuad<Glide, false, Oscillate, false>(b, i, ev, k, y, o, all);
        }
        else if (bits != 0u)
        {
            const __m128 mask = laneMask(bits);
            if (renorm)
                stepQuad<Glide, true, Oscillate, true>(b, i, ev, k, y, o, mask);
            else
                stepQuad<Glide, false, Oscillate, true>(b, i, ev, k, y, o, mask);
        }
    }
}

// ColorWaveFrame::read for four slots at once (each at its own band-limited level, table index
// and fraction): the reader's arithmetic lane by lane, with the table values fetched one by one.
inline __m128 readQuad(const ColorWaveFrame& reader, const int* level, const int* index, __m128 t,
                       __m128 fallback) noexcept
{
    if (reader.first == nullptr)
        return fallback;

    auto interpolate = [level, index, t](const zindoWave::Wave* wave) noexcept
    {
        const float* r0 = wave->levels[static_cast<size_t>(level[0])].data() + index[0];
        const float* r1 = wave->levels[static_cast<size_t>(level[1])].data() + index[1];
        const float* r2 = wave->levels[static_cast<size_t>(level[2])].data() + index[2];
        const float* r3 = wave->levels[static_cast<size_t>(level[3])].data() + index[3];
        const __m128 lo = _mm_setr_ps(r0[0], r1[0], r2[0], r3[0]);
        const __m128 hi = _mm_setr_ps(r0[1], r1[1], r2[1], r3[1]);
        return _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), t));
    };

    const __m128 s = interpolate(reader.first);
    if (reader.second == reader.first || reader.second == nullptr || reader.fraction == 0.0f)
        return s;
    const __m128 s2 = interpolate(reader.second);
    return _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(reader.fraction), _mm_sub_ps(s2, s)));
}

// The colour-table oscillators of four slots (the lanes set in `bits`) on a frame after the
// first with a table: the phase glides and advances, the value is read from the current table
// (crossfaded from the previous one while the fade runs) and, times the slot's envelope and
// level, added to the oscillator sums. The same arithmetic as the per-slot oscillator.
inline void oscillateQuad(ResonatorBank& b, int i, unsigned bits, const ColorWaveFrame& current,
                          const ColorWaveFrame& previous, float fade, float rotorGlide, float* accO) noexcept
{
    const __m128 mask = laneMask(bits);
    const __m128 one = _mm_set1_ps(1.0f);

    const __m128 increment0 = _mm_load_ps(b.increment + i);
    const __m128 increment = _mm_add_ps(increment0, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.incrementTarget + i), increment0),
                                                               _mm_set1_ps(rotorGlide)));
    const __m128 phase0 = _mm_load_ps(b.phase + i);
    __m128 phase = _mm_add_ps(phase0, increment);
    phase = select4(_mm_cmpge_ps(phase, one), _mm_sub_ps(phase, one), phase);
    _mm_store_ps(b.increment + i, select4(mask, increment, increment0));
    _mm_store_ps(b.phase + i, select4(mask, phase, phase0));

    // A phase outside 0..1 (only a NaN can be) reads at 0.
    const __m128 inside = _mm_and_ps(_mm_cmpge_ps(phase, _mm_setzero_ps()), _mm_cmplt_ps(phase, one));
    const __m128 x = _mm_mul_ps(_mm_and_ps(inside, phase), _mm_set1_ps(1024.0f));
    __m128i whole = _mm_cvttps_epi32(x);
    const __m128i top = _mm_set1_epi32(1023);
    const __m128i above = _mm_cmpgt_epi32(whole, top);
    whole = _mm_or_si128(_mm_and_si128(above, top), _mm_andnot_si128(above, whole));
    const __m128 t = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));

    alignas(16) int index[4];
    alignas(16) int level[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), whole);
    for (int j = 0; j < 4; ++j)
        level[j] = std::clamp(b.mipLevel[i + j], 0, zindoWave::levelCount - 1);

    const __m128 sine = _mm_load_ps(b.sine + i);
    __m128 value = readQuad(current, level, index, t, sine);
    if (fade < 1.0f)
    {
        const __m128 before = readQuad(previous, level, index, t, sine);
        value = _mm_add_ps(before, _mm_mul_ps(_mm_sub_ps(value, before), _mm_set1_ps(fade)));
    }

    const __m128 acc = _mm_load_ps(accO);
    const __m128 sum = _mm_add_ps(acc, _mm_mul_ps(_mm_mul_ps(value, _mm_load_ps(b.envelope + i)), _mm_load_ps(b.level + i)));
    _mm_store_ps(accO, select4(mask, sum, acc));
}

// The skip rule for a whole chunk at once: bit j of `sounding` is set when slot j is not silent,
// bit j of `leftover` when it is silent with a level that is not exactly 0 (to be cleared).
inline void chunkSilence(const ResonatorBank& b, int base, unsigned& sounding, unsigned& leftover) noexcept
{
    const __m128 tiny = _mm_set1_ps(1e-5f);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    sounding = 0;
    leftover = 0;
    for (int q = 0; q < 2; ++q)
    {
        const int i = base + 4 * q;
        const __m128 level = _mm_load_ps(b.level + i);
        const __m128 ring = _mm_add_ps(_mm_andnot_ps(signBit, _mm_load_ps(b.y1 + i)),
                                       _mm_andnot_ps(signBit, _mm_load_ps(b.y2 + i)));
        const __m128 silent = _mm_and_ps(_mm_and_ps(_mm_cmpeq_ps(_mm_load_ps(b.levelTarget + i), _mm_setzero_ps()),
                                                    _mm_cmplt_ps(level, tiny)),
                                         _mm_cmplt_ps(ring, tiny));
        const auto bits = static_cast<unsigned>(_mm_movemask_ps(silent));
        const auto nonZero = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpneq_ps(level, _mm_setzero_ps())));
        sounding |= (~bits & 15u) << (4 * q);
        leftover |= (bits & nonZero) << (4 * q);
    }
}
#else
template <bool Glide, bool Oscillate, bool Masked>
inline void stepChunk(ResonatorBank& b, int base, float e, bool renorm, const SlotCoefficients& k,
                      float* accY, float* accO, unsigned lanes) noexcept
{
    if (Masked)
    {
        for (int j = 0; j < chunk; ++j)
        {
            if ((lanes >> j & 1u) == 0)
                continue;
            accY[j] += stepSlot(b, base + j, e, renorm, k);
            if (Oscillate)
                accO[j] += b.sine[base + j] * b.envelope[base + j] * b.level[base + j];
        }
        return;
    }
    if (renorm)
        stepChunk<true, Glide, Oscillate>(b, base, e, k, accY, accO);
    else
        stepChunk<false, Glide, Oscillate>(b, base, e, k, accY, accO);
}

inline void chunkSilence(const ResonatorBank& b, int base, unsigned& sounding, unsigned& leftover) noexcept
{
    sounding = 0;
    leftover = 0;
    for (int j = 0; j < chunk; ++j)
    {
        const int i = base + j;
        const bool silent = b.levelTarget[i] == 0.0f && b.level[i] < 1e-5f
                         && std::fabs(b.y1[i]) + std::fabs(b.y2[i]) < 1e-5f;
        if (! silent)
            sounding |= 1u << j;
        else if (b.level[i] != 0.0f)
            leftover |= 1u << j;
    }
}
#endif

// The chunk step with its switches taken at run time.
template <bool Masked>
inline void stepLanes(ResonatorBank& b, int base, float e, bool renorm, bool glide, bool oscillate,
                      const SlotCoefficients& k, float* accY, float* accO, unsigned lanes) noexcept
{
    if (glide)
    {
        if (oscillate)
            stepChunk<true, true, Masked>(b, base, e, renorm, k, accY, accO, lanes);
        else
            stepChunk<true, false, Masked>(b, base, e, renorm, k, accY, accO, lanes);
    }
    else if (oscillate)
    {
        stepChunk<false, true, Masked>(b, base, e, renorm, k, accY, accO, lanes);
    }
    else
    {
        stepChunk<false, false, Masked>(b, base, e, renorm, k, accY, accO, lanes);
    }
}

// True when one more glide step would leave every gliding value of the chunk unchanged.
inline bool glidesSettled(const ResonatorBank& b, int base, const SlotCoefficients& k) noexcept
{
    const float g = k.glide;
    const float rg = k.rotorGlide;
    auto still = [](float x, float target, float rate) { return x + (target - x) * rate == x; };
    for (int i = base; i < base + chunk; ++i)
    {
        if (! (still(b.level[i], b.levelTarget[i], g) && still(b.a1[i], b.a1Target[i], g)
               && still(b.a2[i], b.a2Target[i], g) && still(b.gain[i], b.gainTarget[i], g)
               && still(b.b0[i], b.b0Target[i], g) && still(b.c1[i], b.c1Target[i], g)
               && still(b.c2[i], b.c2Target[i], g) && still(b.stepSin[i], b.stepSinTarget[i], rg)
               && still(b.stepCos[i], b.stepCosTarget[i], rg)))
            return false;
    }
    return true;
}
} // namespace

void Engine::processBank(int channel, float e, bool renorm, bool tableInUse,
                         const ColorWaveFrame& current, const ColorWaveFrame& previous, float fade,
                         float& resonatorSum, float& oscillatorSum) noexcept
{
    auto& b = resonators[static_cast<size_t>(channel)];
    const SlotCoefficients k { glideCoef, rotorGlideCoef, resonatorAttack, releaseCoef };

    alignas(32) float accY[chunk] = {};
    alignas(32) float accO[chunk] = {};

    const bool hadTable = hadColorWave;
    const float rotorGlide = rotorGlideCoef;
    auto oscillator = [&](int i) noexcept -> float
    {
        const float s = b.sine[i];
        if (! tableInUse)
            return s;

        if (hadTable)
        {
            b.increment[i] += (b.incrementTarget[i] - b.increment[i]) * rotorGlide;
            b.phase[i] += b.increment[i];
            if (b.phase[i] >= 1.0f)
                b.phase[i] -= 1.0f;
        }
        else
        {
            // First frame with a table: start where the sine stands, so there is no jump.
            float p = std::atan2(s, b.cosine[i]) / twoPi;
            if (p < 0.0f)
                p += 1.0f;
            if (p >= 1.0f)
                p -= 1.0f;
            b.phase[i] = p;
            b.increment[i] = b.incrementTarget[i];
        }
        const float ph = b.phase[i] >= 0.0f && b.phase[i] < 1.0f ? b.phase[i] : 0.0f;
        const int mip = b.mipLevel[i];
        const float cur = current.read(mip, ph, s);
        if (fade < 1.0f)
        {
            const float prev = previous.read(mip, ph, s);
            return prev + (cur - prev) * fade;
        }
        return cur;
    };

    constexpr unsigned wholeChunk = (1u << chunk) - 1u;
    for (std::uint32_t pending = b.busy; pending != 0; pending &= pending - 1)
    {
        const int c = lowestBit(pending);
        const int base = c * chunk;

        // Slots with a level target sound; slots known to be quiet are skipped; the others (no
        // target, maybe still ringing) go through the skip rule, and those found silent with a
        // level left are cleared.
        unsigned sounding = b.liveLanes[c];
        const unsigned unknown = ~(sounding | b.quietLanes[c]) & wholeChunk;
        if (unknown != 0)
        {
            unsigned notSilent = 0, leftover = 0;
            chunkSilence(b, base, notSilent, leftover);
            sounding |= notSilent & unknown;
            leftover &= unknown;
            b.quietLanes[c] = static_cast<std::uint8_t>(b.quietLanes[c] | (unknown & ~notSilent & ~leftover));
            if ((sounding | leftover) == 0)
            {
                // Skipped slots do not change, so the chunk stays silent until targets are written.
                b.busy &= ~(1u << c);
                continue;
            }
            for (unsigned m = leftover; m != 0; m &= m - 1)
                b.clearSlot(base + lowestBit(m));
        }
        if (sounding == 0)
        {
            b.busy &= ~(1u << c);
            continue;
        }

        // A settled chunk leaves the glides out. Without a table the rotor's sine is the
        // oscillator and goes into the sums inside the step.
        const bool settled = b.settled[c] != 0;
        const bool oscillate = ! tableInUse;
        if (sounding == wholeChunk)
            stepLanes<false>(b, base, e, renorm, ! settled, oscillate, k, accY, accO, wholeChunk);
        else
            stepLanes<true>(b, base, e, renorm, ! settled, oscillate, k, accY, accO, sounding);   // the others stay as they are

        if (! oscillate)
        {
#if VEXLA_ENGINE_SSE2
            if (hadTable)
            {
                for (int q = 0; q < 2; ++q)
                    if (const unsigned bits = (sounding >> (4 * q)) & 15u; bits != 0u)
                        oscillateQuad(b, base + 4 * q, bits, current, previous, fade, rotorGlide, accO + 4 * q);
            }
            else
#endif
            {
                for (unsigned m = sounding; m != 0; m &= m - 1)
                {
                    const int j = lowestBit(m);
                    const int i = base + j;
                    accO[j] += oscillator(i) * b.envelope[i] * b.level[i];
                }
            }
        }

        if (! settled && renorm)
            b.settled[c] = glidesSettled(b, base, k) ? 1 : 0;
    }

    float ySum = 0.0f, oSum = 0.0f;
    for (int j = 0; j < chunk; ++j)
    {
        ySum += accY[j];
        oSum += accO[j];
    }
    resonatorSum = ySum;
    oscillatorSum = oSum;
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
        double target = colourTarget;
        if (! std::isfinite(target))
            target = settings.colour;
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
        makeup += (g - makeup) * (makeup > g ? makeupFall : makeupRise);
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
