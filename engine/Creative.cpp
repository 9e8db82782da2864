#include "engine/Creative.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

    reset();
    setSettings(settings);
    updateSteps();

    morphRamp.setCurrentAndTarget(settings.morph);
    lifeRamp.setCurrentAndTarget(settings.life);
    driveRamp.setCurrentAndTarget(settings.drive);
    fractureRamp.setCurrentAndTarget(settings.fracture);
    holdRamp.setCurrentAndTarget(0.0f);
}

void Creative::fillLfo() noexcept
{
    double phase = lfoPhase;
    for (int i = 0; i < lfoAhead; ++i)
    {
        phase += lfoStep;
        if (phase >= 1.0 || phase < 0.0)
            phase -= std::floor(phase);
        lfoAheadPhase[static_cast<size_t>(i)] = phase;
        lfoAheadSine[static_cast<size_t>(i)] = static_cast<float>(fastSin(twoPi * phase));
    }
    lfoPhase = phase;
    lfoNext = 0;
}

// Forgets the frames worked out ahead (their step changes): the phase goes back to the last
// frame used. A batch is filled only for the frame that uses its first slot at once, so a filled
// batch always has a used slot here.
void Creative::dropLfoAhead() noexcept
{
    if (lfoNext > 0 && lfoNext < lfoAhead)
        lfoPhase = lfoAheadPhase[static_cast<size_t>(lfoNext - 1)];
    lfoNext = lfoAhead;
}

void Creative::updateSteps() noexcept
{
    dropLfoAhead();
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
    lfoNext = lfoAhead;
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
        dropLfoAhead();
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
        const float E = smoothstep(clamp01(std::min(t, 1.0f - t) * static_cast<float>(len * edgeScale)));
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
                const float q = std::clamp(static_cast<float>(1.0 / (edgeScale * len)), 0.006f, 0.22f);
                const float G = 0.035f + 0.965f * smoothstep(clamp01(t / q)) * (1.0f - smoothstep(clamp01((t - 0.42f) / q)));
                for (size_t c = 0; c < 2; ++c)
                    v[c] = G * frame.y[c];
                break;
            }
            default:
            {
                const float fr = frame.fracture;
                if (fr != cachedFracture)
                {
                    cachedFracture = fr;
                    cachedQ = std::exp2(12.0f - 8.0f * fr);
                }
                const int D = static_cast<int>(24.0f * fr * fr) + 1;
                const double p0 = std::floor(pos / D) * D;
                const double p1 = std::max(p0 - D, 0.0);
                const float X = smoothstep(clamp01(static_cast<float>((pos - p0) / std::max(0.24 * D, 1.0))));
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

    // The drift glides to each new jitter value and, between triggers far enough apart, lands on it.
    drift = glideStep(drift, jitter, driftGlide, 1.0 - static_cast<double>(0.00015f));

    if (lfoNext >= lfoAhead)
        fillLfo();
    const float s = lfoAheadSine[static_cast<size_t>(lfoNext++)];

    const float a = clamp01(4.0f * envelope);

    // Moving tone: a lowpass whose cutoff follows the LFO, the drift and the activity, a tilt
    // around it, and a stereo wobble.
    const float fc = std::clamp((drift + s) * 800.0f + 6500.0f * a + 1200.0f, 200.0f, 12000.0f);
    const float g = static_cast<float>(1.0 - fastExpNegative(-twoPi * fc / sr));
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

    const SliceFrame frame { slicePos, fadeCount, fracture, settings.freeze || ! sliceValid, y };
    const float b = brightCoef + (darkCoef - brightCoef) * drive;
    std::array<float, 2> out;

    if (m <= 0.0f)
    {
        // Nothing of the textured path is heard: the slice output is owed until something needs
        // it, and the DC blocker and output lowpass run on silence.
        if (eagerSlices)
        {
            sliceOut = driveLast = sliceSection(frame);
        }
        else
        {
            pendingSlice = frame;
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
        const auto u = sliceSection(frame);
        sliceOut = u;

        const float K = 26.0f * drive + 2.0f;
        const float Kc = (1.0f - 0.45f * drive) / std::sqrt(K);
        const float P = 35.0f * drive + 4.0f;
        const float T = 0.42f - 0.22f * drive;
        const float foldDepth = 0.22f * drive;

        for (size_t c = 0; c < 2; ++c)
        {
            // First-order antialiased tanh: the mean of tanh between the last input and this
            // one, from the difference of its antiderivative log cosh.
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

            // Sine fold, averaged over the same step by its sinc.
            float fold = 0.0f;
            if (foldDepth > 0.0f)
            {
                const float z = d * P * 0.5f;
                const float sinc = std::abs(z) < 0.001f ? 1.0f : static_cast<float>(fastSin(z) / z);
                fold = static_cast<float>(fastSin(static_cast<double>(P) * mid)) * sinc * foldDepth;
            }
            const float e = h * Kc + fold;
            driveLast[c] = u[c];

            const float o = e - dcIn[c] + dcCoef * dcOut[c];
            dcIn[c] = e;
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
