// Bad input and extreme settings: non-finite samples act as silence, non-finite settings act as
// their defaults, no corner of the settings makes the output non-finite or run away, the frame
// path allocates nothing, and colour tables are handed over without a phase jump.

#include "EngineTestHelpers.h"

#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace enginetest;

namespace
{

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A busy input: noise bursts, single full-scale clicks, a low tone, and a silent last second.
Stereo busyInput(double rate, double seconds)
{
    const auto n = static_cast<size_t>(rate * seconds);
    auto s = noise(n, 0.6f, 21);
    const auto tone = sine(n, 55.0, rate, 0.8f);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const bool burst = std::fmod(t, 0.5) < 0.2;
        s.left[i] = (burst ? s.left[i] : 0.0f) + tone.left[i];
        s.right[i] = (burst ? s.right[i] : 0.0f) + tone.right[i];
        if (i % 9000 == 100)
            s.left[i] = s.right[i] = (i % 18000 == 100) ? 1.0f : -1.0f;
        if (t > seconds - 1.0)
            s.left[i] = s.right[i] = 0.0f;
    }
    return s;
}

void forEachFloat(prism::Settings& s, const std::function<void(float&)>& f)
{
    for (float* p : { &s.colour, &s.spectral, &s.decay, &s.material, &s.motion, &s.rate, &s.width, &s.mix,
                      &s.lowcut, &s.transient, &s.output, &s.creative.morph, &s.creative.life, &s.creative.drive,
                      &s.creative.fracture, &s.creative.rate, &s.grains.mix, &s.grains.size, &s.grains.density,
                      &s.grains.position, &s.grains.spray, &s.grains.pitch, &s.grains.spread, &s.grains.reverse,
                      &s.grains.scan, &s.layer, &s.layerTune, &s.layerPosition, &s.colorWavePosition, &s.colorEcho,
                      &s.space.wash, &s.space.echo, &s.space.time, &s.space.feedback })
        f(*p);
}

// Every field at the low or the high end of its parameter's range.
prism::Settings lowEnds()
{
    prism::Settings s;
    s.colour = 0.0f; s.spectral = 0.0f; s.decay = 0.0f; s.material = 0.0f; s.motion = 0.0f; s.rate = 0.03f;
    s.width = 0.0f; s.mix = 0.0f; s.lowcut = 40.0f; s.transient = 0.0f; s.output = -24.0f;
    s.root = 0; s.scale = 0; s.midi = false; s.bypass = false;
    s.creative = { 0.0f, 0.0f, 0.0f, 0.0f, 0.35f, false, false, 0, 0 };
    s.grains.enabled = true; s.grains.freeze = false; s.grains.source = 0; s.grains.trigger = 0; s.grains.window = 0;
    s.grains.mix = 0.0f; s.grains.size = 10.0f; s.grains.density = 2.0f; s.grains.position = 0.0f;
    s.grains.spray = 0.0f; s.grains.pitch = -24.0f; s.grains.spread = 0.0f; s.grains.reverse = 0.0f; s.grains.scan = -1.0f;
    s.layer = 0.0f; s.layerTune = -12.0f; s.layerPosition = 0.0f; s.colorWavePosition = 0.0f; s.sampleRoot = 36;
    s.layerMode = 0; s.colorEcho = 0.0f; s.echoStyle = 0;
    s.space = { true, 0, 0, 0.0f, 0.0f, 35.0f, 0.0f };
    return s;
}

