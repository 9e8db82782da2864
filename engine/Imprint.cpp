#include "engine/Imprint.h"
#include "engine/RealFft.h"
#include "engine/SampleStore.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

// VEXLA_ENGINE_PLAIN builds the portable form on x86 as well.
#include "engine/VectorIsa.h"

#if ! defined(VEXLA_ENGINE_PLAIN) && VEXLA_HAS_SSE2
 #define VEXLA_IMPRINT_SSE2 1
#endif

namespace prism
{

namespace
{
constexpr int fftOrder = 11;
constexpr int fftSize = 1 << fftOrder;        // 2048
constexpr int bandCount = 48;
constexpr int responseLength = 256;

// Band of a frequency on the 48-band log scale from 40 Hz to 18 kHz (ratio 450).
double bandPosition(double hz) noexcept
{
    return 47.0 * std::log(hz / 40.0) / std::log(450.0);
}
} // namespace

void analyzeMaterial(SampleAsset& asset)
{
    const int N = static_cast<int>(std::min(asset.left.size(), asset.right.size()));
    if (N <= 0)
    {
        for (auto& response : asset.material)
        {
            response.fill(0.0f);
            response[0] = 1.0f;
        }
        return;
    }

    const JuceFft fft(fftOrder);
    std::vector<float> frame(2 * fftSize);
    std::vector<std::complex<float>> a(fftSize), b(fftSize);

    std::array<float, fftSize> window {};
    for (int j = 0; j < fftSize; ++j)
        window[static_cast<size_t>(j)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * j / fftSize));

    // Which band each analysed bin (2..768, up to 18 kHz) falls in.
    constexpr int firstBin = 2;
    int lastBin = firstBin;
    while ((lastBin + 1) * 48000.0 / fftSize <= 18000.0)
        ++lastBin;
    std::vector<int> binBand(static_cast<size_t>(lastBin + 1), 0);
    for (int k = firstBin; k <= lastBin; ++k)
        binBand[static_cast<size_t>(k)] = std::clamp(static_cast<int>(bandPosition(k * 48000.0 / fftSize)), 0, bandCount - 1);

    const float* channels[2] { asset.left.data(), asset.right.data() };
    const int offsets[4] { -768, -256, 256, 768 };

