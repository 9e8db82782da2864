#include "engine/Imprint.h"
#include "engine/SampleStore.h"

#include <algorithm>
#include <cmath>

namespace prism
{

void analyzeMaterial(SampleAsset& asset)
{
    // Spectral analysis is not in this build yet: every response is a unit impulse (the response
    // of a flat spectral envelope), so an imprint leaves the sound unchanged.
    for (auto& response : asset.material)
    {
        response.fill(0.0f);
        response[0] = 1.0f;
    }
}

//==================================================================================================

void MaterialFilter::clearToImpulse() noexcept
{
    taps.fill(0.0f);
    targets.fill(0.0f);
    historyLeft.fill(0.0f);
    historyRight.fill(0.0f);
    writePos = 0;
    taps[0] = 1.0f;
    targets[0] = 1.0f;
}

void MaterialFilter::prepare(double sampleRate) noexcept
{
    smoothing = static_cast<float>(1.0 - std::exp(-1.0 / (0.015 * sampleRate)));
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
    if (asset == nullptr)
    {
        targets.fill(0.0f);
        targets[0] = 1.0f;
        return;
    }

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
            targets[static_cast<size_t>(i)] = 0.0f;
            continue;
        }
        const double t = i / ratio;
        const int k = static_cast<int>(t);
        const float rk = r(k);
        targets[static_cast<size_t>(i)] = static_cast<float>((rk + (t - k) * (r(k + 1) - rk)) / ratio);
    }
}

std::array<float, 2> MaterialFilter::tick(std::array<float, 2> in) noexcept
{
    historyLeft[static_cast<size_t>(writePos)] = in[0];
    historyRight[static_cast<size_t>(writePos)] = in[1];

    float outL = 0.0f, outR = 0.0f;
    for (int i = 0; i < tapCount; ++i)
    {
        float& tap = taps[static_cast<size_t>(i)];
        tap += (targets[static_cast<size_t>(i)] - tap) * smoothing;
        const size_t j = static_cast<size_t>((writePos - i + maxTaps) & (maxTaps - 1));
        outL += tap * historyLeft[j];
        outR += tap * historyRight[j];
    }

    writePos = (writePos + 1) & (maxTaps - 1);
    return { outL, outR };
}

} // namespace prism