prism::Settings highEnds()
{
    prism::Settings s;
    s.colour = 1.0f; s.spectral = 1.0f; s.decay = 1.0f; s.material = 3.0f; s.motion = 1.0f; s.rate = 8.0f;
    s.width = 1.0f; s.mix = 1.0f; s.lowcut = 500.0f; s.transient = 1.0f; s.output = 6.0f;
    s.root = 11; s.scale = 7; s.midi = true; s.bypass = false;
    s.creative = { 1.0f, 1.0f, 1.0f, 1.0f, 0.35f, true, true, 3, 65535 };
    s.grains.enabled = true; s.grains.freeze = true; s.grains.source = 1; s.grains.trigger = 2; s.grains.window = 2;
    s.grains.mix = 1.0f; s.grains.size = 400.0f; s.grains.density = 90.0f; s.grains.position = 1.0f;
    s.grains.spray = 1.0f; s.grains.pitch = 24.0f; s.grains.spread = 1.0f; s.grains.reverse = 1.0f; s.grains.scan = 1.0f;
    s.layer = 1.0f; s.layerTune = 12.0f; s.layerPosition = 1.0f; s.colorWavePosition = 1.0f; s.sampleRoot = 84;
    s.layerMode = 1; s.colorEcho = 1.0f; s.echoStyle = 2;
    s.space = { true, 5, 5, 1.0f, 1.0f, 1250.0f, 0.82f };
    return s;
}

struct ExtremeCase
{
    const char* name;
    std::function<prism::Settings()> make;
    int colourWave;      // factory table choice for the oscillators, 0 none
    bool slicer;         // run the slicer with a busy pattern
    bool notes;          // hold a chord
    float peakLimit = 8.0f;   // +6 dB on a soft-clipped effect plus a full-scale dry signal
};

class EngineExtremes : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(EngineExtremes, StaysFiniteAndBounded)
{
    const auto c = GetParam();
    const double rate = 48000.0;
    const auto s = c.make();
    auto engine = makeEngine(s, rate);
    engine->setColorWave(prism::factoryColorWave(c.colourWave));
    engine->glassWave = prism::factoryColorWave(4);
    if (c.notes)
    {
        for (int n : { 36, 60, 64, 67, 71, 127, 0 })
            engine->noteOn(n);
    }

    prism::ChopSettings chop;
    chop.enabled = c.slicer;
    chop.subLock = true;
    chop.swing = 1.0f;
    chop.ghost = 1.0f;
    for (int i = 0; i < 16; ++i)
        chop.details[static_cast<size_t>(i)] = (i * 0x15555) & 0xfffff;

    const auto in = busyInput(rate, 4.0);
    Stereo out(in.size());
    juce::ScopedNoDenormals noDenormals;
    double ppq = 0.0;
    for (size_t pos = 0; pos < in.size(); pos += 256)
    {
        engine->setSettings(s, false);
        engine->chop.begin(chop, 0x7654321076543210ull, 174.0, ppq, true, 2048);
        ppq += 256.0 * 174.0 / 60.0 / rate;
        engine->macroScan = 0.72f;
        engine->macroGlass = 0.6f;
        engine->macroBed = -0.7f;
        for (size_t i = pos; i < std::min(pos + 256, in.size()); ++i)
        {
            engine->colourTarget = s.colour;
            const auto y = engine->tick(in.left[i], in.right[i]);
            out.left[i] = y[0];
            out.right[i] = y[1];
        }
    }

    ASSERT_TRUE(allFinite(out)) << c.name;
    EXPECT_LT(peakOf(out), c.peakLimit) << c.name;
    // A tail may ring on after the input stops, but it must not grow.
    const auto second = static_cast<size_t>(rate);
    EXPECT_LE(peakOf(out, in.size() - second / 2), peakOf(out, 0, in.size() - second / 2) + 1e-6f) << c.name;
}