    for (int position = 0; position < 8; ++position)
    {
        const long long centre = std::llround(static_cast<double>(N - 1) * position / 7.0);

        std::array<double, bandCount> sum {};
        std::array<int, bandCount> count {};
        for (const int o : offsets)
        {
            for (const float* s : channels)
            {
                const long long start = centre + o - fftSize / 2;
                for (int j = 0; j < fftSize; ++j)
                {
                    const long long at = std::clamp(start + j, 0LL, static_cast<long long>(N - 1));
                    frame[static_cast<size_t>(j)] = window[static_cast<size_t>(j)] * s[at];
                }
                std::fill(frame.begin() + fftSize, frame.end(), 0.0f);
                fft->performRealOnlyForwardTransform(frame.data(), true);

                for (int k = firstBin; k <= lastBin; ++k)
                {
                    const double re = frame[static_cast<size_t>(2 * k)];
                    const double im = frame[static_cast<size_t>(2 * k + 1)];
                    const int band = binBand[static_cast<size_t>(k)];
                    sum[static_cast<size_t>(band)] += re * re + im * im;
                    ++count[static_cast<size_t>(band)];
                }
            }
        }

        // Bands narrower than a bin borrow the nearest band that has bins (the lower one on a tie).
        std::array<double, bandCount> v {};
        for (int band = 0; band < bandCount; ++band)
        {
            int source = band;
            if (count[static_cast<size_t>(band)] == 0)
            {
                for (int d = 1; d < bandCount; ++d)
                {
                    if (band - d >= 0 && count[static_cast<size_t>(band - d)] > 0) { source = band - d; break; }
                    if (band + d < bandCount && count[static_cast<size_t>(band + d)] > 0) { source = band + d; break; }
                }
            }
            const double mean = sum[static_cast<size_t>(source)] / std::max(count[static_cast<size_t>(source)], 1);
            v[static_cast<size_t>(band)] = 0.5 * std::log(mean + 1e-10);
        }

        for (int pass = 0; pass < 3; ++pass)
        {
            const auto u = v;
            v[0] = (3.0 * u[0] + u[1]) / 4.0;
            for (int band = 1; band < bandCount; ++band)
                v[static_cast<size_t>(band)] = (u[static_cast<size_t>(band - 1)] + 2.0 * u[static_cast<size_t>(band)]
                                                + u[static_cast<size_t>(std::min(band + 1, bandCount - 1))]) / 4.0;
        }

        double mean = 0.0;
        for (const double x : v)
            mean += x;
        mean /= bandCount;
        const double lo = std::log(0.28), hi = std::log(3.6);
        for (double& x : v)
            x = std::clamp((x - mean) * 0.65, lo, hi);

        // Log-magnitude spectrum, interpolated between bands, mirrored for a real cepstrum.
        for (int g = 0; g <= fftSize / 2; ++g)
        {
            const double hz = g * 48000.0 / fftSize;
            const double p = std::clamp(bandPosition(std::max(hz, 40.0)), 0.0, 47.0);
            const int q = static_cast<int>(p);
            const double value = v[static_cast<size_t>(q)]
                                 + (p - q) * (v[static_cast<size_t>(std::min(q, bandCount - 2) + 1)] - v[static_cast<size_t>(q)]);
            a[static_cast<size_t>(g)] = { static_cast<float>(value), 0.0f };
            if (g >= 1 && g < fftSize / 2)
                a[static_cast<size_t>(fftSize - g)] = a[static_cast<size_t>(g)];
        }

        // Real cepstrum folded to minimum phase, back to the spectrum, exponentiated, and back to
        // time. JUCE's inverse transform already divides by the size.
        fft->perform(a.data(), b.data(), true);
        for (int n = 1; n < fftSize / 2; ++n)
            b[static_cast<size_t>(n)] *= 2.0f;
        for (int n = fftSize / 2 + 1; n < fftSize; ++n)
            b[static_cast<size_t>(n)] = 0.0f;
        fft->perform(b.data(), a.data(), false);
        for (auto& c : a)
        {
            const double magnitude = std::exp(static_cast<double>(c.real()));
            c = { static_cast<float>(magnitude * std::cos(static_cast<double>(c.imag()))),
                  static_cast<float>(magnitude * std::sin(static_cast<double>(c.imag()))) };
        }
        fft->perform(a.data(), b.data(), true);

        std::array<double, responseLength> t {};
        double energy = 0.0;
        for (int n = 0; n < responseLength; ++n)
        {
            const double fade = n < 192 ? 1.0 : 0.5 + 0.5 * std::cos(juce::MathConstants<double>::pi * (n - 192) / 63.0);
            t[static_cast<size_t>(n)] = static_cast<double>(b[static_cast<size_t>(n)].real()) * fade;
            energy += t[static_cast<size_t>(n)] * t[static_cast<size_t>(n)];
        }
        const double scale = 1.0 / std::sqrt(std::max(energy, 1e-12));
        auto& response = asset.material[static_cast<size_t>(position)];
        for (int n = 0; n < responseLength; ++n)
            response[static_cast<size_t>(n)] = static_cast<float>(t[static_cast<size_t>(n)] * scale);
    }
}

//==================================================================================================

void MaterialFilter::clearToImpulse() noexcept
{
    taps.fill(0.0f);
    targets.fill(0.0f);
    distances.fill(0.0f);
    historyLeft.fill(0.0f);
    historyRight.fill(0.0f);
    writePos = 0;
    taps[0] = 1.0f;
    targets[0] = 1.0f;
    gliding = false;
    impulseTargets = true;
}

