#include "engine/Creative.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace prism
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double ln2 = 0.69314718055994530942;

inline float smoothstep(float x) noexcept { return x * x * (3.0f - 2.0f * x); }

inline float clamp01(float x) noexcept { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }   // NaN -> 0

// The stage's input limit; a NaN, which the engine never passes on, would count as silence.
inline float limitInput(float x) noexcept
{
    constexpr float limit = Creative::inputLimit;
    if (! (std::abs(x) <= limit))
        x = x > 0.0f ? limit : (x < 0.0f ? -limit : 0.0f);
    return x;
}

// log cosh z in a form that cannot overflow: |z| + log1p(exp(-2|z|)) - ln 2. log1p(e) for e in
// [0, 1] is 2 atanh(s) with s = e / (2 + e) <= 1/3, whose series converges fast.
inline double logCosh(double z) noexcept
{
    const double a = std::abs(z);
    const double e = fastExpNegative(-2.0 * a);
    const double s = e / (2.0 + e);
    const double s2 = s * s;
    double p = 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    p = p * s2 + 1.0;
    return a + 2.0 * s * p - ln2;
}

#if defined(__SSE2__)
// Two lanes (the two channels, or two frames) of fastExpNegative, logCosh and fastSin: the same double operations
// in the same order as the scalar forms, lane by lane, so they give the same bits. The int32
// conversions hold every reduction index here: the exponent's lies in [-116, 0], and the sine's
// argument is the LFO's angle in [0, 2 pi) or is checked by the caller (sineLanesFit).
inline __m128d expNegative2(__m128d x) noexcept
{
    x = _mm_max_pd(x, _mm_set1_pd(-80.0));   // x > -80 ? x : -80 (NaN gives -80)
    x = _mm_min_pd(x, _mm_setzero_pd());     // x < 0 ? x : 0
    const __m128i n = _mm_cvttpd_epi32(_mm_sub_pd(_mm_mul_pd(x, _mm_set1_pd(1.4426950408889634)), _mm_set1_pd(0.5)));
    const __m128d nd = _mm_cvtepi32_pd(n);
    const __m128d r = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(nd, _mm_set1_pd(0.693147180369123816490))),
                                 _mm_mul_pd(nd, _mm_set1_pd(1.90821492927058770002e-10)));
    __m128d p = _mm_set1_pd(1.0 / 5040.0);
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(1.0 / 720.0));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(1.0 / 120.0));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(1.0 / 24.0));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(1.0 / 6.0));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(0.5));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(1.0));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(1.0));
    const __m128i biased = _mm_add_epi32(n, _mm_set1_epi32(1023));
    const __m128i bits = _mm_slli_epi64(_mm_unpacklo_epi32(biased, _mm_setzero_si128()), 52);
    return _mm_mul_pd(p, _mm_castsi128_pd(bits));
}

inline __m128d logCosh2(__m128d z) noexcept
{
    const __m128d a = _mm_andnot_pd(_mm_set1_pd(-0.0), z);
    const __m128d e = expNegative2(_mm_mul_pd(_mm_set1_pd(-2.0), a));
    const __m128d s = _mm_div_pd(e, _mm_add_pd(_mm_set1_pd(2.0), e));
    const __m128d s2 = _mm_mul_pd(s, s);
    __m128d p = _mm_set1_pd(1.0 / 13.0);
    p = _mm_add_pd(_mm_mul_pd(p, s2), _mm_set1_pd(1.0 / 11.0));
    p = _mm_add_pd(_mm_mul_pd(p, s2), _mm_set1_pd(1.0 / 9.0));
    p = _mm_add_pd(_mm_mul_pd(p, s2), _mm_set1_pd(1.0 / 7.0));
    p = _mm_add_pd(_mm_mul_pd(p, s2), _mm_set1_pd(1.0 / 5.0));
    p = _mm_add_pd(_mm_mul_pd(p, s2), _mm_set1_pd(1.0 / 3.0));
    p = _mm_add_pd(_mm_mul_pd(p, s2), _mm_set1_pd(1.0));
    return _mm_sub_pd(_mm_add_pd(a, _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(2.0), s), p)), _mm_set1_pd(ln2));
}

