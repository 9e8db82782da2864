#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace prism
{

// The integer hash shared by the texture stage (slice choices) and the grain clouds (their random
// generators), so both draw from the same well-mixed sequence (lowbias32).
constexpr std::uint32_t lowbias32(std::uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// tanh as a rational function (the form Eigen uses for floats): within 4e-7 of the true value,
// NaN stays NaN, and about four times faster than the library call. The engine graph and the space
// section use it.
inline float fastTanh(float x) noexcept
{
    constexpr float limit = 7.90531110763549805f;   // beyond it the result rounds to +-1
    x = std::min(std::max(x, -limit), limit);
    const float x2 = x * x;
    float p = -2.76076847742355e-16f;
    p = p * x2 + 2.00018790482477e-13f;
    p = p * x2 - 8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;
    float q = 1.19825839466702e-06f;
    q = q * x2 + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    q = q * x2 + 4.89352518554385e-03f;
    return x * p / q;
}

// A fractional read position on a ring of n samples (n > 0): the sample at or before it, and how
// far past that sample it lies. Positions outside the ring wrap around it, either way.
struct RingPosition
{
    int index;
    float fraction;
};

inline RingPosition wrapRingPosition(double position, int n) noexcept
{
    double x = std::fmod(position, static_cast<double>(n));
    if (x < 0.0)
        x += n;
    int i = static_cast<int>(x);
    if (i >= n)
        i = n - 1;
    return { i, static_cast<float>(x - i) };
}

} // namespace prism
