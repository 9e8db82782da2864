// The material imprint against plain references written from its formulas, in double precision:
// the analysis step by step (frames, bands, smoothing, clamp, cepstrum, fade, energy) on fixed
// synthetic samples, and the filter (target resampling, tap glide, convolution) over a seeded
// sweep of samples, positions, rates and host jumps.

#include "engine/Imprint.h"
#include "engine/SampleStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Complex = std::complex<double>;
using Response = std::array<double, 256>;

// Plain radix-2 transform, unscaled both ways (sign -1 forward, +1 inverse).
void transform(std::vector<Complex>& x, int sign)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k)
            {
                const Complex w = std::polar(1.0, sign * 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(len));
                const Complex a = x[i + k], b = w * x[i + k + len / 2];
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
}

double bandOf(double hz) { return 47.0 * std::log(hz / 40.0) / std::log(450.0); }

// The eight responses of a sample, each step as its description reads.
std::array<Response, 8> referenceAnalysis(const std::vector<float>& left, const std::vector<float>& right)
{
    constexpr int size = 2048;
    const auto N = static_cast<long long>(left.size());
    std::array<Response, 8> out {};
    for (int i = 0; i < 8; ++i)
    {
        const auto m = static_cast<long long>(std::llround(static_cast<double>(N - 1) * i / 7.0));
        std::array<double, 48> sum {};
        std::array<int, 48> count {};
        for (const int o : { -768, -256, 256, 768 })
            for (const auto* s : { &left, &right })
            {
                std::vector<Complex> x(size);
                for (int j = 0; j < size; ++j)
                {
                    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * j / size);
                    x[static_cast<size_t>(j)] = w * (*s)[static_cast<size_t>(std::clamp(m + o - 1024 + j, 0LL, N - 1))];
                }
                transform(x, -1);
                for (int k = 2; k * 48000.0 / size <= 18000.0; ++k)
                {
                    const int b = std::clamp(static_cast<int>(bandOf(k * 48000.0 / size)), 0, 47);
                    sum[static_cast<size_t>(b)] += std::norm(x[static_cast<size_t>(k)]);
                    ++count[static_cast<size_t>(b)];
                }
            }

        std::array<double, 48> v {};
        for (int b = 0; b < 48; ++b)
        {
            int from = b;
            for (int d = 0; count[static_cast<size_t>(from)] == 0 && d < 48; ++d)
            {
                if (b - d >= 0 && count[static_cast<size_t>(b - d)] > 0) { from = b - d; break; }
                if (b + d < 48 && count[static_cast<size_t>(b + d)] > 0) { from = b + d; break; }
            }
            v[static_cast<size_t>(b)] = 0.5 * std::log(sum[static_cast<size_t>(from)] / std::max(count[static_cast<size_t>(from)], 1) + 1e-10);
        }
        for (int pass = 0; pass < 3; ++pass)
        {
            const auto u = v;
            v[0] = (3.0 * u[0] + u[1]) / 4.0;
            for (size_t b = 1; b < 48; ++b)
                v[b] = (u[b - 1] + 2.0 * u[b] + u[std::min<size_t>(b + 1, 47)]) / 4.0;
        }
        double mean = 0.0;
        for (double x : v)
            mean += x / 48.0;
        for (double& x : v)
            x = std::clamp((x - mean) * 0.65, std::log(0.28), std::log(3.6));

        std::vector<Complex> L(size);
        for (int g = 0; g <= 1024; ++g)
        {
            const double p = std::clamp(bandOf(std::max(g * 48000.0 / size, 40.0)), 0.0, 47.0);
            const auto q = static_cast<size_t>(p);
            L[static_cast<size_t>(g)] = v[q] + (p - static_cast<double>(q)) * (v[std::min<size_t>(q, 46) + 1] - v[q]);
            if (g >= 1 && g <= 1023)
                L[static_cast<size_t>(size - g)] = L[static_cast<size_t>(g)];
        }
        transform(L, +1);
        for (auto& c : L)
            c /= size;
        for (size_t n = 1; n < 1024; ++n)
            L[n] *= 2.0;
        for (size_t n = 1025; n < size; ++n)
            L[n] = 0.0;
        transform(L, -1);
        for (auto& c : L)
            c = std::exp(c);
        transform(L, +1);
        for (auto& c : L)
            c /= size;

        Response t {};
        double energy = 0.0;
        for (int n = 0; n < 256; ++n)
        {
            t[static_cast<size_t>(n)] = L[static_cast<size_t>(n)].real() * (n < 192 ? 1.0 : 0.5 + 0.5 * std::cos(M_PI * (n - 192) / 63.0));
            energy += t[static_cast<size_t>(n)] * t[static_cast<size_t>(n)];
        }
        for (auto& x : t)
            x /= std::sqrt(std::max(energy, 1e-12));
        out[static_cast<size_t>(i)] = t;
    }
    return out;
}

