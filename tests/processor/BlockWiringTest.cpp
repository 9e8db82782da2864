// What the block routine hands the stages directly, outside the settings record: each parameter
// set to a value of its own, one block run, and the value read back where the stage keeps it. A
// swapped or dropped argument in the block routine shows up here. Then the sample rate: the
// latency, the transport and the gesture clock at rates other than the engine's default 48 kHz.

#include "ProcessorKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vexlatest;

namespace
{
using Probe = std::function<double(ZindoVexlaProcessor&)>;

struct WiringCase
{
    const char* label;
    const char* id;      // the parameter set (nullptr: the row sets something else, see `prepare`)
    float value;         // in the parameter's own units
    Probe read;          // what the stage received
    double expected;
    std::function<void(ZindoVexlaProcessor&)> prepare = {};
};

// Every row also sets "performance" to 1 and gives the other two macro depths values of their own,
// so that a depth reaching the wrong target shows.
const WiringCase wiringCases[] {
    { "AmbienceDuck", "spaceDuck", 0.37f, [](auto& p) { return p.engine.ambience.duck.getTargetValue(); }, 0.37 },
    { "AmbienceTone", "spaceTone", 0.61f, [](auto& p) { return p.engine.ambience.tone.getTargetValue(); }, 0.61 },
    { "AmbienceSend", "spaceSend", 0.23f, [](auto& p) { return p.engine.ambience.send.getTargetValue(); }, 0.23 },
    { "AmbienceStart", "spaceStart", 0.42f, [](auto& p) { return p.engine.ambience.start; }, 0.42 },
    { "AmbienceLevelNeedsASample", "spaceBed", 0.8f, [](auto& p) { return p.engine.ambience.level.getTargetValue(); },
      0.0 },
    { "MacroScan", "performanceScan", 0.31f, [](auto& p) { return p.engine.macroScan; }, 0.31 },
    { "MacroGlass", "performanceGlass", -0.57f, [](auto& p) { return p.engine.macroGlass; }, -0.57 },
    { "MacroBed", "performanceBed", 0.83f, [](auto& p) { return p.engine.macroBed; }, 0.83 },
    { "ChopEdge", "chopEdge", 7.3f, [](auto& p) { return p.engine.chop.settings.edge; }, 7.3 },
    { "ChopSwing", "chopSwing", 0.27f, [](auto& p) { return p.engine.chop.settings.swing; }, 0.27 },
    { "ChopGhost", "chopGhost", 0.44f, [](auto& p) { return p.engine.chop.settings.ghost; }, 0.44 },
    { "ChopSubLock", "chopSub", 1.0f, [](auto& p) { return p.engine.chop.settings.subLock ? 1.0 : 0.0; }, 1.0 },
    { "ChopEnabled", "chopEnabled", 1.0f, [](auto& p) { return p.engine.chop.settings.enabled ? 1.0 : 0.0; }, 1.0 },
    { "ChopDetails", nullptr, 0.0f, [](auto& p) { return p.engine.chop.settings.details[5]; }, 0x1234,
      [](auto& p) { p.cutDetails[5].store(0x1234); } },
    { "ChopAuditionStep", nullptr, 0.0f, [](auto& p) { return p.engine.chop.settings.auditionStep; }, 9,
      [](auto& p) { p.auditionStep.store(9); } },
    { "GestureBars1", "gestureBars", 0.0f, [](auto& p) { return p.gestures.recordBeats; }, 4.0 },
    { "GestureBars2", "gestureBars", 1.0f, [](auto& p) { return p.gestures.recordBeats; }, 8.0 },
    { "GestureBars4", "gestureBars", 2.0f, [](auto& p) { return p.gestures.recordBeats; }, 16.0 },
    { "GestureBars8", "gestureBars", 3.0f, [](auto& p) { return p.gestures.recordBeats; }, 32.0 },
    { "GesturePlayOff", "gesturePlay", 0.0f, [](auto& p) { return p.gestures.playEnabled ? 1.0 : 0.0; }, 0.0 },
    { "GesturePlayOn", "gesturePlay", 1.0f, [](auto& p) { return p.gestures.playEnabled ? 1.0 : 0.0; }, 1.0 },
    { "ColourLaneToTarget", "colour", 0.13f, [](auto& p) { return p.engine.colourTarget; }, 0.13 },
    { "PositionLaneToOverride", "grainPosition", 0.36f, [](auto& p) { return p.engine.grains.positionOverride; },
      0.36 },
    { "MaterialModeMix", "layerMode", 1.0f, [](auto& p) { return p.engine.materialMix.getTargetValue(); }, 1.0 },
    { "LayerModeMix", "layerMode", 0.0f, [](auto& p) { return p.engine.materialMix.getTargetValue(); }, 0.0 },
    { "MonitorModeClampedHigh", nullptr, 0.0f, [](auto& p) { return p.engine.monitor.gains[4].getTargetValue(); }, 1.0,
      [](auto& p) { p.monitorMode.store(9); } },
    { "MonitorModeClampedLow", nullptr, 0.0f, [](auto& p) { return p.engine.monitor.gains[0].getTargetValue(); }, 1.0,
      [](auto& p) { p.monitorMode.store(-3); } },
    { "MonitorModeReference", nullptr, 0.0f, [](auto& p) { return p.engine.monitor.gains[1].getTargetValue(); }, 1.0,
      [](auto& p) { p.monitorMode.store(1); } },
};

class BlockWiring : public ::testing::TestWithParam<WiringCase>
{
};
} // namespace

