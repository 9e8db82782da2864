#pragma once

#include <cmath>

namespace prism
{

// Linear ramp used by every stage to smooth its settings.
//
// A new target approximately equal to the current target changes nothing and leaves a running
// ramp alone; with a length of 0 the value jumps to the target; otherwise the ramp runs from the
// current value to the target in exactly `length` steps, the last one landing on the target.
// This is the behaviour of juce::SmoothedValue (linear) in JUCE 8, kept here so that JUCE 7
// builds behave the same.
class Ramp
{
public:
    // Length in samples: floor(seconds x rate).
    void setLength(double seconds, double sampleRate) noexcept
    {
        const double n = std::floor(seconds * sampleRate);
        length = n > 0.0 ? static_cast<int>(n) : 0;
        snap();
    }

    void setLengthInSamples(int samples) noexcept
    {
        length = samples > 0 ? samples : 0;
        snap();
    }

    // Value and target become v, no steps left.
    void setCurrentAndTarget(float v) noexcept
    {
        current = target = v;
        countdown = 0;
        step = 0.0f;
    }

    void snap() noexcept { setCurrentAndTarget(target); }

    void setTarget(float newTarget) noexcept
    {
        if (approximatelyEqual(newTarget, target))
            return;

        if (length <= 0)
        {
            setCurrentAndTarget(newTarget);
            return;
        }

        target = newTarget;
        countdown = length;
        step = (target - current) / static_cast<float>(countdown);
    }

    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        if (countdown > 0)
            current += step;
        else
            current = target;
        return current;
    }

    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept { return target; }
    int getRemainingSteps() const noexcept { return countdown; }
    int getLength() const noexcept { return length; }
    bool isSmoothing() const noexcept { return countdown > 0; }

    // JUCE 8's approximatelyEqual for floats: equal, or within an absolute tolerance of the
    // smallest normal float, or within a relative tolerance of one float epsilon.
    static bool approximatelyEqual(float a, float b) noexcept
    {
        if (! (std::isfinite(a) && std::isfinite(b)))
            return a == b;

        const float diff = std::abs(a - b);
        return diff <= 1.17549435e-38f
            || diff <= 1.1920929e-07f * std::fmax(std::abs(a), std::abs(b));
    }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, length = 0;
};

} // namespace prism
