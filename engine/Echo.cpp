#include "engine/Echo.h"

#include <algorithm>
#include <cmath>
#include <limits>

// VEXLA_ENGINE_PLAIN builds the portable form on x86 as well.
#include "engine/VectorIsa.h"

#if ! defined(VEXLA_ENGINE_PLAIN) && VEXLA_HAS_SSE2
 #define VEXLA_ECHO_SSE2 1
#else
 #define VEXLA_ECHO_SSE2 0
#endif

namespace prism
{

namespace
{
    constexpr std::array<double, 4> tapDelays { 0.22, 0.44, 0.66, 0.88 };      // seconds
    constexpr std::array<float, 4> patinaDry { 0.1f, 0.5f, 0.9f, 1.3f };
    constexpr std::array<double, 4> shatterRates { 9.0, 22.0, 35.0, 48.0 };     // cycles per second
    constexpr std::array<double, 4> shatterJitter { 0.008, 0.017, 0.026, 0.035 }; // seconds
    constexpr std::array<float, 4> shatterDivisor { 1.0f, 0.81f, 0.62f, 0.43f };
}

void ColorEcho::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    ascendWindow = 0.045 * sampleRate;
    buffer.assign(static_cast<size_t>(std::floor(1.5 * sampleRate)) + 4, std::array<float, 2> {});

    for (size_t i = 0; i < 4; ++i)
    {
        auto& t = taps[i];
        t.delay = tapDelays[i] * sampleRate;
        // Never negative, so truncation is the floor; always well inside the buffer.
        const auto whole = static_cast<std::int64_t>(t.delay);
        t.fraction = static_cast<float>(t.delay - static_cast<double>(whole));
        t.whole = std::min(static_cast<size_t>(whole), buffer.size() - 1);
        t.jitter = shatterJitter[i] * sampleRate;
    }
    stepRatios.fill(std::numeric_limits<float>::quiet_NaN());   // worked out again on first use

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

    const int index = std::clamp(material, 0, 3);
    if (index != patinaMaterial || ! (sampleRate == patinaRate))
    {
        patinaMaterial = index;
        patinaRate = sampleRate;
        const float m = materialFactors[static_cast<size_t>(index)];
        for (size_t i = 0; i < 4; ++i)
            patinaTargets[i] = static_cast<float>(1.0 - std::exp(-6.283185307179586 * patinaCutoffs[i] * m / sampleRate));
    }
    for (size_t i = 0; i < 4; ++i)
        patinaCoefs[i].setTarget(patinaTargets[i]);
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

namespace
{
    using Frame = std::array<float, 2>;

    // x - floor(x), kept inside [0, 1): a tiny negative x would otherwise round up to exactly 1.
    inline double frac(double x) noexcept
    {
        const double f = x - std::floor(x);
        return f < 1.0 ? f : 0.0;
    }

    // A phase moved by a step: the same as frac(phase + step), without the library floor in the
    // usual case of a step that keeps it inside [0, 1).
    inline double advance(double phase, double step) noexcept
    {
        const double x = phase + step;
        return x >= 0.0 && x < 1.0 ? x : frac(x);
    }

    inline float smoothstep(float t) noexcept { return t * t * (3.0f - 2.0f * t); }

    // A stereo frame as one value for arithmetic: both sides in the low half of an SSE register
    // where there is one, so that each step is one instruction for the pair. Either form does the
    // same float operations on each side, so both give the same results.
#if VEXLA_ECHO_SSE2
    struct Pair
    {
        __m128 v;
    };

    inline Pair load(const Frame& f) noexcept
    {
        return { _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f.data()))) };
    }

    inline void store(Frame& f, Pair p) noexcept
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(f.data()), _mm_castps_si128(p.v));
    }

    inline Pair splat(float x) noexcept { return { _mm_set1_ps(x) }; }
    inline Pair sides(float left, float right) noexcept { return { _mm_setr_ps(left, right, 0.0f, 0.0f) }; }
    inline Pair operator+(Pair a, Pair b) noexcept { return { _mm_add_ps(a.v, b.v) }; }
    inline Pair operator-(Pair a, Pair b) noexcept { return { _mm_sub_ps(a.v, b.v) }; }
    inline Pair operator*(Pair a, Pair b) noexcept { return { _mm_mul_ps(a.v, b.v) }; }
#else
    struct Pair
    {
        float l, r;
    };

    inline Pair load(const Frame& f) noexcept { return { f[0], f[1] }; }
    inline void store(Frame& f, Pair p) noexcept { f = { p.l, p.r }; }
    inline Pair splat(float x) noexcept { return { x, x }; }
    inline Pair sides(float left, float right) noexcept { return { left, right }; }
    inline Pair operator+(Pair a, Pair b) noexcept { return { a.l + b.l, a.r + b.r }; }
    inline Pair operator-(Pair a, Pair b) noexcept { return { a.l - b.l, a.r - b.r }; }
    inline Pair operator*(Pair a, Pair b) noexcept { return { a.l * b.l, a.r * b.r }; }
#endif

    // a + t (b - a): at t = 0 the first, at t = 1 the second.
    inline Pair mix(Pair a, Pair b, Pair t) noexcept { return a + t * (b - a); }
}

bool ColorEcho::idle() const noexcept
{
    if (buffer.empty() || amount.isSmoothing() || ! (amount.getTargetValue() <= 0.0f))
        return false;
    for (const auto* ramps : { patinaCoefs.data(), tapRatios.data() })
        for (size_t i = 0; i < 4; ++i)
            if (ramps[i].isSmoothing())
                return false;
    for (const auto& w : styleWeights)
        if (w.isSmoothing())
            return false;
    return true;
}

