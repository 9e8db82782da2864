#pragma once

// Small arithmetic shared by the engine's set-up and its per-sample graph. Internal to engine/.

#include "engine/DspUtil.h"

#include <algorithm>
#include <array>

// VEXLA_ENGINE_PLAIN builds the portable slot loop on x86 as well, to check it against the SSE2 one.
#include "engine/VectorIsa.h"

#if ! defined(VEXLA_ENGINE_PLAIN) && VEXLA_HAS_SSE2
 #define VEXLA_ENGINE_SSE2 1
#else
 #define VEXLA_ENGINE_SSE2 0
#endif

namespace prism::graph
{
constexpr float twoPi = 6.2831855f;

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

inline std::array<float, 2> widen(std::array<float, 2> x, float w) noexcept
{
    const float mid = (x[0] + x[1]) * 0.5f;
    const float side = (x[0] - x[1]) * 0.5f * w;
    return { mid + side, mid - side };
}
} // namespace prism::graph
