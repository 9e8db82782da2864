// The colour echo and the space section inside the processor: the space tail ends within the
// tail length the processor reports, and changing every setting of both stages while they play
// allocates nothing.

#include "ProcessorKit.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace vexlatest;

TEST(EchoAndSpace, SpaceTailEndsWithinTheReportedTailLength)
{
    // Two channels at the test rate in 512-sample blocks.
    auto p = makeProcessor(2, testRate, 512);
    p->setParameterValue("spaceMode", 1.0f);
    const double tail = p->getTailLengthSeconds();
    // The reported tail must be exactly 50 s, which also fixes the render length below.
    ASSERT_EQ(tail, 50.0);

    // One impulse on frame 0 of both channels, followed by 50 s of silence.
    const int total = static_cast<int>(tail * testRate);
    std::vector<std::vector<float>> in(2, std::vector<float>(static_cast<size_t>(total), 0.0f));
    in[0][0] = in[1][0] = 1.0f;
    const auto out = render(*p, in, { 512 });

    ASSERT_TRUE(allFinite(out));
    // Frames 24000..48000 (0.5 to 1 s at 48 kHz) must carry the space's response, so the tail
    // check below is not passed by a silent output.
    EXPECT_GT(std::max(peak(out[0], 24000, 48000), peak(out[1], 24000, 48000)), 1e-3f);   // the space sounds

    // The last frame at or above -120 dBFS.
    size_t lastLoud = 0;
    for (size_t i = 0; i < static_cast<size_t>(total); ++i)
        if (std::max(std::fabs(out[0][i]), std::fabs(out[1][i])) >= 1e-6f)
            lastLoud = i;
    RecordProperty("lastFrameAboveMinus120dB", static_cast<int>(lastLoud));
    // Passes only if the final frame is quieter than -120 dBFS, meaning the tail has ended before
    // the reported length runs out.
    EXPECT_LT(lastLoud + 1, static_cast<size_t>(total)) << "still at " << lastLoud / testRate << " s";
}

TEST(EchoAndSpace, ChangingEverySettingWhilePlayingAllocatesNothing)
{
    constexpr int block = 480;   // 10 ms
    auto p = makeProcessor(2, testRate, block);
    p->setParameterValue("colorEcho", 1.0f);
    p->setParameterValue("spaceMode", 1.0f);
    p->setParameterValue("spaceFeedback", 0.82f);
    p->setParameterValue("spaceWash", 1.0f);
    p->setParameterValue("spaceEcho", 1.0f);

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const auto x = noise(block, 17, 0.5f);

    std::size_t allocations = 0;
    bool finite = true;
    // 1000 blocks of 480 samples each.
    for (int b = 0; b < 1000; ++b)   // 10 s
    {
        // Every tenth block (100 ms) moves every setting at once; for example, step 7 gives room
        // 1, pattern 3, time 1250, echo style 1 and material 2.
        if (b % 10 == 0)
        {
            const int step = b / 10;
            p->setParameterValue("spaceRoom", static_cast<float>(step % 6));
            p->setParameterValue("spacePattern", static_cast<float>((step / 2) % 6));
            p->setParameterValue("spaceTime", step % 3 == 0 ? 35.0f : (step % 3 == 1 ? 1250.0f : 420.0f));
            p->setParameterValue("echoStyle", static_cast<float>(step % 3));
            p->setParameterValue("material", static_cast<float>((step / 3) % 4));
        }
        // Every 100 blocks (one second) the space switches off and on again, so toggling the mode
        // is also checked for allocations.
        if (b % 100 == 0)
            p->setParameterValue("spaceMode", (b / 100) % 2 == 0 ? 1.0f : 0.0f);

        buffer.copyFrom(0, 0, x.data(), block);
        buffer.copyFrom(1, 0, x.data(), block);
        midi.clear();
        // Only processBlock falls inside the scope; the parameter writes above happen outside it
        // and are not counted.
        const AllocationScope scope;
        p->processBlock(buffer, midi);
        allocations += scope.count();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                finite = finite && std::isfinite(buffer.getSample(c, i));
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(finite);
}

} // namespace