void ColorEcho::record(std::array<float, 2> in) noexcept
{
    if (! (std::isfinite(in[0]) && std::isfinite(in[1])))
        in = { 0.0f, 0.0f };
    const size_t w = static_cast<size_t>(writePosition);
    buffer[w] = in;
    for (auto& state : patinaStates)
        state = { 0.0f, 0.0f };
    writePosition = w + 1 < buffer.size() ? w + 1 : 0;
    ++sampleCounter;
}

std::array<float, 2> ColorEcho::tick(std::array<float, 2> in) noexcept
{
    if (buffer.empty())
        return { 0.0f, 0.0f };

    const float a = amount.getNextValue();
    const float wA = styleWeights[0].getNextValue();
    const float wP = styleWeights[1].getNextValue();
    const float wS = styleWeights[2].getNextValue();

    // The stage sits after the texture and slicer stages, so it guards itself: a frame that is
    // not finite is recorded as silence, or it would stay in the buffer and the Patina filters.
    if (! (std::isfinite(in[0]) && std::isfinite(in[1])))
        in = { 0.0f, 0.0f };

    const size_t n = buffer.size();
    const size_t w = static_cast<size_t>(writePosition);
    buffer[w] = in;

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
        // The frame `d` whole frames back, moved `fraction` of the way to the frame before it
        // (d < n).
        const Frame* buf = buffer.data();
        auto readAt = [buf, n, w](size_t d, float fraction) noexcept
        {
            const size_t j = w >= d ? w - d : w + n - d;
            const size_t k = j > 0 ? j - 1 : n - 1;
            return mix(load(buf[j]), load(buf[k]), splat(fraction));
        };

        // Fractional read `delay` frames back; every delay used here is below the buffer size.
        // Positions stay in double: at high rates the Ascend heads read about 177,000 frames
        // back, where a float would resolve only 1/64 of a frame.
        auto read = [readAt, n](double delay) noexcept
        {
            // Delays are never negative, so truncation is the floor.
            const auto whole = static_cast<std::int64_t>(delay);
            const auto fraction = static_cast<float>(delay - static_cast<double>(whole));
            auto d = static_cast<size_t>(whole);
            if (d >= n)
                d = n - 1;
            return readAt(d, fraction);
        };

        const bool ascending = wA > 0.0f;
        const bool shattering = wS > 0.0f;
        const Pair weightA = splat(wA), weightP = splat(wP), weightS = splat(wS);

        // Seconds since the last clear, from the 64-bit counter in double: a float clock would
        // blur the Shatter windows within minutes.
        const double seconds = shattering ? static_cast<double>(sampleCounter) / sampleRate : 0.0;

        Pair sum = splat(0.0f);
        for (size_t i = 0; i < 4; ++i)
        {
            const float r = tapRatios[i].getNextValue();
            const float k = patinaCoefs[i].getNextValue();
            const TapGeometry& tap = taps[i];
            const Pair base = readAt(tap.whole, tap.fraction);

            Pair state = load(patinaStates[i]);
            state = state + splat(k) * (base - state);
            store(patinaStates[i], state);
            Pair v = weightP * mix(state, base, splat(patinaDry[i]));

            if (ascending)
            {
                double& ph = ascendPhases[i];
                const Pair head1 = read(tap.delay + ascendWindow * ph);
                const Pair head2 = read(tap.delay + ascendWindow * (ph < 0.5 ? ph + 0.5 : ph - 0.5));
                const float h = smoothstep(1.0f - std::abs(2.0f * static_cast<float>(ph) - 1.0f));
                const Pair shifted = mix(head2, head1, splat(h));
                const float q = std::min(1.0f, 24.0f * std::abs(r - 1.0f));
                v = v + weightA * mix(base, shifted, splat(q));

                if (! (r == stepRatios[i]))
                {
                    stepRatios[i] = r;
                    ascendSteps[i] = (1.0 - static_cast<double>(r)) / ascendWindow;
                }
                ph = advance(ph, ascendSteps[i]);
            }

            if (shattering)
            {
                Pair shatter = base;
                if (i > 0)
                {
                    const double x = shatterRates[i] * seconds;
                    double fr = 0.0;
                    bool odd = false;
                    if (x < 4.0e15)   // the whole cycles fit an integer, where truncation is the floor
                    {
                        const auto whole = static_cast<std::int64_t>(x);
                        fr = x - static_cast<double>(whole);
                        odd = (whole & 1) != 0;
                    }
                    else
                    {
                        const double xf = std::floor(x);
                        fr = x - xf;
                        odd = xf - 2.0 * std::floor(0.5 * xf) != 0.0;
                    }
                    if (! (fr >= 0.0 && fr < 1.0))
                        fr = 0.0;
                    const Pair jittered = read(tap.delay + tap.jitter * fr);
                    const float g = std::max(0.0f, 1.0f - std::abs(2.0f * static_cast<float>(fr) - 1.0f) / shatterDivisor[i]);
                    shatter = splat(smoothstep(g)) * jittered * (odd ? sides(0.4f, 1.45f) : sides(1.45f, 0.4f));
                }
                v = v + weightS * shatter;
            }

            sum = sum + splat(tapGains[i]) * v;
        }
        store(out, splat(a) * sum);
    }

    writePosition = w + 1 < n ? w + 1 : 0;
    ++sampleCounter;
    return out;
}

} // namespace prism