// Whether both arguments are small enough for sine2's int32 reduction index (|x| / pi < 2^31).
inline bool sineLanesFit(double x0, double x1) noexcept
{
    return std::abs(x0) < 1.0e9 && std::abs(x1) < 1.0e9;
}

inline __m128d sine2(__m128d x) noexcept
{
    x = _mm_max_pd(x, _mm_set1_pd(-1.0e12));
    x = _mm_min_pd(x, _mm_set1_pd(1.0e12));
    const __m128d q = _mm_mul_pd(x, _mm_set1_pd(0.31830988618379067154));
    const __m128d up = _mm_cmpge_pd(q, _mm_setzero_pd());
    const __m128d rounded = _mm_or_pd(_mm_and_pd(up, _mm_add_pd(q, _mm_set1_pd(0.5))),
                                      _mm_andnot_pd(up, _mm_sub_pd(q, _mm_set1_pd(0.5))));
    const __m128i k = _mm_cvttpd_epi32(rounded);
    const __m128d kd = _mm_cvtepi32_pd(k);
    const __m128d r = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(kd, _mm_set1_pd(3.141592653589793116))),
                                 _mm_mul_pd(kd, _mm_set1_pd(1.2246467991473532e-16)));
    const __m128d r2 = _mm_mul_pd(r, r);
    __m128d p = _mm_set1_pd(-1.0 / 39916800.0);
    p = _mm_add_pd(_mm_mul_pd(p, r2), _mm_set1_pd(1.0 / 362880.0));
    p = _mm_sub_pd(_mm_mul_pd(p, r2), _mm_set1_pd(1.0 / 5040.0));
    p = _mm_add_pd(_mm_mul_pd(p, r2), _mm_set1_pd(1.0 / 120.0));
    p = _mm_sub_pd(_mm_mul_pd(p, r2), _mm_set1_pd(1.0 / 6.0));
    const __m128d s = _mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, r2), p));
    const __m128i odd = _mm_and_si128(k, _mm_set1_epi32(1));
    const __m128i sign = _mm_slli_epi64(_mm_unpacklo_epi32(odd, _mm_setzero_si128()), 63);
    return _mm_xor_pd(s, _mm_castsi128_pd(sign));
}
#endif

constexpr double driftKeep = 1.0 - static_cast<double>(0.00015f);

// The moving tone's cutoff from the drift, the LFO and the activity, and its lowpass coefficient.
inline float toneCutoff(float drift, float s, float a) noexcept
{
    return std::clamp((drift + s) * 800.0f + 6500.0f * a + 1200.0f, 200.0f, 12000.0f);
}

inline float toneCoefficient(float fc, double sr) noexcept
{
    return static_cast<float>(1.0 - fastExpNegative(-twoPi * fc / sr));
}

// Linear read of a ring of n samples at a position in [-n, 2n): the positions the stage reads
// are bounded, so one conditional wrap replaces fmod.
inline float ringRead(const float* ring, int n, double x) noexcept
{
    if (x >= n)
        x -= n;
    else if (x < 0.0)
        x += n;
    int i = static_cast<int>(x);
    if (i >= n)
        i = n - 1;
    const float f = static_cast<float>(x - i);
    const int j = i + 1 < n ? i + 1 : 0;
    return (1.0f - f) * ring[i] + f * ring[j];
}

// Round half away from zero, then back to the level grid.
inline float quantise(float v, float levels) noexcept
{
    const float scaled = v * levels;
    const double r = static_cast<double>(scaled) + (scaled >= 0.0f ? 0.5 : -0.5);
    return static_cast<float>(static_cast<double>(static_cast<long long>(r))) / levels;
}

// floor(x) as an integer, defined for every x: the clock is held to +-2^62 first.
inline long long clockIndex(double clock) noexcept
{
    constexpr double limit = 4611686018427387904.0;   // 2^62
    if (! (clock >= -limit))
        clock = -limit;
    if (clock > limit)
        clock = limit;
    auto k = static_cast<long long>(clock);
    if (static_cast<double>(k) > clock)
        --k;
    return k;
}

// The held loop's two heads, half a loop apart, crossfaded with weight w = 0.5 - 0.5 cos(2 pi x / n)
// (computed by the caller once for both channels). x lies in [0, n).
inline float heldMix(const float* buffer, int n, double x, float w) noexcept
{
    const float a = ringRead(buffer, n, x);
    const float b = ringRead(buffer, n, x + 0.5 * n);
    return w * a + (1.0f - w) * b;
}