prism::Settings allFloats(float v)
{
    prism::Settings s;
    forEachFloat(s, [v](float& x) { x = v; });
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Corners, EngineExtremes,
    ::testing::Values(
        ExtremeCase { "LowEnds", lowEnds, 0, false, false },
        ExtremeCase { "HighEnds", highEnds, 0, false, true },
        ExtremeCase { "HighEndsSlicedWithTable", highEnds, 2, true, true },
        ExtremeCase { "LowEndsSlicedWithTable", lowEnds, 3, true, false },
        ExtremeCase { "HighEndsCrystalPatinaHallTape", [] { auto s = highEnds(); s.material = 0.0f; s.echoStyle = 1;
                                                            s.space.room = 1; s.space.pattern = 0; return s; }, 1, false, true },
        ExtremeCase { "HighEndsWoodAscendAftervexlaPingPong", [] { auto s = highEnds(); s.material = 1.0f; s.echoStyle = 0;
                                                                   s.space.room = 4; s.space.pattern = 1; return s; }, 4, false, true },
        ExtremeCase { "HighEndsMetalMultiTapAbyss", [] { auto s = highEnds(); s.material = 2.0f; s.space.room = 3;
                                                         s.space.pattern = 2; s.grains.source = 0; s.grains.freeze = false; return s; }, 0, true, false },
        ExtremeCase { "HighEndsSlapPlateOrbit", [] { auto s = highEnds(); s.space.room = 2; s.space.pattern = 3;
                                                     s.midi = false; return s; }, 0, false, false },
        ExtremeCase { "HighEndsOrbitRoom", [] { auto s = highEnds(); s.space.room = 0; s.space.pattern = 4;
                                                s.creative.sync = false; return s; }, 5, false, true },
        ExtremeCase { "LongestDecayLowestCut", [] { auto s = highEnds(); s.material = 0.0f; s.decay = 1.0f; s.lowcut = 40.0f;
                                                    s.colour = 1.0f; s.spectral = 0.0f; return s; }, 0, false, true },
        ExtremeCase { "AllNaN", [] { return allFloats(nan); }, 0, false, true },
        ExtremeCase { "AllInfinite", [] { return allFloats(inf); }, 1, true, true },
        ExtremeCase { "AllMinusInfinite", [] { return allFloats(-inf); }, 0, false, false },
        ExtremeCase { "WildIntegers", [] { auto s = highEnds(); s.root = -7; s.scale = -3; s.sampleRoot = 1000;
                                           s.layerMode = 9; s.echoStyle = -1; s.space.room = 99; s.space.pattern = -5;
                                           s.grains.trigger = 7; s.grains.source = 3; s.grains.window = 12;
                                           s.creative.pattern = 11; s.material = 1e30f; return s; }, 0, true, true },
        ExtremeCase { "NegativeDecayAndCorner", [] { auto s = highEnds(); s.decay = -5.0f; s.lowcut = -300.0f;
                                                     s.material = -1.0f; return s; }, 0, false, true },
        // An absurd boost is held at +40 dB: loud, but finite.
        ExtremeCase { "AbsurdOutputGain", [] { auto s = highEnds(); s.output = 1e6f; return s; }, 0, false, true, 400.0f }),
    [](const auto& info) { return std::string(info.param.name); });

// Settings that are not finite behave exactly like the defaults.
TEST(EngineBadSettings, NonFiniteFieldsActAsTheirDefaults)
{
    for (float bad : { nan, inf, -inf })
    {
        auto defaults = plainSettings();
        auto broken = allFloats(bad);
        auto a = makeEngine(defaults, 48000.0);
        auto b = makeEngine(broken, 48000.0);
        const auto in = noise(20000, 0.5f, 4);
        const auto outA = render(*a, in, defaults);
        const auto outB = render(*b, in, broken);
        for (size_t i = 0; i < in.size(); ++i)
        {
            ASSERT_EQ(outA.left[i], outB.left[i]) << bad << " " << i;
            ASSERT_EQ(outA.right[i], outB.right[i]) << bad << " " << i;
        }
    }
}

// Settings beyond their parameter's range behave exactly like the nearest end of the range: the
// engine is the boundary, whatever a caller hands it. Each case sets one field (or two) out of
// range with the stage it feeds switched on.
struct OutOfRangeCase
{
    const char* name;
    std::function<void(prism::Settings&)> on;        // the stage that reads the field
    std::function<void(prism::Settings&)> outside;   // the field beyond its range
    std::function<void(prism::Settings&)> atEnd;     // the same field at its range's end
};

void PrintTo(const OutOfRangeCase& c, std::ostream* os) { *os << c.name; }

class EngineSettingsRange : public ::testing::TestWithParam<OutOfRangeCase> {};

