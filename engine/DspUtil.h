#pragma once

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
