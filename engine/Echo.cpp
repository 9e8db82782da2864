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

namespace
{
    using Frame = std::array<float, 2>;

    constexpr std::array<double, 4> tapDelays { 0.22, 0.44, 0.66, 0.88 };      // seconds
    constexpr std::array<float, 4> patinaDry { 0.1f, 0.5f, 0.9f, 1.3f };
    constexpr std::array<double, 4> shatterRates { 9.0, 22.0, 35.0, 48.0 };     // cycles per second
    constexpr std::array<double, 4> shatterJitter { 0.008, 0.017, 0.026, 0.035 }; // seconds
    constexpr std::array<float, 4> shatterDivisor { 1.0f, 0.81f, 0.62f, 0.43f };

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

    inline Frame mix(const Frame& a, const Frame& b, float t) noexcept
    {
        return { a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]) };
    }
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
        // Fractional read `delay` frames back; every delay used here is below the buffer size.
        // Positions stay in double: at high rates the Ascend heads read about 177,000 frames
        // back, where a float would resolve only 1/64 of a frame.
        const Frame* buf = buffer.data();
        auto read = [buf, n, w](double delay) noexcept
        {
            // Delays are never negative, so truncation is the floor.
            const auto whole = static_cast<std::int64_t>(delay);
            const auto fraction = static_cast<float>(delay - static_cast<double>(whole));
            auto d = static_cast<size_t>(whole);
            if (d >= n)
                d = n - 1;
            const size_t j = w >= d ? w - d : w + n - d;
            const size_t k = j > 0 ? j - 1 : n - 1;
            return mix(buf[j], buf[k], fraction);
        };

        // Seconds since the last clear, from the 64-bit counter in double: a float clock would
        // blur the Shatter windows within minutes.
        const double seconds = static_cast<double>(sampleCounter) / sampleRate;
        Frame sum { 0.0f, 0.0f };
        for (size_t i = 0; i < 4; ++i)
        {
            const float r = tapRatios[i].getNextValue();
            const float k = patinaCoefs[i].getNextValue();
            const double D = tapDelays[i] * sampleRate;
            const Frame base = read(D);

            Frame ascend { 0.0f, 0.0f };
            if (wA > 0.0f)
            {
                double& ph = ascendPhases[i];
                const Frame head1 = read(D + ascendWindow * ph);
                const Frame head2 = read(D + ascendWindow * (ph < 0.5 ? ph + 0.5 : ph - 0.5));
                const float h = smoothstep(1.0f - std::abs(2.0f * static_cast<float>(ph) - 1.0f));
                const Frame shifted = mix(head2, head1, h);
                const float q = std::min(1.0f, 24.0f * std::abs(r - 1.0f));
                ascend = mix(base, shifted, q);
                ph = advance(ph, (1.0 - static_cast<double>(r)) / ascendWindow);
            }

            auto& state = patinaStates[i];
            state[0] += k * (base[0] - state[0]);
            state[1] += k * (base[1] - state[1]);
            const Frame patina = mix(state, base, patinaDry[i]);

            Frame shatter = base;
            if (i > 0 && wS > 0.0f)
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
                const Frame jittered = read(D + shatterJitter[i] * sampleRate * fr);
                const float g = std::max(0.0f, 1.0f - std::abs(2.0f * static_cast<float>(fr) - 1.0f) / shatterDivisor[i]);
                const float e = smoothstep(g);
                shatter = { e * jittered[0] * (odd ? 0.4f : 1.45f), e * jittered[1] * (odd ? 1.45f : 0.4f) };
            }

            const float gi = tapGains[i];
            for (size_t c = 0; c < 2; ++c)
            {
                float v = wP * patina[c];
                if (wA > 0.0f)
                    v += wA * ascend[c];
                if (wS > 0.0f)
                    v += wS * shatter[c];
                sum[c] += gi * v;
            }
        }
        out = { a * sum[0], a * sum[1] };
    }

    writePosition = w + 1 < n ? w + 1 : 0;
    ++sampleCounter;
    return out;
}

} // namespace prism