TEST_P(BlockWiring, TheStageReceivesTheParameter)
{
    const auto& row = GetParam();
    auto p = makeProcessor();
    // The macro at full scale with three different depths; a row overrides its own.
    p->setParameterValue("performance", 1.0f);
    p->setParameterValue("performanceScan", -0.11f);
    p->setParameterValue("performanceGlass", 0.19f);
    p->setParameterValue("performanceBed", -0.29f);
    if (row.id != nullptr)
        p->setParameterValue(row.id, row.value);
    if (row.prepare)
        row.prepare(*p);

    // 0.2 s: long enough for the 8 ms macro smoothing to settle.
    const auto out = render(*p, { noise(9600, 3), noise(9600, 4) }, { 480 });
    EXPECT_TRUE(allFinite(out));
    EXPECT_NEAR(row.read(*p), row.expected, 1e-3) << row.label;
}

INSTANTIATE_TEST_SUITE_P(Table, BlockWiring, ::testing::ValuesIn(wiringCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- rates other than 48 kHz ------------------------------------------------------------------------

class AtRate : public ::testing::TestWithParam<double>
{
};

// The latency is 2048 samples at every rate: bypassed, the impulse lands exactly there; processed,
// nothing leaves earlier and the dry path lands on it.
TEST_P(AtRate, ImpulseComesOutAfter2048Samples)
{
    const double rate = GetParam();
    constexpr int at = 300;
    const float gain = std::pow(10.0f, -3.0f / 20.0f);
    std::vector<std::vector<float>> in(2, std::vector<float>(8192, 0.0f));
    for (auto& c : in)
        c[at] = 1.0f;

    auto bypassed = makeProcessor(2, rate, 256);
    bypassed->setParameterValue("bypass", 1.0f);
    bypassed->prepareToPlay(rate, 256);
    EXPECT_DOUBLE_EQ(bypassed->engine.sampleRate, rate);
    EXPECT_EQ(bypassed->getLatencySamples(), 2048);
    for (const auto& c : render(*bypassed, in, { 256 }))
    {
        EXPECT_NEAR(c[at + 2048], gain, 1e-4f);
        EXPECT_LT(peak(c, 0, at + 2048), 1e-6f);
        EXPECT_LT(peak(c, at + 2049), 1e-6f);
    }

    auto live = makeProcessor(2, rate, 256);
    live->setParameterValue("spectral", 0.0f);
    live->prepareToPlay(rate, 256);
    for (const auto& c : render(*live, in, { 256 }))
    {
        EXPECT_LT(peak(c, 0, at + 2048), 1e-6f);
        EXPECT_GT(std::abs(c[at + 2048]), 0.1f);
    }
}

// The host's tempo and beat position reach the stages moved back by the latency at the actual rate,
// and the gesture and slicer clocks advance per sample at that rate.
TEST_P(AtRate, TransportAndClocksFollowTheRate)
{
    const double rate = GetParam();
    auto p = makeProcessor(2, rate, 512);
    p->setParameterValue("chopEnabled", 1.0f);
    FakePlayHead head;
    head.set(120.0, 9.0, true);
    p->setPlayHead(&head);

    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    p->processBlock(empty, midi);

    const double moved = 9.0 - 2048.0 * 120.0 / (60.0 * rate);
    EXPECT_NEAR(p->engine.creative.beats, moved, 1e-9);
    EXPECT_NEAR(p->gestures.clock, moved, 1e-9);
    EXPECT_NEAR(p->gestures.beatsPerSample, 120.0 / 60.0 / rate, 1e-15);
    EXPECT_NEAR(p->engine.chop.rate, 120.0 * 4.0 / 60.0 / rate, 1e-15);
    EXPECT_NEAR(p->engine.chop.position, std::fmod(9.0, 4.0) * 4.0 - 2048.0 * 120.0 * 4.0 / 60.0 / rate, 1e-9);

    // Without a play head the processor's own 140 BPM clock runs at the rate too.
    p->setPlayHead(nullptr);
    p->processBlock(empty, midi);
    EXPECT_NEAR(p->gestures.beatsPerSample, 140.0 / 60.0 / rate, 1e-15);
    EXPECT_NEAR(p->engine.chop.rate, 140.0 * 4.0 / 60.0 / rate, 1e-15);
    p->setPlayHead(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rates, AtRate, ::testing::Values(44100.0, 96000.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });
