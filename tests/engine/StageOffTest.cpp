// Every stage of the engine in its "off" or "empty" state must give exactly the frame the
// per-sample graph expects from it, and must not allocate while it runs.

#include "engine/Ambience.h"
#include "engine/Chop.h"
#include "engine/Creative.h"
#include "engine/Echo.h"
#include "engine/Gestures.h"
#include "engine/Granular.h"
#include "engine/Imprint.h"
#include "engine/Monitor.h"
#include "engine/SampleStore.h"
#include "engine/Space.h"

#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{

using Frame = std::array<float, 2>;
// Shared by every case here, so all stages see the same input at the same rate.
constexpr double rate = 48000.0;
// The longest ramp involved is the ambience bed's 35 ms, 1680 frames at this rate, well inside the
// 9600 frames.
constexpr int frames = 9600;   // 200 ms: longer than every ramp involved

struct Input
{
    std::vector<Frame> audio;
    std::vector<float> envelope;
};

const Input& input()
{
    // Built once on first use and then reused by every case. The fixed seed 7 makes the noise the
    // same on every run, so a failing case can be reproduced.
    static const Input in = []
    {
        Input s;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> d(-0.9f, 0.9f);
        for (int i = 0; i < frames; ++i)
        {
            s.audio.push_back({ d(rng), d(rng) });
            // Stays between 0.1 and 0.9, so it is never zero and it changes slowly enough to act
            // as a control value.
            s.envelope.push_back(0.5f + 0.4f * std::sin(0.001f * static_cast<float>(i)));
        }
        return s;
    }();
    return in;
}

float maxDifference(const Frame& a, const Frame& b)
{
    // The larger per-channel absolute difference; the tests expect exactly 0, so a stage must be
    // bit-exact, not merely close.
    return std::max(std::abs(a[0] - b[0]), std::abs(a[1] - b[1]));
}

// The engine prepares the monitor and the ambience bed in place; the same steps here.
void prepareMonitor(prism::Monitor& m, double sr)
{
    // Same values as the PreparedStages test checks: one-pole coefficients for 0.55 s and 0.23 s
    // time constants, computed in double.
    m.powerCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.55 * sr)));
    m.matchCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.23 * sr)));
    // Assumes five gains, one per bus; only the full-mix gain starts at 1, so FullMix is selected
    // with no fade pending.
    for (size_t k = 0; k < 5; ++k)
    {
        m.gains[k].setLength(0.016, sr);
        m.gains[k].setCurrentAndTarget(k == 0 ? 1.0f : 0.0f);
    }
    m.referencePower = m.fullPower = 0.0f;
    m.match = m.matchTarget = 1.0f;
    // Matches what the engine's prepare is checked to leave: both powers zero and both match
    // values at unity.
    m.counter = 0;
}

void prepareAmbience(prism::Ambience& a, double sr)
{
    a.sampleRate = sr;
    // The level, duck, tone and send ramps share the 35 ms length, which the PreparedStages test
    // also checks.
    for (prism::Ramp* r : { &a.level, &a.duck, &a.tone, &a.send })
        r->setLength(0.035, sr);
    a.restartFade.setLength(0.012, sr);
    a.restartFade.setCurrentAndTarget(0.0f);
    // Rounded, not truncated, unlike the ramp lengths above, to match the engine's hold length.
    a.holdLength = static_cast<int>(std::lround(0.028 * sr));
    a.releaseAsset();
    a.readPos = 0.0;
    // -1 so that the first begin restarts, as the PreparedStages test expects.
    a.start = -1.0f;
    a.gate.setCurrentAndTarget(0.0f);
    a.gateOpen = false;
    a.toneLow = a.fadeFrom = a.lastOut = Frame {};
    a.holdCount = 0;
}

// A case renders the input through one stage and returns the largest deviation from what the
// graph expects. Set-up happens before the counted region; only the ticks are counted.
struct OffCase
{
    const char* name;
    // Returns the worst deviation over all frames and reports the allocation count through the
    // reference.
    std::function<float(const Input&, std::size_t& allocations)> run;
};

// Lets gtest print a case by its name in failure messages instead of dumping the object's bytes.
void PrintTo(const OffCase& c, std::ostream* os) { *os << c.name; }

template <typename Stage, typename Tick>
float render(Stage& stage, const Input& in, std::size_t& allocations, Tick tick)
{
    // Starts at 0, so a stage that matches on every frame reports exactly 0.
    float worst = 0.0f;
    // The caller has already built and set up the stage, so only the per-frame ticks fall inside
    // this scope.
    vexlatest::AllocationScope scope;
    for (size_t i = 0; i < in.audio.size(); ++i)
        worst = std::max(worst, tick(stage, in.audio[i], in.envelope[i]));
    // Read while the scope is still open, so the count covers the loop and nothing after it.
    allocations = scope.count();
    return worst;
}

