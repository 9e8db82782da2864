// The COLOR dial follows a replaying colour lane through the surface's poll: the lane's value as
// the audio side publishes it, not the parameter's.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/VexlaSurface.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

namespace
{

using namespace vexlatest;

class GesturePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

using GestureReplayPoll = SurfaceFixture;

TEST_F(GestureReplayPoll, ColourDialShowsTheReplayedValue)
{
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    GesturePlayHead head;
    head.info.setBpm(120.0);
    head.info.setIsPlaying(true);
    processor->setPlayHead(&head);
    setRaw("colour", 0.3f);
    setRaw("gesturePlay", 1.0f);

    // A rising ramp over 4 beats on the colour lane.
    prism::Gestures::Clip ramp;
    for (size_t i = 0; i < ramp.points.size(); ++i)
        ramp.points[i] = static_cast<float>(i) / 255.0f;
    ramp.beats = 4.0;
    ramp.has = true;
    processor->gestures.incoming[0].write(ramp);

    auto* dial = findById<juce::Slider>(*surface, "vexla");
    ASSERT_NE(dial, nullptr);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (double beat : { 1.0, 2.0, 3.5 })
    {
        head.info.setPpqPosition(beat);
        buffer.clear();
        processor->processBlock(buffer, midi);
        surface->timerCallback();

        const auto status = processor->gestures.status(0);
        ASSERT_TRUE(status.playing);
        EXPECT_FLOAT_EQ(status.value, processor->engine.colourTarget);
        EXPECT_NE(status.value, 0.3f);
        ASSERT_TRUE(dial->getProperties().contains("gestureValue"));
        EXPECT_NEAR(static_cast<double>(dial->getProperties()["gestureValue"]), status.value, 1e-6);
        EXPECT_NEAR(dial->getValue(), 0.3, 1e-6);
    }

    // Playback off: the dial shows its own value again.
    setRaw("gesturePlay", 0.0f);
    processor->processBlock(buffer, midi);
    surface->timerCallback();
    EXPECT_FALSE(dial->getProperties().contains("gestureValue"));
    EXPECT_FLOAT_EQ(processor->engine.colourTarget, 0.3f);
    processor->setPlayHead(nullptr);
}

} // namespace