inline float heldWeight(double x, int n) noexcept
{
    const double s = fastSin(0.5 * twoPi * x / n);   // 0.5 - 0.5 cos(2a) = sin^2(a)
    return static_cast<float>(s * s);
}
} // namespace

void Creative::prepare(double newSampleRate)
{
    sampleRate = std::max(newSampleRate, 8000.0);
    const double sr = sampleRate;

    dcCoef = static_cast<float>(std::exp(-twoPi * 24.0 / sr));
    brightCoef = static_cast<float>(1.0 - std::exp(-twoPi * std::min(14500.0, 0.38 * sr) / sr));
    darkCoef = static_cast<float>(1.0 - std::exp(-twoPi * std::min(9200.0, 0.38 * sr) / sr));

    for (auto& ring : history)
        ring.assign(static_cast<size_t>(std::floor(2.1 * sr)) + 8, 0.0f);
    for (auto& buffer : held)
        buffer.assign(static_cast<size_t>(std::floor(0.4 * sr)) + 8, 0.0f);

    for (Ramp* r : { &morphRamp, &lifeRamp, &driveRamp, &fractureRamp, &holdRamp })
        r->setLength(0.06, sr);

    fadeLength = std::max(static_cast<int>(0.004 * sr), 1);
    edgeScale = 1.0 / (0.0025 * sr);
    shapedDrive = std::nanf("");
    shapedLength = -1;

    reset();
    setSettings(settings);
    updateSteps();

    morphRamp.setCurrentAndTarget(settings.morph);
    lifeRamp.setCurrentAndTarget(settings.life);
    driveRamp.setCurrentAndTarget(settings.drive);
    fractureRamp.setCurrentAndTarget(settings.fracture);
    holdRamp.setCurrentAndTarget(0.0f);
}

void Creative::fillAhead(float activity) noexcept
{
    double phase = lfoPhase;
    bool phasesInRange = true;   // false only for a non-finite rate
    for (int i = 0; i < aheadFrames; ++i)
    {
        phase += lfoStep;
        if (phase >= 1.0 || phase < 0.0)
            phase -= std::floor(phase);
        lfoAheadPhase[static_cast<size_t>(i)] = phase;
        phasesInRange = phasesInRange && std::abs(phase) <= 2.0;
    }
    lfoPhase = phase;
#if defined(__SSE2__)
    static_assert(aheadFrames % 2 == 0, "the batch fills whole pairs of lanes");
    if (phasesInRange)
    {
        for (size_t i = 0; i < static_cast<size_t>(aheadFrames); i += 2)
        {
            const __m128d x = _mm_mul_pd(_mm_set1_pd(twoPi), _mm_loadu_pd(lfoAheadPhase.data() + i));
            _mm_storel_pi(reinterpret_cast<__m64*>(lfoAheadSine.data() + i), _mm_cvtpd_ps(sine2(x)));
        }
    }
    else
#endif
    {
        for (size_t i = 0; i < static_cast<size_t>(aheadFrames); ++i)
            lfoAheadSine[i] = static_cast<float>(fastSin(twoPi * lfoAheadPhase[i]));
    }
    aheadNext = 0;

    float value = drift;
    GlideMemory memory = driftGlide;
    for (size_t i = 0; i < static_cast<size_t>(aheadFrames); ++i)
    {
        value = glideStep(value, jitter, memory, driftKeep);
        driftAhead[i] = value;
        driftGlideAhead[i] = memory;
    }
    driftAheadValid = true;

    // The activity usually stays put for a while (1 in a loud passage, 0 in silence): when it
    // held still over the last frame, the coefficients for that value are worked out ahead too.
    toneCoefAheadValid = activity == lastActivity;
    toneAheadActivity = activity;
    if (! toneCoefAheadValid)
        return;
#if defined(__SSE2__)
    for (size_t i = 0; i < static_cast<size_t>(aheadFrames); i += 2)
    {
        const __m128d fc = _mm_set_pd(toneCutoff(driftAhead[i + 1], lfoAheadSine[i + 1], activity),
                                      toneCutoff(driftAhead[i], lfoAheadSine[i], activity));
        const __m128d x = _mm_div_pd(_mm_mul_pd(_mm_set1_pd(-twoPi), fc), _mm_set1_pd(sampleRate));
        const __m128 g = _mm_cvtpd_ps(_mm_sub_pd(_mm_set1_pd(1.0), expNegative2(x)));
        _mm_storel_pi(reinterpret_cast<__m64*>(toneCoefAhead.data() + i), g);
    }
#else
    for (size_t i = 0; i < static_cast<size_t>(aheadFrames); ++i)
        toneCoefAhead[i] = toneCoefficient(toneCutoff(driftAhead[i], lfoAheadSine[i], activity), sampleRate);
#endif
}