void MaterialFilter::prepare(double sampleRate) noexcept
{
    smoothing = static_cast<float>(1.0 - std::exp(-1.0 / (0.015 * sampleRate)));
    keep = static_cast<float>(std::exp(-1.0 / (0.015 * sampleRate)));
    rateRatio = sampleRate / 48000.0;
    tapCount = std::clamp(static_cast<int>(std::ceil(256.0 * rateRatio)), 1, maxTaps);
    clearToImpulse();
}

void MaterialFilter::reset() noexcept
{
    clearToImpulse();
}

void MaterialFilter::setMaterial(const SampleAsset* asset, float position) noexcept
{
    bool changed = false;
    const auto setTarget = [this, &changed](int i, float value) noexcept
    {
        float& t = targets[static_cast<size_t>(i)];
        if (t != value)
        {
            // The glide goes on from where the tap is now.
            distances[static_cast<size_t>(i)] = taps[static_cast<size_t>(i)] - value;
            changed = true;
        }
        t = value;
    };

    if (asset == nullptr)
    {
        // Without a sample the targets are the unit impulse; once they are, a walk over every
        // tap would find each target already equal to its value and change nothing.
        if (impulseTargets)
            return;
        for (int i = 0; i < maxTaps; ++i)
            setTarget(i, i == 0 ? 1.0f : 0.0f);
        gliding = gliding || changed;
        impulseTargets = true;
        return;
    }
    impulseTargets = false;

    const float p = position > 0.0f ? (position < 1.0f ? position : 1.0f) : 0.0f;
    const float x = p * 7.0f;
    const int b = std::min(static_cast<int>(x), 7);
    const float f = x - static_cast<float>(b);
    const auto& A = asset->material[static_cast<size_t>(b)];
    const auto& B = asset->material[static_cast<size_t>(std::min(b, 6) + 1)];
    const auto r = [&A, &B, f](int k) noexcept
    {
        if (k > 255)
            return 0.0f;
        return A[static_cast<size_t>(k)] + (B[static_cast<size_t>(k)] - A[static_cast<size_t>(k)]) * f;
    };

    const double ratio = rateRatio;
    for (int i = 0; i < maxTaps; ++i)
    {
        if (i >= tapCount)
        {
            setTarget(i, 0.0f);
            continue;
        }
        const double t = i / ratio;
        const int k = static_cast<int>(t);
        const float rk = r(k);
        setTarget(i, static_cast<float>((rk + (t - k) * (r(k + 1) - rk)) / ratio));
    }
    gliding = gliding || changed;
}

