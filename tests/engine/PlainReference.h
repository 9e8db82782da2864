#pragma once

// Pieces shared by the plain references of the optimised stages: the stages' settings ramp, the
// hash they draw from, small shaping functions, and a seeded generator for the test sweeps.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace plainref
{

constexpr double pi = 3.14159265358979323846;

inline std::uint32_t mixBits(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

inline double smoothstep(double x) { return x * x * (3.0 - 2.0 * x); }
inline double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// The stage's settings ramps: linear ramps whose value steps in single precision (the smoothing
// idiom every stage shares). A new target restarts the ramp from the current value; the last
// step lands on the target; a length of 0 jumps.
struct PlainRamp
{
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, length = 0;

    void jump(double v) { current = target = static_cast<float>(v); countdown = 0; }
    // Length floor(seconds x rate) steps; the ramp then stands at its target.
    void setLength(double seconds, double sr) { length = static_cast<int>(std::floor(seconds * sr)); jump(target); }
    bool running() const { return countdown > 0; }
    void setTarget(double value)
    {
        const auto v = static_cast<float>(value);
        if (v == target)
            return;
        if (length <= 0)
        {
            jump(v);
            return;
        }
        target = v;
        countdown = length;
        step = (target - current) / static_cast<float>(countdown);
    }
    double next()
    {
        if (countdown <= 0)
            return target;
        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }
};

// Seeded generator for the sweeps: uniform in [0, 1), ranges, picks and chances.
struct Draw
{
    std::uint32_t state;
    double unit() { state = mixBits(state + 0x9e3779b9u); return (state >> 8) / 16777216.0; }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
    int pick(int count) { return static_cast<int>(unit() * count); }
    bool chance(double p) { return unit() < p; }
};

// A sweep's seed from its case name (FNV-1a), so that every case draws its own settings.
inline std::uint32_t seedOf(const char* text)
{
    std::uint32_t h = 2166136261u;
    for (; *text != 0; ++text)
        h = (h ^ static_cast<unsigned char>(*text)) * 16777619u;
    return h;
}

} // namespace plainref
