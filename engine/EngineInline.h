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
    const __m128 limit = _mm_set1_ps(tanhForm::limit);
    v = _mm_max_ps(_mm_xor_ps(limit, _mm_set1_ps(-0.0f)), v);   // (lo > v) ? lo : v, NaN stays NaN
    v = _mm_min_ps(limit, v);                                    // (hi < v) ? hi : v
    const __m128 x2 = _mm_mul_ps(v, v);
    __m128 p = _mm_set1_ps(tanhForm::numerator[0]);
    for (int i = 1; i < 7; ++i)
        p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(tanhForm::numerator[i]));
    __m128 q = _mm_set1_ps(tanhForm::denominator[0]);
    for (int i = 1; i < 4; ++i)
        q = _mm_add_ps(_mm_mul_ps(q, x2), _mm_set1_ps(tanhForm::denominator[i]));
    _mm_storeu_ps(x, _mm_div_ps(_mm_mul_ps(v, p), q));
#else
    for (int i = 0; i < 4; ++i)
        x[i] = fastTanh(x[i]);
#endif
}

#if VEXLA_ENGINE_SSE2 && VEXLA_HAS_AVX2_LOOPS
// fastTanh4's arithmetic on eight values at once, lane for lane the same operations.
VEXLA_AVX2_FUNCTION inline void fastTanh8(float* x) noexcept
{
    __m256 v = _mm256_loadu_ps(x);
    const __m256 limit = _mm256_set1_ps(tanhForm::limit);
    v = _mm256_max_ps(_mm256_xor_ps(limit, _mm256_set1_ps(-0.0f)), v);
    v = _mm256_min_ps(limit, v);
    const __m256 x2 = _mm256_mul_ps(v, v);
    __m256 p = _mm256_set1_ps(tanhForm::numerator[0]);
    for (int i = 1; i < 7; ++i)
        p = _mm256_add_ps(_mm256_mul_ps(p, x2), _mm256_set1_ps(tanhForm::numerator[i]));
    __m256 q = _mm256_set1_ps(tanhForm::denominator[0]);
    for (int i = 1; i < 4; ++i)
        q = _mm256_add_ps(_mm256_mul_ps(q, x2), _mm256_set1_ps(tanhForm::denominator[i]));
    _mm256_storeu_ps(x, _mm256_div_ps(_mm256_mul_ps(v, p), q));
}
#endif

// fastTanh over count values (a multiple of four) in place: eight at a time where wide says the
// processor runs the AVX2 loops, four at a time otherwise. Every lane gets the same operations.
inline void fastTanhRun(float* x, int count, bool wide) noexcept
{
    int i = 0;
#if VEXLA_ENGINE_SSE2 && VEXLA_HAS_AVX2_LOOPS
    if (wide)
        for (; i + 8 <= count; i += 8)
            fastTanh8(x + i);
#else
    (void) wide;
#endif
    for (; i < count; i += 4)
        fastTanh4(x + i);
}

inline std::array<float, 2> widen(std::array<float, 2> x, float w) noexcept
{
    const float mid = (x[0] + x[1]) * 0.5f;
    const float side = (x[0] - x[1]) * 0.5f * w;
    return { mid + side, mid - side };
}
} // namespace prism::graph