TEST_P(EngineSettingsRange, ActsAsTheNearestEndOfTheRange)
{
    const auto& c = GetParam();
    auto base = plainSettings();
    c.on(base);
    auto outside = base;
    c.outside(outside);
    auto atEnd = base;
    c.atEnd(atEnd);
    auto a = makeEngine(outside, 48000.0);
    auto b = makeEngine(atEnd, 48000.0);
    const auto in = noise(24000, 0.5f, 9);
    const auto outA = render(*a, in, outside);
    const auto outB = render(*b, in, atEnd);
    ASSERT_TRUE(allFinite(outA)) << c.name;
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ(outA.left[i], outB.left[i]) << c.name << " " << i;
        ASSERT_EQ(outA.right[i], outB.right[i]) << c.name << " " << i;
    }
}

namespace
{
void grainsOn(prism::Settings& s)
{
    s.grains.enabled = true;
    s.grains.mix = 1.0f;
}
void echoAndSpaceOn(prism::Settings& s)
{
    s.colorEcho = 1.0f;
    s.space.mode = true;
}
void textureOn(prism::Settings& s)
{
    s.creative.morph = 1.0f;
    s.creative.life = 0.8f;
}
void nothing(prism::Settings&) {}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Fields, EngineSettingsRange,
    ::testing::Values(
        OutOfRangeCase { "GrainSpread", grainsOn, [](auto& s) { s.grains.spread = 1.5f; }, [](auto& s) { s.grains.spread = 1.0f; } },
        OutOfRangeCase { "GrainSizeAndDensity", grainsOn, [](auto& s) { s.grains.size = 5000.0f; s.grains.density = -3.0f; },
                         [](auto& s) { s.grains.size = 400.0f; s.grains.density = 2.0f; } },
        OutOfRangeCase { "GrainPitchSprayScan", grainsOn, [](auto& s) { s.grains.pitch = 60.0f; s.grains.spray = 7.0f; s.grains.scan = -3.0f; },
                         [](auto& s) { s.grains.pitch = 24.0f; s.grains.spray = 1.0f; s.grains.scan = -1.0f; } },
        OutOfRangeCase { "SpaceFeedbackAndTime", echoAndSpaceOn, [](auto& s) { s.space.feedback = 1.4f; s.space.time = 9000.0f; },
                         [](auto& s) { s.space.feedback = 0.82f; s.space.time = 1250.0f; } },
        OutOfRangeCase { "EchoAndWash", echoAndSpaceOn, [](auto& s) { s.colorEcho = 3.0f; s.space.wash = -1.0f; },
                         [](auto& s) { s.colorEcho = 1.0f; s.space.wash = 0.0f; } },
        OutOfRangeCase { "TextureDriveAndFracture", textureOn, [](auto& s) { s.creative.drive = 4.0f; s.creative.fracture = -2.0f; },
                         [](auto& s) { s.creative.drive = 1.0f; s.creative.fracture = 0.0f; } },
        OutOfRangeCase { "MixWidthMotionRate", nothing, [](auto& s) { s.mix = 2.0f; s.width = 5.0f; s.motion = 3.0f; s.rate = 100.0f; },
                         [](auto& s) { s.mix = 1.0f; s.width = 1.0f; s.motion = 1.0f; s.rate = 8.0f; } },
        OutOfRangeCase { "ColourSpectralLowcut", nothing, [](auto& s) { s.colour = -1.0f; s.spectral = 9.0f; s.lowcut = 2.0f; },
                         [](auto& s) { s.colour = 0.0f; s.spectral = 1.0f; s.lowcut = 40.0f; } },
        OutOfRangeCase { "LayerTuneAndPosition", [](auto& s) { s.layer = 1.0f; }, [](auto& s) { s.layerTune = -40.0f; s.layerPosition = 2.0f; },
                         [](auto& s) { s.layerTune = -12.0f; s.layerPosition = 1.0f; } }),
    [](const auto& info) { return std::string(info.param.name); });