// The expected frame for stages that must produce nothing when off, and the input for the colour
// layer case.
const Frame silence { 0.0f, 0.0f };

std::vector<OffCase> offCases()
{
    return {
        { "GrainCloudDisabledPassesInput", [](const Input& in, std::size_t& n)
          {
              // Default settings with the tick's last argument true; the dry input must come back
              // unchanged.
              auto cloud = std::make_unique<prism::GrainCloud>();
              cloud->prepare(rate);
              return render(*cloud, in, n, [](prism::GrainCloud& c, const Frame& x, float e)
                            { return maxDifference(c.tick(x, e, true), x); });
          } },
        { "GrainCloudDisabledSampleSourcePassesInput", [](const Input& in, std::size_t& n)
          {
              auto cloud = std::make_unique<prism::GrainCloud>();
              prism::GrainSettings s;
              // Source 1 with the default enabled flag, and the tick's last argument false this
              // time.
              s.source = 1;
              cloud->setSettings(s);
              cloud->prepare(rate);
              return render(*cloud, in, n, [](prism::GrainCloud& c, const Frame& x, float e)
                            { return maxDifference(c.tick(x, e, false), x); });
          } },
        { "GrainCloudBeforePreparePassesInput", [](const Input& in, std::size_t& n)
          {
              // Never prepared: an unprepared cloud must still pass input through rather than
              // touch unset state.
              auto cloud = std::make_unique<prism::GrainCloud>();
              return render(*cloud, in, n, [](prism::GrainCloud& c, const Frame& x, float e)
                            { return maxDifference(c.tick(x, e, false), x); });
          } },
        { "ColourLayerWithoutSampleIsSilent", [](const Input& in, std::size_t& n)
          {
              // The engine's colour-layer record with the layer turned up but no sample loaded.
              auto cloud = std::make_unique<prism::GrainCloud>();
              prism::GrainSettings s;
              s.enabled = true;
              s.source = 1;
              s.mix = 1.0f;
              s.size = 120.0f;
              s.density = 30.0f;
              cloud->prepare(rate);
              // Settings are applied after prepare here, the reverse order of the sample-source
              // case above.
              cloud->setSettings(s);
              // Turned up to full mix with a large size and high density but no sample, so the
              // layer must stay silent.
              cloud->sampleSource = nullptr;
              return render(*cloud, in, n, [](prism::GrainCloud& c, const Frame&, float e)
                            { return maxDifference(c.tick(silence, e, true), silence); });
          } },
        { "TextureStageAtMorphZeroPassesInput", [](const Input& in, std::size_t& n)
          {
              auto stage = std::make_unique<prism::Creative>();
              stage->prepare(rate);
              // Default settings give morph zero, and the transport is set running at 120 BPM.
              stage->setSettings(prism::CreativeSettings {});
              stage->setTransport(120.0, 0.0, true, true);
              return render(*stage, in, n, [](prism::Creative& c, const Frame& x, float e)
                            { return maxDifference(c.tick(x, e), x); });
          } },
        { "TextureStageBeforePreparePassesInput", [](const Input& in, std::size_t& n)
          {
              auto stage = std::make_unique<prism::Creative>();
              prism::CreativeSettings s;
              // Morph and life are turned fully up, but without prepare the stage must still pass
              // input through.
              s.morph = 1.0f;
              s.life = 1.0f;
              stage->setSettings(s);
              return render(*stage, in, n, [](prism::Creative& c, const Frame& x, float e)
                            { return maxDifference(c.tick(x, e), x); });
          } },
        { "MaterialFilterWithoutSamplePassesInput", [](const Input& in, std::size_t& n)
          {
              auto filter = std::make_unique<prism::MaterialFilter>();
              filter->prepare(rate);
              // No material at amount 0.3 must leave the input untouched.
              filter->setMaterial(nullptr, 0.3f);
              return render(*filter, in, n, [](prism::MaterialFilter& f, const Frame& x, float)
                            { return maxDifference(f.tick(x), x); });
          } },
        { "MaterialFilterAt96kWithoutSamplePassesInput", [](const Input& in, std::size_t& n)
          {
              auto filter = std::make_unique<prism::MaterialFilter>();
              filter->prepare(96000.0);
              // Same at 96 kHz and full amount, so the pass-through does not depend on rate or
              // amount.
              filter->setMaterial(nullptr, 1.0f);
              return render(*filter, in, n, [](prism::MaterialFilter& f, const Frame& x, float)
                            { return maxDifference(f.tick(x), x); });
          } },
        { "EchoAtAmountZeroIsSilent", [](const Input& in, std::size_t& n)
          {
              auto echo = std::make_unique<prism::ColorEcho>();
              echo->prepare(rate);
              // Amount zero must be silent whatever the other two settings are.
              echo->set(0.0f, 1, 2);
              return render(*echo, in, n, [](prism::ColorEcho& e, const Frame& x, float)
                            { return maxDifference(e.tick(x), silence); });
          } },
        { "EchoBeforePrepareIsSilent", [](const Input& in, std::size_t& n)
          {
              auto echo = std::make_unique<prism::ColorEcho>();
              echo->set(1.0f, 0, 0);
              return render(*echo, in, n, [](prism::ColorEcho& e, const Frame& x, float)
                            { return maxDifference(e.tick(x), silence); });
          } },
        { "EchoWithUnknownStyleIsSilent", [](const Input& in, std::size_t& n)
          {
              auto echo = std::make_unique<prism::ColorEcho>();
              echo->prepare(rate);
              // 3 is the style value the case name treats as unknown; even at full amount the
              // output must be silent.
              echo->set(1.0f, 3, 0);
              return render(*echo, in, n, [](prism::ColorEcho& e, const Frame& x, float)
                            { return maxDifference(e.tick(x), silence); });
          } },
        { "SpaceOffIsSilent", [](const Input& in, std::size_t& n)
          {
              auto space = std::make_unique<prism::Soundscape>();
              space->prepare(rate);
              // Default space settings are off.
              space->set(prism::SpaceSettings {});
              return render(*space, in, n, [](prism::Soundscape& s, const Frame& x, float)
                            { return maxDifference(s.tick(x), silence); });
          } },
        { "SpaceBeforePrepareIsSilent", [](const Input& in, std::size_t& n)
          {
              auto space = std::make_unique<prism::Soundscape>();
              prism::SpaceSettings s;
              // Mode switched on, but without prepare the space must still be silent.
              s.mode = true;
              space->set(s);
              return render(*space, in, n, [](prism::Soundscape& sp, const Frame& x, float)
                            { return maxDifference(sp.tick(x), silence); });
          } },
        { "AmbienceWithoutSampleIsSilent", [](const Input& in, std::size_t& n)
          {
              auto bed = std::make_unique<prism::Ambience>();
              prepareAmbience(*bed, rate);
              // No asset is given, so the bed must output silence whatever the level, envelope and
              // other arguments say.
              bed->begin(nullptr, true, 1.0f, 0.5f, 0.5f, 0.0f, 0.4f);
              return render(*bed, in, n, [](prism::Ambience& b, const Frame& x, float e)
                            {
                                // -1 marks the send as not written; the case fails with deviation
                                // 1 if tick leaves it negative.
                                float send = -1.0f;
                                // The level passed in is the frame's peak, the larger absolute
                                // channel value.
                                const auto out = b.tick(std::max(std::abs(x[0]), std::abs(x[1])), e, send, 1.0f);
                                return std::max(maxDifference(out, silence), send < 0.0f ? 1.0f : 0.0f);
                            });
          } },
        { "MonitorInFullMixPassesTheFullOutput", [](const Input& in, std::size_t& n)
          {
              auto monitor = std::make_unique<prism::Monitor>();
              prepareMonitor(*monitor, rate);
              monitor->select(prism::FullMix);
              return render(*monitor, in, n, [](prism::Monitor& m, const Frame& x, float e)
                            {
                                // The other four buses carry a nonzero, envelope-driven signal, so
                                // any leak from their gains breaks exactness.
                                const Frame other { e, -e };
                                return maxDifference(m.tick(x, other, other, other, other, false), x);
                            });
          } },
        { "MonitorBypassedPassesTheFullOutput", [](const Input& in, std::size_t& n)
          {
              auto monitor = std::make_unique<prism::Monitor>();
              prepareMonitor(*monitor, rate);
              // TailsOnly is selected, so the full output here comes only through bypass, not
              // through the selected bus.
              monitor->select(prism::TailsOnly);
              return render(*monitor, in, n, [](prism::Monitor& m, const Frame& x, float e)
                            {
                                const Frame other { e, -e };
                                return maxDifference(m.tick(x, other, other, other, other, true), x);
                            });
          } },
        { "GestureLanesWithoutClipPassTheLiveValues", [](const Input& in, std::size_t& n)
          {
              auto lanes = std::make_unique<prism::Gestures>();
              // No clip is loaded, so each lane must return the live value it is given.
              lanes->beginBlock(120.0, 0.0, true, 1, true);
              return render(*lanes, in, n, [](prism::Gestures& g, const Frame& x, float e)
                            {
                                const float a = std::abs(x[0]), b = std::abs(x[1]);
                                const auto out = g.tick(a, b, e);
                                // The first two lanes get the channel magnitudes and the third
                                // gets the envelope; each must come back unchanged.
                                return std::max({ std::abs(out[0] - a), std::abs(out[1] - b), std::abs(out[2] - e) });
                            });
          } },
    };
}