// Forgets the frames worked out ahead (their step changes): the phase goes back to the last
// frame used. A batch is filled only for the frame that uses its first slot at once, so a filled
// batch always has a used slot here.
void Creative::dropAhead() noexcept
{
    if (aheadNext > 0 && aheadNext < aheadFrames)
        lfoPhase = lfoAheadPhase[static_cast<size_t>(aheadNext - 1)];
    aheadNext = aheadFrames;
    driftAheadValid = toneCoefAheadValid = false;
}

void Creative::updateSteps() noexcept
{
    dropAhead();
    lfoStep = static_cast<double>(settings.rate) / sampleRate;
    beatStep = bpm / (60.0 * sampleRate);
    secondStep = 1.0 / sampleRate;
}

void Creative::reset() noexcept
{
    for (auto& ring : history)
        std::fill(ring.begin(), ring.end(), 0.0f);
    for (auto& buffer : held)
        std::fill(buffer.begin(), buffer.end(), 0.0f);

    toneLow = driveLast = dcIn = dcOut = sliceOut = sliceFrom = tiltLow = std::array<float, 2> {};
    seconds = beats = lfoPhase = 0.0;
    aheadNext = aheadFrames;
    driftAheadValid = toneCoefAheadValid = false;
    lastActivity = -1.0f;
    slicePos = heldPos = 0.0;
    writePos = filled = sliceStart = fadeCount = 0;
    sliceMode = Ratchet;
    jitter = drift = power = 0.0f;
    driftGlide = {};
    activeCount = 0;
    sliceLength = heldLength = 1;
    lastTrigger = -1;
    triggerArmed = true;
    sliceValid = heldReady = false;
    holdRamp.setCurrentAndTarget(0.0f);

    slicePending = false;
    carriedZ = { std::nan(""), std::nan("") };
}

void Creative::setSettings(const CreativeSettings& newSettings) noexcept
{
    if (newSettings.seed != settings.seed || newSettings.pattern != settings.pattern)
    {
        lastTrigger = -1;
        triggerArmed = true;
    }

    settings = newSettings;
    morphRamp.setTarget(std::clamp(settings.morph, 0.0f, 1.0f));
    lifeRamp.setTarget(std::clamp(settings.life, 0.0f, 1.0f));
    driveRamp.setTarget(std::clamp(settings.drive, 0.0f, 1.0f));
    fractureRamp.setTarget(std::clamp(settings.fracture, 0.0f, 1.0f));
    holdRamp.setTarget(settings.freeze && heldReady ? 1.0f : 0.0f);
    const double newLfoStep = static_cast<double>(settings.rate) / sampleRate;
    if (newLfoStep != lfoStep)
    {
        dropAhead();
        lfoStep = newLfoStep;
    }
}

