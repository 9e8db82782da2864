#pragma once

#include <cmath>

namespace prism
{

// One-pole glides (value += (target - value) x rate, once per step) that land exactly on their
// target.
//
// In float that form stalls: once (target - value) x rate rounds to nothing beside the value,
// the value stops about 1 / (2 rate) float steps short of the target (a few hundred to tens of
// thousands of steps for the rates used here) and never gets there. Here the glide keeps the
// distance still to go as its own state, value = target + distance, and shrinks that distance by
// keep = 1 - rate each step: the distance keeps its full precision all the way down, so the
// value follows the same exponential to the last float step and then sits exactly on the target
// (the distance becomes exactly 0 once adding it no longer changes the target, or once it falls
// below a floor).

// What a scalar glide remembers besides its value: the target its distance was measured from and
// the distance itself, in double so that the step keeps the exact rate of a float coefficient.
struct GlideMemory
{
    float target = 0.0f;
    double distance = 0.0;
};

// One step of the glide from `value` toward `target`; returns the new value. The memory is used
// as it stands only while it still describes `value` (the target is unchanged and target +
// distance is the value): a new target, or a value set from outside (prepare, reset, a restored
// state), measures the distance again from the value, so the memory needs no reset of its own.
// `keep` is 1 - rate; distances below `floor` count as 0.
inline float glideStep(float value, float target, GlideMemory& memory, double keep, double floor = 1.0e-30) noexcept
{
    double d = memory.distance;
    if (! (target == memory.target && value == static_cast<float>(static_cast<double>(target) + d)))
    {
        d = static_cast<double>(value) - static_cast<double>(target);
        memory.target = target;
    }

    d *= keep;
    float next = static_cast<float>(static_cast<double>(target) + d);
    if (next == target || std::abs(d) < floor)
    {
        d = 0.0;
        next = target;
    }
    memory.distance = d;
    return next;
}

} // namespace prism
