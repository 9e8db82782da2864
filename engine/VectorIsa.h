#pragma once

// The vector instruction sets the engine's loops may use. SSE2 belongs to every x86-64 build. The
// AVX2 loops are compiled function by function with a target attribute, so the build stays
// baseline x86-64, and run only where the processor reports AVX2 (GCC and Clang on x86). Elsewhere
// (ARM Macs among them) the portable loops run.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define VEXLA_HAS_SSE2 1
#else
 #define VEXLA_HAS_SSE2 0
#endif

#if VEXLA_HAS_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define VEXLA_HAS_AVX2_LOOPS 1
 #define VEXLA_AVX2_FUNCTION __attribute__((target("avx2")))
#else
 #define VEXLA_HAS_AVX2_LOOPS 0
#endif

namespace prism
{
// Whether this processor runs the AVX2 loops (false where they are not built). Asked in prepare.
inline bool cpuRunsAvx2Loops() noexcept
{
#if VEXLA_HAS_AVX2_LOOPS
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}
} // namespace prism