// A non-finite COLOR value from the processor is not followed: the smoother keeps to the
// settings' colour.
TEST(EngineBadSettings, NonFiniteColourTargetIsIgnored)
{
    auto s = plainSettings();
    auto a = makeEngine(s, 48000.0);
    auto b = makeEngine(s, 48000.0);
    const auto in = noise(8000, 0.5f, 4);
    juce::ScopedNoDenormals noDenormals;
    for (size_t i = 0; i < in.size(); ++i)
    {
        a->colourTarget = s.colour;
        b->colourTarget = (i % 3 == 0) ? nan : ((i % 3 == 1) ? inf : -inf);
        const auto ya = a->tick(in.left[i], in.right[i]);
        const auto yb = b->tick(in.left[i], in.right[i]);
        ASSERT_EQ(ya[0], yb[0]) << i;
        ASSERT_EQ(ya[1], yb[1]) << i;
    }
    EXPECT_TRUE(std::isfinite(b->colour));
}

// Renders both inputs through engines with every stage busy (grains, colour echo, space) and
// expects the bad input to sound exactly like its clean counterpart, and finite.
void expectSoundsLike(const Stereo& bad, const Stereo& clean)
{
    auto s = plainSettings();
    s.grains.enabled = true;
    s.colorEcho = 0.5f;
    s.space.mode = true;
    auto a = makeEngine(s, 48000.0);
    auto b = makeEngine(s, 48000.0);
    const auto outA = render(*a, bad, s);
    const auto outB = render(*b, clean, s);
    ASSERT_TRUE(allFinite(outA));
    for (size_t i = 0; i < outA.size(); ++i)
    {
        ASSERT_EQ(outA.left[i], outB.left[i]) << i;
        ASSERT_EQ(outA.right[i], outB.right[i]) << i;
    }
}

// NaN and infinite input samples give exactly what silence gives.
TEST(EngineBadInput, NonFiniteSamplesActAsSilence)
{
    auto broken = noise(30000, 0.5f, 7);
    auto clean = broken;
    const float bad[] = { nan, inf, -inf, -nan };
    for (size_t i = 50; i < broken.size(); i += 37)
    {
        broken.left[i] = bad[(i / 37) % 4];
        clean.left[i] = 0.0f;
        if (i % 2 == 0)
        {
            broken.right[i] = bad[(i / 74) % 4];
            clean.right[i] = 0.0f;
        }
    }
    for (size_t i = 20000; i < 20100; ++i)   // a stretch of nothing but NaN
    {
        broken.left[i] = broken.right[i] = nan;
        clean.left[i] = clean.right[i] = 0.0f;
    }
    expectSoundsLike(broken, clean);
}

// Input beyond +-1e6 is limited at the engine's door: it sounds exactly like input at the limit,
// with every stage busy, and the output stays finite.
TEST(EngineBadInput, HugeSamplesAreLimitedAtTheInput)
{
    auto huge = noise(20000, 0.5f, 11);
    auto limited = huge;
    for (size_t i = 100; i < huge.size(); i += 53)
    {
        const float sign = (i / 53) % 2 == 0 ? 1.0f : -1.0f;
        huge.left[i] = sign * 3.0e38f;
        huge.right[i] = -sign * 2.0e7f;
        limited.left[i] = sign * 1.0e6f;
        limited.right[i] = -sign * 1.0e6f;
    }
    expectSoundsLike(huge, limited);
}