class StageOff : public ::testing::TestWithParam<OffCase> {};

TEST_P(StageOff, GivesTheFrameTheEngineExpectsWithoutAllocating)
{
    std::size_t allocations = 0;
    // Exact 0, not a tolerance: each off stage must reproduce its expected frame bit for bit.
    EXPECT_EQ(GetParam().run(input(), allocations), 0.0f);
    EXPECT_EQ(allocations, 0u);
}

// Each instance is named after its case name, which is a plain identifier and so a valid test
// name.
INSTANTIATE_TEST_SUITE_P(Stages, StageOff, ::testing::ValuesIn(offCases()),
                         [](const auto& info) { return std::string(info.param.name); });

//==================================================================================================
// The slicer returns a record rather than a frame.

class SlicerOff : public ::testing::Test
{
protected:
    void SetUp() override { chop.prepare(rate); }

    // Fields of a record with the slicer doing nothing. The sub value is left to each test, since
    // the sub-lock ramp can hold its own setting.
    void expectNeutral(const prism::ChopOutput& r, float mix)
    {
        EXPECT_EQ(r.mix, mix);
        EXPECT_EQ(r.raw, 0.0f);
        EXPECT_EQ(r.color, 1.0f);
        EXPECT_EQ(r.tail, 1.0f);
        EXPECT_EQ(r.punch, 0.0f);
        EXPECT_EQ(r.glass, 0.0f);
        EXPECT_EQ(r.tear, 0.0f);
        EXPECT_EQ(r.tone, 0.0f);
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ(r.ghost.high[c], 0.0f);
            EXPECT_EQ(r.ghost.low[c], 0.0f);
        }
    }

    prism::Chop chop;
};