// Fixed synthetic samples: a resonant pulse train that changes colour along its length, a saw
// gliding up, and a short one (the frames run over both ends).
std::unique_ptr<prism::SampleAsset> synthetic(int kind)
{
    auto a = std::make_unique<prism::SampleAsset>();
    const size_t n = kind == 2 ? 3000 : 48000;
    a->left.resize(n);
    a->right.resize(n);
    std::uint32_t x = 12345u + static_cast<std::uint32_t>(kind);
    double lowL = 0.0, lowR = 0.0, phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 1664525u + 1013904223u;
        const double white = static_cast<double>(x >> 8) / 8388608.0 - 1.0;
        const double along = static_cast<double>(i) / static_cast<double>(n);
        if (kind == 1)
        {
            phase += (110.0 + 660.0 * along) / 48000.0;
            phase -= std::floor(phase);
            a->left[i] = static_cast<float>(0.5 * (2.0 * phase - 1.0));
            a->right[i] = static_cast<float>(0.4 * (2.0 * phase - 1.0) + 0.05 * white);
        }
        else
        {
            const double k = 0.02 + 0.6 * along;
            lowL += k * (white - lowL);
            lowR += (0.6 - 0.55 * along) * (white - lowR);
            const double pulse = (i % 480) < 3 ? 0.8 : 0.0;
            a->left[i] = static_cast<float>(0.6 * lowL + pulse);
            a->right[i] = static_cast<float>(0.6 * lowR - 0.5 * pulse);
        }
    }
    prism::analyzeMaterial(*a);
    return a;
}

// The filter as its description reads: the targets resampled from the 48 kHz responses, every
// tap gliding by the one-pole coefficient, then the sum over the newest inputs.
// Taps and targets are floats, as the filter keeps them; each tap glides as its target plus a
// distance (in double) that shrinks by exp(-1 / (0.015 sr)) a sample, so it follows the
// exponential to its last float step and lands exactly on the target (the distance counts as 0
// below 1e-9).
struct ReferenceFilter
{
    std::vector<float> taps;
    std::vector<float> targets;
    std::vector<double> distances;
    std::vector<double> histL, histR;
    int pos = 0, tapCount = 256;
    double ratio = 1.0, keep = 1.0;

    void prepare(double sr)
    {
        keep = static_cast<float>(std::exp(-1.0 / (0.015 * sr)));   // the share of a glide kept per sample, a float as the filter keeps it
        ratio = sr / 48000.0;
        tapCount = std::clamp(static_cast<int>(std::ceil(256.0 * ratio)), 1, 1024);
        reset();
    }
    void reset()
    {
        taps.assign(1024, 0.0f);
        targets.assign(1024, 0.0f);
        distances.assign(1024, 0.0);
        histL.assign(1024, 0.0);
        histR.assign(1024, 0.0);
        pos = 0;
        taps[0] = targets[0] = 1.0f;
    }
    void setMaterial(const prism::SampleAsset* asset, float position)
    {
        const auto old = targets;
        std::fill(targets.begin(), targets.end(), 0.0f);
        // A tap whose target moves glides on from where it stands.
        const auto remeasure = [&]
        {
            for (size_t i = 0; i < targets.size(); ++i)
                if (targets[i] != old[i])
                    distances[i] = static_cast<double>(taps[i]) - targets[i];
        };
        if (asset == nullptr)
        {
            targets[0] = 1.0f;
            remeasure();
            return;
        }
        const double x = std::clamp(static_cast<double>(position), 0.0, 1.0) * 7.0;
        const auto b = static_cast<int>(x);
        const double f = x - b;
        const auto& A = asset->material[static_cast<size_t>(b)];
        const auto& B = asset->material[static_cast<size_t>(std::min(b, 6) + 1)];
        const auto r = [&](int k) { return k > 255 ? 0.0 : A[static_cast<size_t>(k)] + (static_cast<double>(B[static_cast<size_t>(k)]) - A[static_cast<size_t>(k)]) * f; };
        for (int i = 0; i < tapCount; ++i)
        {
            const double t = i / ratio;
            const auto k = static_cast<int>(t);
            targets[static_cast<size_t>(i)] = static_cast<float>((r(k) + (t - k) * (r(k + 1) - r(k))) / ratio);
        }
        remeasure();
    }
    std::array<double, 2> tick(std::array<float, 2> in)
    {
        histL[static_cast<size_t>(pos)] = in[0];
        histR[static_cast<size_t>(pos)] = in[1];
        std::array<double, 2> out {};
        for (int i = 0; i < tapCount; ++i)
        {
            auto& tap = taps[static_cast<size_t>(i)];
            auto& d = distances[static_cast<size_t>(i)];
            d *= keep;
            if (std::fabs(d) < 1e-9)
                d = 0.0;
            tap = static_cast<float>(targets[static_cast<size_t>(i)] + d);
            const auto h = static_cast<size_t>((pos - i + 1024) % 1024);
            out[0] += tap * histL[h];
            out[1] += tap * histR[h];
        }
        pos = (pos + 1) % 1024;
        return out;
    }
};

} // namespace