// The frame path and the per-block calls allocate nothing, with every stage busy.
TEST(EngineRealTime, TickAndBlockCallsAllocateNothing)
{
    auto s = highEnds();
    s.grains.source = 0;
    s.grains.freeze = false;
    const auto* table = prism::factoryColorWave(2);
    const auto* glass = prism::factoryColorWave(4);
    auto engine = makeEngine(s, 48000.0);
    const auto in = busyInput(48000.0, 1.5);
    prism::ChopSettings chop;
    chop.enabled = true;

    juce::ScopedNoDenormals noDenormals;
    vexlatest::AllocationScope scope;
    for (size_t pos = 0; pos < in.size(); pos += 512)
    {
        engine->setSettings(s, false);
        engine->chop.begin(chop, prism::chopTemplateZeroWord, 120.0, 0.0, false, 2048);
        if (engine->colorWaveFade.getRemainingSteps() == 0)
            engine->setColorWave(pos % 2048 == 0 ? table : nullptr);
        engine->glassWave = glass;
        engine->noteOn(static_cast<int>(40 + pos % 50));
        engine->sustain(pos % 3 == 0);
        for (size_t i = pos; i < std::min(pos + 512, in.size()); ++i)
        {
            engine->colourTarget = s.colour;
            engine->tick(in.left[i], in.right[i]);
        }
        if (pos % 8192 == 0)
            engine->allNotesOff();
    }
    EXPECT_EQ(scope.count(), 0u);
}

// Handing over a colour table: an empty table counts as none, the same table changes nothing, a
// new one fades in over 18 ms, and each sounding oscillator's table phase starts where its sine
// stood and stays with it.
TEST(EngineColourTable, HandoverFadesAndKeepsThePhase)
{
    auto s = plainSettings();
    s.midi = true;
    s.colour = 1.0f;
    auto engine = makeEngine(s, 48000.0);
    engine->noteOn(69);
    render(*engine, noise(48000, 0.3f), s);   // long enough for the slot's glides to settle

    const ColorWaveTable empty;
    engine->setColorWave(&empty);
    EXPECT_EQ(engine->colorWave, nullptr);
    EXPECT_EQ(engine->colorWaveFade.getRemainingSteps(), 0);

    const auto* table = prism::factoryColorWave(1);
    engine->setColorWave(table);
    EXPECT_EQ(engine->colorWave, table);
    EXPECT_EQ(engine->previousColorWave, nullptr);
    EXPECT_EQ(engine->colorWaveFade.getCurrentValue(), 0.0f);
    const int fadeSteps = static_cast<int>(std::floor(0.018 * 48000.0));
    EXPECT_EQ(engine->colorWaveFade.getRemainingSteps(), fadeSteps);

    engine->tick(0.1f, 0.1f);
    auto slot = engine->resonator(0, 69);
    float sinePhase = std::atan2(slot.sine, slot.cosine) / 6.2831855f;
    if (sinePhase < 0.0f)
        sinePhase += 1.0f;
    EXPECT_FLOAT_EQ(slot.phase, sinePhase);
    EXPECT_FLOAT_EQ(slot.increment, slot.incrementTarget);

    engine->setColorWave(table);   // the same table: nothing restarts
    EXPECT_EQ(engine->colorWaveFade.getRemainingSteps(), fadeSteps - 1);

    render(*engine, noise(2000, 0.3f), s);
    EXPECT_EQ(engine->colorWaveFade.getRemainingSteps(), 0);
    EXPECT_EQ(engine->previousColorWave, nullptr);

    slot = engine->resonator(0, 69);
    sinePhase = std::atan2(slot.sine, slot.cosine) / 6.2831855f;
    float drift = std::fabs(slot.phase - (sinePhase < 0.0f ? sinePhase + 1.0f : sinePhase));
    drift = std::min(drift, 1.0f - drift);
    EXPECT_LT(drift, 1e-3f);

    // Back to none: the old table fades out, then the oscillators are plain sines again.
    engine->setColorWave(nullptr);
    EXPECT_EQ(engine->previousColorWave, table);
    render(*engine, noise(1000, 0.3f), s);
    EXPECT_EQ(engine->previousColorWave, nullptr);
    EXPECT_FALSE(engine->hadColorWave);
}

} // namespace

namespace
{

// A host that runs a frame before preparing gets silence, not a crash.
TEST(EngineRobustness, UnpreparedEngineIsSilent)
{
    auto engine = std::make_unique<prism::Engine>();
    engine->noteOn(60);
    for (int i = 0; i < 4096; ++i)
    {
        const auto y = engine->tick(0.5f, -0.5f);
        ASSERT_EQ(y[0], 0.0f);
        ASSERT_EQ(y[1], 0.0f);
    }
}

} // namespace