void Creative::setTransport(double newBpm, double ppq, bool hasPosition, bool playing) noexcept
{
    if (std::isfinite(newBpm))
    {
        bpm = std::clamp(newBpm, 20.0, 300.0);
        beatStep = bpm / (60.0 * sampleRate);
    }

    if (hasPosition && playing && std::isfinite(ppq) && settings.sync)
    {
        if (std::abs(ppq - beats) > 0.25)
        {
            lastTrigger = -1;
            triggerArmed = true;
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

    const int n = heldLength;
    double x = std::fmod(position, static_cast<double>(n));
    if (x < 0.0)
        x += n;
    return heldMix(held[static_cast<size_t>(channel)].data(), n, x, heldWeight(x, n));
}

void Creative::trigger(long long index) noexcept
{
    // The crossfade starts from the slice section's last output, which may still be owed.
    settlePendingSlice();

    // The drift's target moves: the drift and tone coefficients worked out ahead no longer hold.
    driftAheadValid = toneCoefAheadValid = false;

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

std::array<float, 2> Creative::sliceSection(const SliceFrame& frame) noexcept
{
    const float F = frame.fade > 0
                  ? smoothstep(clamp01(1.0f - static_cast<float>(frame.fade) / static_cast<float>(fadeLength)))
                  : 1.0f;
    const float A = 0.18f + 0.82f * frame.fracture;
    std::array<float, 2> v = frame.y;

    if (! frame.passThrough)
    {
        const int len = sliceLength;
        const int n = static_cast<int>(history[0].size());
        const double pos = frame.pos;
        const float t = static_cast<float>(pos / std::max(len, 1));
        // The edge ramp's scale and the dropout gate's share depend only on the slice's length.
        if (plainPath || len != shapedLength)
        {
            shapedLength = plainPath ? -1 : len;
            shapedEdge = static_cast<float>(len * edgeScale);
            shapedDropout = std::clamp(static_cast<float>(1.0 / (edgeScale * len)), 0.006f, 0.22f);
        }
        const float E = smoothstep(clamp01(std::min(t, 1.0f - t) * shapedEdge));
        const float* ring[2] { history[0].data(), history[1].data() };

        switch (sliceMode)
        {
            case Ratchet:
                for (size_t c = 0; c < 2; ++c)
                    v[c] = ringRead(ring[c], n, sliceStart + pos) * E;
                break;
            case Reverse:
                for (size_t c = 0; c < 2; ++c)
                    v[c] = ringRead(ring[c], n, sliceStart + len - 1 - pos) * E;
                break;
            case Dropout:
            {
                const float q = shapedDropout;
                const float G = 0.035f + 0.965f * smoothstep(clamp01(t / q)) * (1.0f - smoothstep(clamp01((t - 0.42f) / q)));
                for (size_t c = 0; c < 2; ++c)
                    v[c] = G * frame.y[c];
                break;
            }
            default:
            {
                const float fr = frame.fracture;
                if (fr != cachedFracture || plainPath)
                {
                    cachedFracture = fr;
                    cachedQ = std::exp2(12.0f - 8.0f * fr);
                    cachedHold = static_cast<int>(24.0f * fr * fr) + 1;
                    cachedGlide = std::max(0.24 * cachedHold, 1.0);
                }
                const int D = cachedHold;
                const double p0 = std::floor(pos / D) * D;
                const double p1 = std::max(p0 - D, 0.0);
                const float X = smoothstep(clamp01(static_cast<float>((pos - p0) / cachedGlide)));
                for (size_t c = 0; c < 2; ++c)
                {
                    const float b0 = quantise(ringRead(ring[c], n, sliceStart + p0), cachedQ);
                    const float b1 = quantise(ringRead(ring[c], n, sliceStart + p1), cachedQ);
                    v[c] = (b1 + (b0 - b1) * X) * E;
                }
                break;
            }
        }
    }

    std::array<float, 2> u;
    for (size_t c = 0; c < 2; ++c)
        u[c] = (A * v[c] + (1.0f - A) * frame.y[c]) * F + sliceFrom[c] * (1.0f - F);
    return u;
}

void Creative::settlePendingSlice() noexcept
{
    if (! slicePending)
        return;
    slicePending = false;
    sliceOut = sliceSection(pendingSlice);
    driveLast = sliceOut;
}

#if defined(__SSE2__)
// The drive of both channels at once: the fold's sines in two lanes, and the log cosh difference
// too when both channels take it (the usual case while the signal moves). False (a fold argument
// too large for the lanes) leaves it all to the per-channel form. Same operations per lane, so
// the same bits.
bool Creative::drivePair(const std::array<float, 2>& u, float K, float Kc, float P, float foldDepth,
                         std::array<float, 2>& e) noexcept
{
    const float p0 = driveLast[0], p1 = driveLast[1];
    const float mid0 = 0.5f * (u[0] + p0), mid1 = 0.5f * (u[1] + p1);
    const float z0 = (u[0] - p0) * P * 0.5f, z1 = (u[1] - p1) * P * 0.5f;
    const double w0 = static_cast<double>(P) * mid0, w1 = static_cast<double>(P) * mid1;
    const bool folding = foldDepth > 0.0f;
    if (folding && ! (sineLanesFit(w0, w1) && sineLanesFit(z0, z1)))
        return false;

    const double zu0 = static_cast<double>(K) * u[0], zu1 = static_cast<double>(K) * u[1];
    const double zp0 = static_cast<double>(K) * p0, zp1 = static_cast<double>(K) * p1;
    const bool smooth0 = std::abs(zu0 - zp0) < 0.04, smooth1 = std::abs(zu1 - zp1) < 0.04;
    float h0, h1;
    if (! smooth0 && ! smooth1)
    {
        const __m128d zu = _mm_set_pd(zu1, zu0);
        const __m128d fu = logCosh2(zu);
        const double fp0 = zp0 == carriedZ[0] ? carriedF1[0] : logCosh(zp0);
        const double fp1 = zp1 == carriedZ[1] ? carriedF1[1] : logCosh(zp1);
        const __m128d h = _mm_div_pd(_mm_sub_pd(fu, _mm_set_pd(fp1, fp0)), _mm_sub_pd(zu, _mm_set_pd(zp1, zp0)));
        carriedZ = { zu0, zu1 };
        _mm_storeu_pd(carriedF1.data(), fu);
        alignas(16) float hf[4];
        _mm_store_ps(hf, _mm_cvtpd_ps(h));
        h0 = hf[0];
        h1 = hf[1];
    }
    else
    {
        // One channel (or both) moves too little for the difference: its tanh at the midpoint.
        const auto one = [&](size_t c, bool smooth, double zu, double zp, float mid)
        {
            if (smooth)
                return fastTanh(K * mid);
            const double fu = logCosh(zu);
            const double fp = zp == carriedZ[c] ? carriedF1[c] : logCosh(zp);
            carriedZ[c] = zu;
            carriedF1[c] = fu;
            return static_cast<float>((fu - fp) / (zu - zp));
        };
        h0 = one(0, smooth0, zu0, zp0, mid0);
        h1 = one(1, smooth1, zu1, zp1, mid1);
    }

    float fold0 = 0.0f, fold1 = 0.0f;
    if (folding)
    {
        const __m128d zd = _mm_set_pd(static_cast<double>(z1), static_cast<double>(z0));
        alignas(16) double ratio[2], wave[2];
        _mm_store_pd(ratio, _mm_div_pd(sine2(zd), zd));
        _mm_store_pd(wave, sine2(_mm_set_pd(w1, w0)));
        const float sinc0 = std::abs(z0) < 0.001f ? 1.0f : static_cast<float>(ratio[0]);
        const float sinc1 = std::abs(z1) < 0.001f ? 1.0f : static_cast<float>(ratio[1]);
        fold0 = static_cast<float>(wave[0]) * sinc0 * foldDepth;
        fold1 = static_cast<float>(wave[1]) * sinc1 * foldDepth;
    }
    e[0] = h0 * Kc + fold0;
    e[1] = h1 * Kc + fold1;
    return true;
}
#endif

std::array<float, 2> Creative::tick(std::array<float, 2> in, float envelope) noexcept
{
    const int n = static_cast<int>(history[0].size());
    if (n == 0)
        return in;

    const double sr = sampleRate;
    in[0] = limitInput(in[0]);
    in[1] = limitInput(in[1]);

    // Ramps.
    const float m = morphRamp.getNextValue();
    const float life = lifeRamp.getNextValue();
    const float drive = driveRamp.getNextValue();
    const float fracture = fractureRamp.getNextValue();
    const float hold = holdRamp.getNextValue();
    if (m > 0.0f)
        settlePendingSlice();

    // Clock: synced slices start on every sixteenth note, free ones 2 rate + 2 times a second.
    const double clock = settings.sync ? beats * 4.0 : (2.0 * static_cast<double>(settings.rate) + 2.0) * seconds;
    const long long k = clockIndex(clock + 1e-8);
    if (triggerArmed || k != lastTrigger)
    {
        triggerArmed = false;
        lastTrigger = k;
        trigger(k);
    }

    const float a = clamp01(4.0f * envelope);

    // The drift glides to each new jitter value and, between triggers far enough apart, lands on it.
    float s, g;
    if (plainPath)
    {
        drift = glideStep(drift, jitter, driftGlide, driftKeep);
        lfoPhase += lfoStep;
        if (lfoPhase >= 1.0 || lfoPhase < 0.0)
            lfoPhase -= std::floor(lfoPhase);
        s = static_cast<float>(fastSin(twoPi * lfoPhase));
        g = toneCoefficient(toneCutoff(drift, s, a), sr);
    }
    else
    {
        if (aheadNext >= aheadFrames)
            fillAhead(a);
        const auto i = static_cast<size_t>(aheadNext++);
        s = lfoAheadSine[i];
        // The drift worked out ahead holds while nothing set the drift or its target from
        // outside since the last frame (the glide itself then measures its distance anew).
        if (driftAheadValid && (i == 0 || drift == driftAhead[i - 1]) && jitter == driftGlideAhead[i].target)
        {
            drift = driftAhead[i];
            driftGlide = driftGlideAhead[i];
        }
        else
        {
            driftAheadValid = toneCoefAheadValid = false;
            drift = glideStep(drift, jitter, driftGlide, driftKeep);
        }
        g = toneCoefAheadValid && a == toneAheadActivity ? toneCoefAhead[i] : toneCoefficient(toneCutoff(drift, s, a), sr);
    }
    lastActivity = a;

    // Moving tone: a lowpass whose cutoff follows the LFO, the drift and the activity, a tilt
    // around it, and a stereo wobble.
    const float tiltAmount = 0.65f + 0.55f * a + 0.2f * drift;
    const float wobble = (0.14f * s + 0.1f * drift) * life;
    std::array<float, 2> x;
    for (size_t c = 0; c < 2; ++c)
    {
        toneLow[c] += g * (in[c] - toneLow[c]);
        const float tilt = toneLow[c] + tiltAmount * (in[c] - toneLow[c]);
        x[c] = ((1.0f - life) * in[c] + life * tilt) * (c == 0 ? 1.0f + wobble : 1.0f - wobble);
    }

    power += (0.5f * (x[0] * x[0] + x[1] * x[1]) - power) * 0.001f;
    activeCount = power > 1e-7f ? std::min(activeCount + 1, static_cast<int>(sr)) : 0;

    // Hold: a new loop is captured only once the previous one has faded out completely, so
    // switching Hold Texture off and on quickly never rewrites a loop that is still heard.
    if (! settings.freeze)
    {
        heldReady = false;
    }
    else if (! heldReady && hold <= 0.0f)
    {
        const int minimum = static_cast<int>(0.04 * sr);
        if (filled > minimum && activeCount > minimum)
        {
            int count = std::min({ filled, activeCount, static_cast<int>(0.16 * sr), static_cast<int>(held[0].size()) - 2 });
            count = std::max(count, 2);
            const int first = (writePos - count + n) % n;
            const int before = std::min(count, n - first);
            for (size_t c = 0; c < 2; ++c)
            {
                std::memcpy(held[c].data(), history[c].data() + first, sizeof(float) * static_cast<size_t>(before));
                std::memcpy(held[c].data() + before, history[c].data(), sizeof(float) * static_cast<size_t>(count - before));
            }
            heldLength = count;
            heldPos = 0.0;
            heldReady = true;
            holdRamp.setTarget(1.0f);
        }
    }

    history[0][static_cast<size_t>(writePos)] = x[0];
    history[1][static_cast<size_t>(writePos)] = x[1];

    std::array<float, 2> y = x;
    if (hold > 0.0f)
    {
        const int hn = heldLength;
        const float keep = 1.0f - hold;
        if (hn >= 2)
        {
            const float w = heldWeight(heldPos, hn);
            for (size_t c = 0; c < 2; ++c)
                y[c] = x[c] * keep + heldMix(held[c].data(), hn, heldPos, w) * hold;
        }
        else
        {
            for (size_t c = 0; c < 2; ++c)
                y[c] = x[c] * keep;
        }
    }

    const auto frame = [&] { return SliceFrame { slicePos, fadeCount, fracture, settings.freeze || ! sliceValid, y }; };
    // What the drive sets, worked out again only when it moves.
    if (plainPath || ! (drive == shapedDrive))
    {
        shapedDrive = drive;
        driveShape.b = brightCoef + (darkCoef - brightCoef) * drive;
        driveShape.K = 26.0f * drive + 2.0f;
        driveShape.Kc = (1.0f - 0.45f * drive) / std::sqrt(driveShape.K);
        driveShape.P = 35.0f * drive + 4.0f;
        driveShape.T = 0.42f - 0.22f * drive;
        driveShape.foldDepth = 0.22f * drive;
    }
    const float b = driveShape.b;
    std::array<float, 2> out;

    if (m <= 0.0f)
    {
        // Nothing of the textured path is heard: the slice output is owed until something needs
        // it, and the DC blocker and output lowpass run on silence.
        if (eagerSlices)
        {
            sliceOut = driveLast = sliceSection(frame());
        }
        else
        {
            // Field by field: a copy of a whole frame built on the stack would be read back in
            // wider pieces than it was written in, which stalls the store forwarding.
            pendingSlice.pos = slicePos;
            pendingSlice.fade = fadeCount;
            pendingSlice.fracture = fracture;
            pendingSlice.passThrough = settings.freeze || ! sliceValid;
            pendingSlice.y = y;
            slicePending = true;
        }
        // Once both have decayed to exactly 0 they stay there: skip them.
        if (dcIn[0] != 0.0f || dcIn[1] != 0.0f || dcOut[0] != 0.0f || dcOut[1] != 0.0f || tiltLow[0] != 0.0f
            || tiltLow[1] != 0.0f)
        {
            for (size_t c = 0; c < 2; ++c)
            {
                const float o = -dcIn[c] + dcCoef * dcOut[c];
                dcIn[c] = 0.0f;
                dcOut[c] = o;
                tiltLow[c] += (o - tiltLow[c]) * b;
            }
        }
        out = y;
    }
    else
    {
        const auto u = sliceSection(frame());
        sliceOut = u;

        const float K = driveShape.K;
        const float Kc = driveShape.Kc;
        const float P = driveShape.P;
        const float T = driveShape.T;
        const float foldDepth = driveShape.foldDepth;

        // First-order antialiased tanh: the mean of tanh between the last input and this one, from
        // the difference of its antiderivative log cosh. Sine fold, averaged over the same step by
        // its sinc.
        std::array<float, 2> e;
#if defined(__SSE2__)
        if (! plainPath && drivePair(u, K, Kc, P, foldDepth, e))
        {
        }
        else
#endif
        {
            for (size_t c = 0; c < 2; ++c)
            {
                const float p = driveLast[c];
                const float d = u[c] - p;
                const float mid = 0.5f * (u[c] + p);
                const double zu = static_cast<double>(K) * u[c];
                const double zp = static_cast<double>(K) * p;
                float h;
                if (std::abs(zu - zp) < 0.04)
                {
                    h = fastTanh(K * mid);
                }
                else
                {
                    const double fu = logCosh(zu);
                    const double fp = zp == carriedZ[c] ? carriedF1[c] : logCosh(zp);
                    carriedZ[c] = zu;
                    carriedF1[c] = fu;
                    h = static_cast<float>((fu - fp) / (zu - zp));
                }

                float fold = 0.0f;
                if (foldDepth > 0.0f)
                {
                    const float z = d * P * 0.5f;
                    const float sinc = std::abs(z) < 0.001f ? 1.0f : static_cast<float>(fastSin(z) / z);
                    fold = static_cast<float>(fastSin(static_cast<double>(P) * mid)) * sinc * foldDepth;
                }
                e[c] = h * Kc + fold;
            }
        }

        for (size_t c = 0; c < 2; ++c)
        {
            driveLast[c] = u[c];
            const float o = e[c] - dcIn[c] + dcCoef * dcOut[c];
            dcIn[c] = e[c];
            dcOut[c] = o;
            tiltLow[c] += (o - tiltLow[c]) * b;
            const float wet = tiltLow[c] + (o - tiltLow[c]) * T;
            out[c] = wet * m + y[c] * (1.0f - m);
        }
    }

    if (fadeCount > 0)
        --fadeCount;
    slicePos += 1.0;
    if (slicePos >= sliceLength)
        slicePos -= sliceLength;
    heldPos += 1.0;
    if (heldPos >= heldLength)
        heldPos -= heldLength;
    writePos = writePos + 1 < n ? writePos + 1 : 0;
    filled = std::min(filled + 1, n - 2);
    seconds += secondStep;
    beats += beatStep;
    return out;
}

} // namespace prism