// out = sum over taps i of taps[i] x input(now - i). Taps past tapCount are always 0 (their
// targets are 0 and they start at 0), so the loop may run over a multiple of 8. The glide is
// fused into the loop and skipped once every distance is 0: another glide step would then leave
// every tap exactly on its target, so skipping it changes no output bit. Both forms of the glide
// do the same float operations on each tap, so they give the same taps bit for bit.
std::array<float, 2> MaterialFilter::tick(std::array<float, 2> in) noexcept
{
    writePos = (writePos - 1) & (maxTaps - 1);
    historyLeft[static_cast<size_t>(writePos)] = in[0];
    historyLeft[static_cast<size_t>(writePos + maxTaps)] = in[0];
    historyRight[static_cast<size_t>(writePos)] = in[1];
    historyRight[static_cast<size_t>(writePos + maxTaps)] = in[1];

    const int count = std::min((tapCount + 7) & ~7, maxTaps);
    float* tp = taps.data();
    float* dp = distances.data();
    const float* tg = targets.data();
    const float* hl = historyLeft.data() + writePos;
    const float* hr = historyRight.data() + writePos;

#if VEXLA_IMPRINT_SSE2
    __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps(), r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps();
    if (gliding)
    {
        const __m128 k = _mm_set1_ps(keep);
        const __m128 settled = _mm_set1_ps(settledDistance);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        // One glide step of four taps: the shrunk distance, 0 where it is below the settled
        // distance; the tap is the target plus what is left.
        // All lanes of `landed` stay set while every tap so far has landed.
        __m128 landed = _mm_castsi128_ps(_mm_set1_epi32(-1));
        const auto step = [k, settled, magnitude, &landed](__m128 target, __m128& distance) noexcept
        {
            const __m128 d = _mm_mul_ps(distance, k);
            const __m128 here = _mm_cmplt_ps(_mm_and_ps(d, magnitude), settled);
            landed = _mm_and_ps(landed, here);
            distance = _mm_andnot_ps(here, d);
            return _mm_add_ps(target, distance);
        };
        for (int i = 0; i < count; i += 8)
        {
            __m128 d0 = _mm_loadu_ps(dp + i), d1 = _mm_loadu_ps(dp + i + 4);
            const __m128 n0 = step(_mm_loadu_ps(tg + i), d0);
            const __m128 n1 = step(_mm_loadu_ps(tg + i + 4), d1);
            _mm_storeu_ps(dp + i, d0);
            _mm_storeu_ps(dp + i + 4, d1);
            _mm_storeu_ps(tp + i, n0);
            _mm_storeu_ps(tp + i + 4, n1);
            l0 = _mm_add_ps(l0, _mm_mul_ps(n0, _mm_loadu_ps(hl + i)));
            l1 = _mm_add_ps(l1, _mm_mul_ps(n1, _mm_loadu_ps(hl + i + 4)));
            r0 = _mm_add_ps(r0, _mm_mul_ps(n0, _mm_loadu_ps(hr + i)));
            r1 = _mm_add_ps(r1, _mm_mul_ps(n1, _mm_loadu_ps(hr + i + 4)));
        }
        gliding = _mm_movemask_ps(landed) != 0xf;
    }
    else
    {
        for (int i = 0; i < count; i += 8)
        {
            const __m128 a0 = _mm_loadu_ps(tp + i), a1 = _mm_loadu_ps(tp + i + 4);
            l0 = _mm_add_ps(l0, _mm_mul_ps(a0, _mm_loadu_ps(hl + i)));
            l1 = _mm_add_ps(l1, _mm_mul_ps(a1, _mm_loadu_ps(hl + i + 4)));
            r0 = _mm_add_ps(r0, _mm_mul_ps(a0, _mm_loadu_ps(hr + i)));
            r1 = _mm_add_ps(r1, _mm_mul_ps(a1, _mm_loadu_ps(hr + i + 4)));
        }
    }
    alignas(16) float sl[4], sr[4];
    _mm_store_ps(sl, _mm_add_ps(l0, l1));
    _mm_store_ps(sr, _mm_add_ps(r0, r1));
    return { (sl[0] + sl[2]) + (sl[1] + sl[3]), (sr[0] + sr[2]) + (sr[1] + sr[3]) };
#else
    // The sums run in eight lanes and are combined in the order of the vector form, so that both
    // forms give the same output bit for bit.
    float l[8] {}, r[8] {};
    bool moving = false;
    for (int i = 0; i < count; i += 8)
    {
        for (int j = 0; j < 8; ++j)
        {
            const int k = i + j;
            float tap = tp[k];
            if (gliding)
            {
                float d = dp[k] * keep;
                if (std::abs(d) < settledDistance)
                    d = 0.0f;
                dp[k] = d;
                tp[k] = tap = tg[k] + d;
                moving = moving || d != 0.0f;
            }
            l[j] += tap * hl[k];
            r[j] += tap * hr[k];
        }
    }
    gliding = gliding && moving;
    float sl[4], sr[4];
    for (int j = 0; j < 4; ++j)
    {
        sl[j] = l[j] + l[j + 4];
        sr[j] = r[j] + r[j + 4];
    }
    return { (sl[0] + sl[2]) + (sl[1] + sl[3]), (sr[0] + sr[2]) + (sr[1] + sr[3]) };
#endif
}

} // namespace prism
