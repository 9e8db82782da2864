#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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
// Its constants, shared with the engine's four- and eight-wide forms, which apply them in the same
// order: the clamp, then the numerator's and the denominator's polynomials in x^2 (highest power
// first), then x p / q.
namespace tanhForm
{
constexpr float limit = 7.90531110763549805f;   // beyond it the result rounds to +-1
constexpr float numerator[7] { -2.76076847742355e-16f, 2.00018790482477e-13f, -8.60467152213735e-11f,
                               5.12229709037114e-08f, 1.48572235717979e-05f, 6.37261928875436e-04f,
                               4.89352455891786e-03f };
constexpr float denominator[4] { 1.19825839466702e-06f, 1.18534705686654e-04f, 2.26843463243900e-03f,
                                 4.89352518554385e-03f };
} // namespace tanhForm

inline float fastTanh(float x) noexcept
{
    x = std::min(std::max(x, -tanhForm::limit), tanhForm::limit);
    const float x2 = x * x;
    float p = tanhForm::numerator[0];
    for (int i = 1; i < 7; ++i)
        p = p * x2 + tanhForm::numerator[i];
    float q = tanhForm::denominator[0];
    for (int i = 1; i < 4; ++i)
        q = q * x2 + tanhForm::denominator[i];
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

// exp(x) for x <= 0, within 1e-8 relative. Arguments below -80 are taken as -80 (the result is
// then below 2e-35, far under anything audible); NaN gives that value too.
inline double fastExpNegative(double x) noexcept
{
    x = x > -80.0 ? x : -80.0;
    x = x < 0.0 ? x : 0.0;
    constexpr double log2e = 1.4426950408889634;
    constexpr double ln2Hi = 0.693147180369123816490;   // ln 2 in two parts: n ln2Hi is exact
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    const int n = static_cast<int>(x * log2e - 0.5);    // round to nearest for x <= 0
    const double r = (x - n * ln2Hi) - n * ln2Lo;       // |r| <= ln2 / 2
    double p = 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const std::uint64_t bits = static_cast<std::uint64_t>(n + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// sin(x) within 1e-7 relative for |x| up to about 1e9 (the argument is reduced by multiples of
// pi in double precision). Outside +-1e12 the argument is held there, so nothing is undefined.
inline double fastSin(double x) noexcept
{
    x = x > -1.0e12 ? x : -1.0e12;
    x = x < 1.0e12 ? x : 1.0e12;
    constexpr double invPi = 0.31830988618379067154;
    constexpr double piHi = 3.141592653589793116;
    constexpr double piLo = 1.2246467991473532e-16;
    const double q = x * invPi;
    const auto k = static_cast<long long>(q >= 0.0 ? q + 0.5 : q - 0.5);
    const double kd = static_cast<double>(k);
    const double r = (x - kd * piHi) - kd * piLo;       // |r| <= pi / 2
    const double r2 = r * r;
    double p = -1.0 / 39916800.0;
    p = p * r2 + 1.0 / 362880.0;
    p = p * r2 - 1.0 / 5040.0;
    p = p * r2 + 1.0 / 120.0;
    p = p * r2 - 1.0 / 6.0;
    const double s = r + r * r2 * p;
    return (k & 1) != 0 ? -s : s;
}

} // namespace prism