TEST_F(SlicerOff, ReturnsTheNeutralRecordAndNoStep)
{
    prism::ChopSettings s;
    s.enabled = false;
    // Disabled from the start, so every one of the 2048 frames must already be neutral, with no
    // step chosen and no hit level.
    chop.begin(s, prism::packChop(prism::chopTemplate(4)), 120.0, 0.0, true, 2048);

    const auto& in = input();
    vexlatest::AllocationScope scope;
    for (size_t i = 0; i < 2048; ++i)
    {
        const auto r = chop.tick(in.audio[i], in.audio[i], 1.0f);
        expectNeutral(r, 0.0f);
        EXPECT_EQ(r.sub, 0.0f);
        if (HasFailure())
            break;
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(chop.currentStep, -1);
    EXPECT_EQ(chop.hitLevel, 0.0f);
}

TEST_F(SlicerOff, SwitchingOffFadesTheMixOutOver18ms)
{
    prism::ChopSettings on;
    on.enabled = true;
    on.subLock = true;
    // Enabled with sub-lock, and 1000 frames run so that a step is active before switching off.
    chop.begin(on, prism::packChop(prism::chopTemplate(0)), 120.0, 0.0, false, 2048);
    for (int i = 0; i < 1000; ++i)
        chop.tick(input().audio[static_cast<size_t>(i)], input().audio[static_cast<size_t>(i)], 0.0f);
    EXPECT_GE(chop.currentStep, 0);

    prism::ChopSettings off;
    off.subLock = true;
    chop.begin(off, prism::packChop(prism::chopTemplate(0)), 120.0, 0.0, false, 2048);
    // 864 frames at 48 kHz; after exactly this many ticks the mix must have reached 0.
    const int fade = static_cast<int>(std::floor(0.018 * rate));
    prism::ChopOutput last;
    for (int i = 0; i < fade; ++i)
        last = chop.tick(silence, silence, 0.0f);
    EXPECT_EQ(last.mix, 0.0f);
    EXPECT_EQ(last.sub, 1.0f);   // the sub-lock ramp keeps its own setting
    // One frame after the fade, the whole record must be neutral and no step may remain.
    expectNeutral(chop.tick(silence, silence, 0.0f), 0.0f);
    EXPECT_EQ(chop.currentStep, -1);
}

TEST_F(SlicerOff, UnpreparedSlicerStaysNeutralEvenWhenEnabled)
{
    prism::Chop fresh;
    prism::ChopSettings on;
    on.enabled = true;
    // Never prepared and given pattern 0 directly; even when enabled, the slicer must keep the
    // raw, colour and tail values neutral and choose no step.
    fresh.begin(on, 0, 120.0, 0.0, true, 2048);
    for (int i = 0; i < 100; ++i)
    {
        const auto r = fresh.tick(input().audio[static_cast<size_t>(i)], silence, 0.0f);
        EXPECT_EQ(r.raw, 0.0f);
        EXPECT_EQ(r.color, 1.0f);
        EXPECT_EQ(r.tail, 1.0f);
    }
    EXPECT_EQ(fresh.currentStep, -1);
}

} // namespace
