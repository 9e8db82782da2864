// The engine runs a stretch of frames stage by stage (process) instead of frame by frame (tick).
// Both must give the same output bit for bit, whatever the lengths of the runs, with notes,
// pedal and colour-table changes between runs, controls that move every frame, the slicer busy,
// the feedback lines loud, and rates low enough that a run would otherwise outgrow the feedback
// delay. The runs here write their output over their input, as the processor does, skip the work
// of settled, silent stages and saturate eight values at a time where the processor has AVX2; the
// frame-by-frame reference does all of the work, four saturators at a time.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using enginetest::Stereo;

std::uint32_t bitsOf(float x)
{
    std::uint32_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

prism::Settings busySettings()
{
    prism::Settings s;
    s.colour = 0.8f; s.spectral = 0.6f; s.decay = 0.7f; s.material = 2.0f; s.motion = 1.0f; s.rate = 3.0f;
    s.width = 0.9f; s.mix = 1.0f; s.transient = 0.7f; s.output = -3.0f; s.midi = true;
    s.creative = { 0.7f, 0.8f, 0.6f, 0.9f, 1.5f, true, true, 2, 1234 };
    s.grains.enabled = true; s.grains.source = 0; s.grains.trigger = 1; s.grains.mix = 0.8f; s.grains.size = 60.0f;
    s.grains.density = 60.0f; s.grains.spray = 0.4f; s.grains.pitch = 7.0f; s.grains.spread = 0.8f;
    s.grains.reverse = 0.3f; s.grains.scan = 0.2f;
    s.layer = 0.6f; s.layerTune = 5.0f;
    s.colorEcho = 0.8f; s.echoStyle = 1;
    s.space = { true, 3, 2, 0.7f, 0.6f, 420.0f, 0.6f };
    return s;
}

prism::Settings imprintSettings()
{
    auto s = busySettings();
    s.layerMode = 1;   // material imprint instead of the colour layer
    s.echoStyle = 2;   // Shatter, whose windows run on the echo's frame count
    s.grains.enabled = false;
    return s;
}

struct RunCase
{
    const char* name;
    std::function<prism::Settings()> make;
    double rate;
    int table;                 // factory colour table, 0 none; swapped for another halfway
    bool slicer;
    std::vector<int> runs;     // run lengths, used in turn
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// What happens before frame `at` of a block: a note, a release or the pedal.
struct Event
{
    int at;
    std::function<void(prism::Engine&)> apply;
};

std::vector<Event> eventsOfBlock(int block)
{
    std::vector<Event> events;
    const int note = 48 + (block * 7) % 24;
    if (block % 3 == 1)
        events.push_back({ 37, [note](prism::Engine& e) { e.noteOn(note); } });
    if (block % 3 == 1)
        events.push_back({ 37, [note](prism::Engine& e) { e.noteOn(note + 4); } });
    if (block % 5 == 2)
        events.push_back({ 200, [note](prism::Engine& e) { e.noteOff(note - 7); } });
    if (block % 11 == 4)
        events.push_back({ 0, [](prism::Engine& e) { e.sustain(true); } });
    if (block % 11 == 9)
        events.push_back({ 129, [](prism::Engine& e) { e.sustain(false); } });
    if (block == 30)
        events.push_back({ 64, [](prism::Engine& e) { e.allNotesOff(); } });
    return events;
}

prism::Engine::FrameControls controlsAt(size_t i, const prism::Settings& s)
{
    const auto t = static_cast<float>(i);
    prism::Engine::FrameControls c;
    c.colourTarget = s.colour * (0.7f + 0.3f * std::sin(t * 0.0011f));
    c.macroScan = 0.5f + 0.5f * std::sin(t * 0.0007f);
    c.macroGlass = 0.4f + 0.4f * std::sin(t * 0.0013f);
    c.macroBed = -0.5f + 0.5f * std::sin(t * 0.0005f);
    c.grainPosition = std::fmod(t * 1.3e-5f, 1.0f);
    c.grainPositionOverridden = (i / 9000) % 2 == 1;
    return c;
}

class EngineRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(EngineRuns, SoundBitForBitLikeFrameByFrame)
{
    const auto c = GetParam();
    const auto s = c.make();
    auto byFrame = enginetest::makeEngine(s, c.rate);
    auto byRun = enginetest::makeEngine(s, c.rate);
    // The reference also does every stage's work on every frame, settled or not.
    byFrame->skipIdle = false;

    prism::ChopSettings chop;
    chop.enabled = c.slicer;
    chop.swing = 0.6f;
    chop.ghost = 0.8f;
    for (int i = 0; i < 16; ++i)
        chop.details[static_cast<size_t>(i)] = (i * 0x15555) & 0xfffff;

    const size_t length = static_cast<size_t>(std::max(4.0 * prism::Engine::latency, 1.2 * c.rate));
    Stereo in = enginetest::noise(length, 0.4f, 11);
    // Loud stretches and a silent one, so the envelopes, duck and transients move.
    for (size_t i = 0; i < length; ++i)
    {
        const float shape = (i / 4096) % 3 == 0 ? 2.0f : ((i / 4096) % 3 == 1 ? 0.3f : 0.0f);
        in.left[i] *= shape;
        in.right[i] *= shape;
    }
    Stereo expected(length), got = in;

    juce::ScopedNoDenormals noDenormals;
    constexpr int blockSize = 256;
    std::vector<prism::Engine::FrameControls> controls(blockSize);
    size_t nextRun = 0;
    double ppq = 0.0;
    int block = 0;
    for (size_t pos = 0; pos < length; pos += blockSize, ++block)
    {
        const int n = static_cast<int>(std::min<size_t>(blockSize, length - pos));
        const auto events = eventsOfBlock(block);
        // The echo goes off and on again, settling in between.
        auto blockSettings = s;
        if ((block / 12) % 2 == 1)
            blockSettings.colorEcho = 0.0f;
        for (auto* e : { byFrame.get(), byRun.get() })
        {
            e->setSettings(blockSettings, false);
            e->chop.begin(chop, 0x7654321076543210ull, 128.0, ppq, true, prism::Engine::latency);
            e->glassWave = prism::factoryColorWave(4);
            e->monitor.select(static_cast<prism::MonitorMode>(block / 8 % 5));
            if (c.table != 0 && e->colorWaveFade.getRemainingSteps() == 0)
                e->setColorWave(prism::factoryColorWave(pos < length / 2 ? c.table : c.table % 5 + 1));
        }
        ppq += n * 128.0 / 60.0 / c.rate;

        for (int f = 0; f < n; ++f)
            controls[static_cast<size_t>(f)] = controlsAt(pos + static_cast<size_t>(f), s);

        // Frame by frame, with the controls in the members as the processor once set them.
        auto event = events.begin();
        for (int f = 0; f < n; ++f)
        {
            for (; event != events.end() && event->at <= f; ++event)
                event->apply(*byFrame);
            const auto& k = controls[static_cast<size_t>(f)];
            byFrame->colourTarget = k.colourTarget;
            byFrame->macroScan = k.macroScan;
            byFrame->macroGlass = k.macroGlass;
            byFrame->macroBed = k.macroBed;
            byFrame->grains.positionOverride = k.grainPosition;
            byFrame->grains.positionOverridden = k.grainPositionOverridden;
            const auto y = byFrame->tick(in.left[pos + static_cast<size_t>(f)], in.right[pos + static_cast<size_t>(f)]);
            expected.left[pos + static_cast<size_t>(f)] = y[0];
            expected.right[pos + static_cast<size_t>(f)] = y[1];
        }

        // In runs that end at events and follow the case's lengths, in place.
        event = events.begin();
        for (int f = 0; f < n;)
        {
            for (; event != events.end() && event->at <= f; ++event)
                event->apply(*byRun);
            int end = std::min(n, f + c.runs[nextRun++ % c.runs.size()]);
            if (event != events.end())
                end = std::min(end, event->at);
            float* l = got.left.data() + pos + static_cast<size_t>(f);
            float* r = got.right.data() + pos + static_cast<size_t>(f);
            byRun->process(l, r, controls.data() + f, l, r, end - f);
            f = end;
        }
    }

    for (size_t i = 0; i < length; ++i)
    {
        ASSERT_EQ(bitsOf(expected.left[i]), bitsOf(got.left[i])) << c.name << ": left differs first at frame " << i;
        ASSERT_EQ(bitsOf(expected.right[i]), bitsOf(got.right[i])) << c.name << ": right differs first at frame " << i;
    }
    // Not a silent comparison.
    float peak = 0.0f;
    for (size_t i = 0; i < length; ++i)
        peak = std::max(peak, std::fabs(expected.left[i]));
    EXPECT_GT(peak, 0.01f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineRuns,
    ::testing::Values(
        RunCase { "DefaultsWholeBlocks", enginetest::plainSettings, 48000.0, 0, false, { 256 } },
        RunCase { "DefaultsOddRuns", enginetest::plainSettings, 48000.0, 0, false, { 1, 63, 64, 65, 7, 200 } },
        RunCase { "BusyWithTableAndSlicer", busySettings, 48000.0, 2, true, { 17, 128, 3, 256 } },
        RunCase { "BusyAt44k1", busySettings, 44100.0, 5, true, { 96, 1, 255 } },
        RunCase { "ImprintWithTable", imprintSettings, 96000.0, 1, false, { 40, 256 } },
        // Feedback delays of 37 and 56 frames: runs must stay shorter than the left one.
        RunCase { "FeedbackShorterThanARun", busySettings, 200.0, 3, true, { 256 } },
        RunCase { "FeedbackOfOneFrame", busySettings, 8.0, 0, false, { 5, 256 } }),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

} // namespace
