/*
 * Checks the ramp's step count against its length in seconds at several rates, that its last step
 * lands exactly on the target, that a target one float step from the current one leaves a running
 * ramp alone, that a zero length jumps, and that retargeting midway restarts from the current
 * value.
 */
#include "engine/Ramp.h"

#include <gtest/gtest.h>

namespace
{

struct RampLengthCase
{
    double seconds;
    double rate;
    int steps;
};

class RampLength : public ::testing::TestWithParam<RampLengthCase> {};

TEST_P(RampLength, RunsExactlyItsLengthAndLandsOnTarget)
{
    const auto c = GetParam();
    prism::Ramp r;
    r.setLength(c.seconds, c.rate);
    r.setCurrentAndTarget(0.0f);
    r.setTarget(1.0f);

    int steps = 0;
    float last = 0.0f;
    while (r.isSmoothing())
    {
        last = r.getNextValue();
        ++steps;
        // Bounds the loop so that a ramp which never stops smoothing fails one step past its
        // expected count instead of hanging.
        ASSERT_LE(steps, c.steps + 1);
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(last, 1.0f);
    EXPECT_EQ(r.getNextValue(), 1.0f);
}

// The lengths are whole steps with the fraction dropped: 0.035 s at 44.1 kHz is 1543.5 samples and
// runs 1543 steps, while 0.035 s at 48 kHz is 1680.
INSTANTIATE_TEST_SUITE_P(Lengths, RampLength,
                         ::testing::Values(RampLengthCase { 0.018, 48000.0, 863 },
                                           RampLengthCase { 0.035, 48000.0, 1680 },
                                           RampLengthCase { 0.035, 44100.0, 1543 },
                                           RampLengthCase { 0.020, 96000.0, 1920 }));

TEST(Ramp, NearlyEqualTargetLeavesRunningRampAlone)
{
    prism::Ramp r;
    r.setLengthInSamples(100);
    r.setCurrentAndTarget(0.0f);
    r.setTarget(1.0f);
    for (int i = 0; i < 10; ++i)
        r.getNextValue();
    const float before = r.getCurrentValue();

    // nextafter gives the float just above 1, so the new target differs by one unit in the last
    // place; the ramp must keep its 90 remaining steps, its target and its value.
    r.setTarget(std::nextafter(1.0f, 2.0f));

    EXPECT_EQ(r.getRemainingSteps(), 90);
    EXPECT_EQ(r.getTargetValue(), 1.0f);
    EXPECT_EQ(r.getCurrentValue(), before);
}

TEST(Ramp, ZeroLengthJumps)
{
    prism::Ramp r;
    r.setLengthInSamples(0);
    r.setCurrentAndTarget(0.25f);
    r.setTarget(0.75f);
    EXPECT_FALSE(r.isSmoothing());
    EXPECT_EQ(r.getCurrentValue(), 0.75f);
    EXPECT_EQ(r.getNextValue(), 0.75f);
}

TEST(Ramp, RetargetMidwayStartsFromCurrentValue)
{
    prism::Ramp r;
    r.setLengthInSamples(4);
    r.setCurrentAndTarget(0.0f);
    r.setTarget(4.0f);
    EXPECT_FLOAT_EQ(r.getNextValue(), 1.0f);
    EXPECT_FLOAT_EQ(r.getNextValue(), 2.0f);
    // After two of four steps toward 4 the value is 2; the new ramp to 0 takes a full 4 steps from
    // there, so each step is -0.5 and the next value is 1.5.
    r.setTarget(0.0f);
    EXPECT_EQ(r.getRemainingSteps(), 4);
    EXPECT_FLOAT_EQ(r.getNextValue(), 1.5f);
}

} // namespace