TEST(MaterialReference, AnalysisFollowsItsStepByStepReference)
{
    for (int kind = 0; kind < 3; ++kind)
    {
        SCOPED_TRACE("sample " + std::to_string(kind));
        const auto asset = synthetic(kind);
        const auto expected = referenceAnalysis(asset->left, asset->right);
        double worst = 0.0, spread = 0.0;
        for (size_t i = 0; i < 8; ++i)
            for (size_t n = 0; n < 256; ++n)
            {
                worst = std::max(worst, std::abs(asset->material[i][n] - expected[i][n]));
                spread = std::max(spread, std::abs(expected[i][n] - (n == 0 ? 1.0 : 0.0)));
            }
        EXPECT_LE(worst, 1e-5);
        EXPECT_GT(spread, 0.05);   // the sample really coloured the responses
    }
}

// Per case a rate; every block a new position now and then, a change of sample (two samples and
// none) and now and then a host jump (the engine's reset); white noise through both.
TEST(MaterialReference, FilterFollowsItsPlainReference)
{
    const std::unique_ptr<prism::SampleAsset> samples[] { synthetic(0), synthetic(1) };
    struct Case { double sr; std::uint32_t seed; };
    for (const Case c : { Case { 48000.0, 1 }, Case { 44100.0, 2 }, Case { 96000.0, 3 }, Case { 192000.0, 4 }, Case { 22050.0, 5 } })
    {
        SCOPED_TRACE("rate " + std::to_string(c.sr));
        std::mt19937 rng(c.seed);
        auto product = std::make_unique<prism::MaterialFilter>();
        auto reference = std::make_unique<ReferenceFilter>();
        product->prepare(c.sr);
        reference->prepare(c.sr);
        const prism::SampleAsset* asset = samples[0].get();
        float position = 0.3f;
        const auto total = static_cast<std::uint64_t>(std::min(2.0 * c.sr, 150000.0));
        double worst = 0.0;
        std::uint64_t worstAt = 0;
        for (std::uint64_t i = 0; i < total;)
        {
            const auto roll = rng() % 100;
            if (roll < 20)
                position = static_cast<float>(rng() % 1001) / 1000.0f;
            else if (roll < 25)
                asset = roll == 20 ? nullptr : samples[rng() % 2].get();
            else if (roll < 27)
            {
                product->reset();
                reference->reset();
            }
            product->setMaterial(asset, position);
            reference->setMaterial(asset, position);
            // Long quiet stretches between changes too: a glide must reach its end.
            const auto len = std::min<std::uint64_t>(total - i, roll >= 90 ? 20000 : 32 + rng() % 1000);
            for (std::uint64_t end = i + len; i < end; ++i)
            {
                const auto r1 = rng(), r2 = rng();
                const std::array<float, 2> in { static_cast<float>(r1 % 20001) / 20000.0f - 0.5f,
                                                static_cast<float>(r2 % 20001) / 20000.0f - 0.5f };
                const auto a = product->tick(in);
                const auto b = reference->tick(in);
                for (size_t ch = 0; ch < 2; ++ch)
                {
                    const double d = std::abs(a[ch] - b[ch]);
                    if (d > worst)
                    {
                        worst = d;
                        worstAt = i;
                    }
                }
            }
        }
        EXPECT_LE(worst, 1e-5) << "at frame " << worstAt;
    }
}
