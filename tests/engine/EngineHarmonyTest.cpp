// Harmony and tuning: which pitch classes sound, which slots ring at which frequencies, how held
// notes and the sustain pedal drive the harmony, which setting changes retune, and that white
// noise comes out coloured by the harmony's notes.

#include "EngineTestHelpers.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <set>

using namespace enginetest;

namespace
{

double midiHz(int n) { return 440.0 * std::pow(2.0, (n - 69) / 12.0); }

// The frequency a slot of bank 0 is tuned to, undoing its small left-bank detune.
double slotHz(const prism::Engine& e, int slot)
{
    const auto r = e.resonator(0, slot);
    return r.incrementTarget * e.sampleRate / (1.0 - 0.00065 * (slot % 3));
}

std::set<int> activeClasses(const prism::Engine& e)
{
    std::set<int> s;
    for (int pc = 0; pc < 12; ++pc)
        if (e.harmony[static_cast<size_t>(pc)])
            s.insert(pc);
    return s;
}

struct ScaleCase
{
    int root;
    int scale;
    std::set<int> classes;
};

class EngineScaleHarmony : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(EngineScaleHarmony, ClassesAndSlotFrequencies)
{
    const auto c = GetParam();
    auto s = plainSettings();
    s.root = c.root;
    s.scale = c.scale;
    auto engine = makeEngine(s, 48000.0);

    EXPECT_EQ(activeClasses(*engine), c.classes);

    // Slots 0, 1, 2, ... hold the harmony's notes from MIDI 48 upward, at most 32 of them.
    std::vector<int> expected;
    for (int n = 48; n <= 107 && expected.size() < 32; ++n)
        if (c.classes.count(n % 12) != 0)
            expected.push_back(n);

    const float level = 2.4f / std::sqrt(static_cast<float>(expected.size()));
    for (int slot = 0; slot < 128; ++slot)
    {
        const auto r = engine->resonator(0, slot);
        if (slot < static_cast<int>(expected.size()))
        {
            EXPECT_NEAR(slotHz(*engine, slot), midiHz(expected[static_cast<size_t>(slot)]), 1e-3 * midiHz(expected[static_cast<size_t>(slot)]))
                << "slot " << slot;
            EXPECT_FLOAT_EQ(r.levelTarget, level) << "slot " << slot;
            EXPECT_FLOAT_EQ(r.level, level) << "a prepared engine starts on its targets";
        }
        else
        {
            EXPECT_EQ(r.levelTarget, 0.0f) << "slot " << slot;
            EXPECT_EQ(r.gainTarget, 0.0f) << "slot " << slot;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    RootsAndScales, EngineScaleHarmony,
    ::testing::Values(ScaleCase { 0, 0, { 0, 2, 3, 5, 7, 8, 10 } },          // C Minor
                      ScaleCase { 0, 1, { 0, 2, 4, 5, 7, 9, 11 } },          // C Major
                      ScaleCase { 9, 1, { 9, 11, 1, 2, 4, 6, 8 } },          // A Major
                      ScaleCase { 4, 2, { 4, 7, 9, 11, 2 } },                // E Minor pentatonic
                      ScaleCase { 2, 3, { 2, 4, 5, 7, 9, 11, 0 } },          // D Dorian
                      ScaleCase { 7, 4, { 7, 10, 2, 5 } },                   // G Minor 7
                      ScaleCase { 5, 5, { 5, 9, 0, 4 } },                    // F Major 7
                      ScaleCase { 11, 6, { 11, 1, 6 } },                     // B Sus 2
                      ScaleCase { 3, 7, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } }, // Chromatic
                      ScaleCase { 0, 42, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } }, // index held at 7
                      ScaleCase { -1, 6, { 11, 1, 6 } }));                   // root taken mod 12

TEST(EngineScaleHarmony, ChromaticFillsMidi48To79)
{
    auto s = plainSettings();
    s.scale = 7;
    auto engine = makeEngine(s, 48000.0);
    for (int slot = 0; slot < 32; ++slot)
        EXPECT_NEAR(slotHz(*engine, slot), midiHz(48 + slot), 1e-3 * midiHz(48 + slot));
    EXPECT_EQ(engine->resonator(0, 32).levelTarget, 0.0f);
}

// Held notes drive the harmony in MIDI mode; the pedal keeps released notes; all-notes-off lifts
// the pedal too. Note calls take effect at the next frame.
TEST(EngineMidiHarmony, HeldNotesPedalAndAllNotesOff)
{
    auto s = plainSettings();
    s.midi = true;
    auto engine = makeEngine(s, 48000.0);
    auto frame = [&] { engine->tick(0.0f, 0.0f); };

    // No note held: the scale (C Minor) is the harmony.
    EXPECT_EQ(activeClasses(*engine), (std::set<int> { 0, 2, 3, 5, 7, 8, 10 }));

    engine->noteOn(60);
    engine->noteOn(64);
    frame();
    EXPECT_EQ(engine->noteCount(), 2);
    EXPECT_EQ(activeClasses(*engine), (std::set<int> { 0, 4 }));
    for (int slot = 0; slot < 128; ++slot)
    {
        const float expect = (slot == 60 || slot == 64) ? 2.4f / std::sqrt(2.0f) : 0.0f;
        EXPECT_FLOAT_EQ(engine->resonator(0, slot).levelTarget, expect) << slot;
        EXPECT_FLOAT_EQ(engine->resonator(1, slot).levelTarget, expect) << slot;
    }
    EXPECT_NEAR(slotHz(*engine, 60), midiHz(60), 1e-3 * midiHz(60));

    // Pedal down, release 60: it stays sustained.
    engine->sustain(true);
    engine->noteOff(60);
    frame();
    EXPECT_EQ(engine->noteCount(), 2);
    EXPECT_TRUE(engine->sustained[60]);

    // Pressing the sustained note again makes it held, no longer sustained.
    engine->noteOn(60);
    EXPECT_FALSE(engine->sustained[60]);
    frame();
    EXPECT_EQ(engine->noteCount(), 2);

    // Releasing the pedal keeps held notes only.
    engine->noteOff(64);
    frame();
    EXPECT_EQ(engine->noteCount(), 2);   // 64 is sustained now
    engine->sustain(false);
    frame();
    EXPECT_EQ(engine->noteCount(), 1);
    EXPECT_EQ(activeClasses(*engine), (std::set<int> { 0 }));

    // All notes off: nothing held, pedal up, harmony back to the scale.
    engine->sustain(true);
    engine->allNotesOff();
    EXPECT_FALSE(engine->pedal);
    frame();
    EXPECT_EQ(engine->noteCount(), 0);
    EXPECT_EQ(activeClasses(*engine), (std::set<int> { 0, 2, 3, 5, 7, 8, 10 }));

    // After all-notes-off the pedal is up even though no pedal release came.
    engine->noteOn(62);
    engine->noteOff(62);
    frame();
    EXPECT_EQ(engine->noteCount(), 0);
}

TEST(EngineMidiHarmony, NotePressedTwiceNeedsTwoReleases)
{
    auto s = plainSettings();
    s.midi = true;
    auto engine = makeEngine(s, 48000.0);
    engine->noteOn(67);
    engine->noteOn(67);
    engine->noteOff(67);
    engine->tick(0.0f, 0.0f);
    EXPECT_EQ(engine->noteCount(), 1);
    engine->noteOff(67);
    engine->tick(0.0f, 0.0f);
    EXPECT_EQ(engine->noteCount(), 0);

    // Out-of-range notes and releases of unheld notes change nothing.
    engine->noteOn(-1);
    engine->noteOn(128);
    engine->noteOff(50);
    EXPECT_FALSE(engine->retune);
    engine->tick(0.0f, 0.0f);
    EXPECT_EQ(engine->noteCount(), 0);
}

// Which setting changes rebuild the tuning at once. A pending note change shows whether the
// rebuild ran: it is counted only by a retune.
struct RetuneCase
{
    const char* name;
    void (*change)(prism::Settings&);
    bool retunes;
};

class EngineRetune : public ::testing::TestWithParam<RetuneCase> {};

TEST_P(EngineRetune, OnlyTuningInputsRetune)
{
    const auto c = GetParam();
    auto s = plainSettings();
    auto engine = makeEngine(s, 48000.0);
    engine->noteOn(60);
    ASSERT_TRUE(engine->retune);
    c.change(s);
    engine->setSettings(s, false);
    EXPECT_EQ(engine->noteCount(), c.retunes ? 1 : 0) << c.name;
    EXPECT_EQ(engine->retune, ! c.retunes) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EngineRetune,
    ::testing::Values(
        RetuneCase { "mix", [](prism::Settings& s) { s.mix = 0.2f; }, false },
        RetuneCase { "width", [](prism::Settings& s) { s.width = 1.0f; }, false },
        RetuneCase { "colour", [](prism::Settings& s) { s.colour = 0.1f; }, false },
        RetuneCase { "spectral", [](prism::Settings& s) { s.spectral = 0.9f; }, false },
        RetuneCase { "output", [](prism::Settings& s) { s.output = -10.0f; }, false },
        RetuneCase { "grainSize", [](prism::Settings& s) { s.grains.size = 300.0f; }, false },
        RetuneCase { "decayTiny", [](prism::Settings& s) { s.decay = std::nextafter(s.decay, 1.0f); }, true },
        RetuneCase { "material", [](prism::Settings& s) { s.material = 2.0f; }, true },
        RetuneCase { "root", [](prism::Settings& s) { s.root = 3; }, true },
        RetuneCase { "scale", [](prism::Settings& s) { s.scale = 5; }, true },
        RetuneCase { "midi", [](prism::Settings& s) { s.midi = true; }, true },
        RetuneCase { "sampleRoot", [](prism::Settings& s) { s.sampleRoot = 61; }, true },
        RetuneCase { "grainTrigger", [](prism::Settings& s) { s.grains.trigger = 1; }, true }),
    [](const auto& info) { return std::string(info.param.name); });

// The slot of MIDI note 69 at 48 kHz, Crystal, decay 0.55: its targets follow the tuning
// formulas; the left bank's slot is not detuned (69 mod 3 = 0).
TEST(EngineTuning, Note69CoefficientsFollowTheFormulas)
{
    auto s = plainSettings();
    s.midi = true;
    auto engine = makeEngine(s, 48000.0);
    engine->noteOn(69);
    engine->tick(0.0f, 0.0f);

    const double sr = 48000.0;
    const double f = 440.0;
    const double T = 2.8 * 0.55 + 0.08;
    const double r = std::exp(-6.907755 / (T / std::pow(f / 260.0, 0.25) * sr));
    const double w = 2.0 * M_PI * f / sr;
    const double a = std::sin(w) / 4.8;
    const double d = 1.0 / (1.0 + a);
    const double inc = f / sr;

    for (int bank = 0; bank < 2; ++bank)
    {
        const auto slot = engine->resonator(bank, 69);
        EXPECT_NEAR(slot.a1Target, 2.0 * r * std::cos(w), 2e-6);
        EXPECT_NEAR(slot.a2Target, -r * r, 2e-6);
        EXPECT_NEAR(slot.gainTarget, (1.0 - r) * 2.5, 1e-7);
        EXPECT_NEAR(slot.b0Target, a * d, 1e-7);
        EXPECT_NEAR(slot.c1Target, -2.0 * std::cos(w) * d, 2e-6);
        EXPECT_NEAR(slot.c2Target, (1.0 - a) * d, 2e-6);
        EXPECT_NEAR(slot.stepSinTarget, std::sin(w), 1e-6);
        EXPECT_NEAR(slot.stepCosTarget, std::cos(w), 1e-6);
        EXPECT_NEAR(slot.incrementTarget, inc, 1e-8);
        EXPECT_EQ(slot.mipLevel, static_cast<int>(std::ceil(std::log2(inc * 581.8182))));
        EXPECT_FLOAT_EQ(slot.levelTarget, 2.4f);
        // One frame later the coefficients are gliding toward their targets, not on them.
        EXPECT_GT(slot.a1, 0.0f);
        EXPECT_LT(slot.a1, slot.a1Target);
    }
}

// Detune: left down, right up by 0.065 % times (slot mod 3); Metal raises slot g by
// 0.18 % times (g mod 5) squared; a frequency above 0.44 / 0.42 of the rate is held there.
TEST(EngineTuning, MaterialDetuneAndNyquistLimits)
{
    auto s = plainSettings();
    s.midi = true;
    s.material = 2.0f;   // Metal
    auto engine = makeEngine(s, 22050.0);
    engine->noteOn(70);    // slot 70: 70 mod 3 = 1, 70 mod 5 = 0
    engine->noteOn(71);    // slot 71: 71 mod 3 = 2, 71 mod 5 = 1
    engine->noteOn(124);   // 10.5 kHz, above both limits at 22.05 kHz
    engine->tick(0.0f, 0.0f);

    const double f70 = midiHz(70);
    EXPECT_NEAR(engine->resonator(0, 70).incrementTarget * 22050.0, f70 * (1.0 - 0.00065), 1e-3);
    EXPECT_NEAR(engine->resonator(1, 70).incrementTarget * 22050.0, f70 * (1.0 + 0.00065), 1e-3);
    const double f71 = midiHz(71) * 1.0018;
    EXPECT_NEAR(engine->resonator(0, 71).incrementTarget * 22050.0, f71 * (1.0 - 0.0013), 1e-3);
    EXPECT_NEAR(engine->resonator(1, 71).incrementTarget * 22050.0, f71 * (1.0 + 0.0013), 1e-3);

    const auto high = engine->resonator(0, 124);
    EXPECT_NEAR(high.incrementTarget, 0.42, 1e-6);
    EXPECT_NEAR(high.a1Target / (2.0 * std::sqrt(-high.a2Target)), std::cos(2.0 * M_PI * 0.44), 1e-5);
    EXPECT_EQ(high.mipLevel, 8);

    // Membrane shortens every decay to 0.18 of Crystal's: r^(1/0.18) per sample relation.
    auto crystal = plainSettings();
    crystal.midi = true;
    auto membrane = crystal;
    membrane.material = 3.0f;
    auto a = makeEngine(crystal, 48000.0);
    auto b = makeEngine(membrane, 48000.0);
    a->noteOn(57);
    b->noteOn(57);
    a->tick(0.0f, 0.0f);
    b->tick(0.0f, 0.0f);
    const double ra = std::sqrt(-a->resonator(0, 57).a2Target);
    const double rb = std::sqrt(-b->resonator(0, 57).a2Target);
    EXPECT_NEAR(std::log(rb) / std::log(ra), 1.0 / 0.18, 0.01);   // r is single precision near 1
}

// White noise through a C major harmony: the effect's spectrum stands on the harmony's notes.
TEST(EngineColour, WhiteNoiseComesOutOnTheHarmonysNotes)
{
    const double rate = 48000.0;
    auto s = plainSettings();
    s.scale = 1;          // Major
    s.root = 0;           // C
    s.colour = 1.0f;      // no dry high band in the wet signal
    s.spectral = 0.0f;
    s.motion = 0.0f;      // no feedback delay
    s.mix = 1.0f;
    s.output = 0.0f;
    auto engine = makeEngine(s, rate);

    const size_t n = 3 * 48000;
    const auto in = noise(n, 0.2f, 11);
    const auto out = render(*engine, in, s);

    // The effect alone: output minus the latency-matched dry signal.
    constexpr int order = 16;
    constexpr int size = 1 << order;
    std::vector<float> buffer(2 * size, 0.0f);
    const size_t start = n - size;
    for (int i = 0; i < size; ++i)
    {
        const size_t k = start + static_cast<size_t>(i);
        const float w = 0.5f - 0.5f * std::cos(2.0f * juce::MathConstants<float>::pi * i / size);
        buffer[static_cast<size_t>(i)] = (out.left[k] - in.left[k - 2048]) * w;
    }
    juce::dsp::FFT fft(order);
    fft.performFrequencyOnlyForwardTransform(buffer.data());

    auto bandPower = [&](double hz)
    {
        // +-20 cents around the note
        const auto lo = static_cast<int>(hz * std::pow(2.0, -0.2 / 12.0) * size / rate);
        const auto hi = static_cast<int>(hz * std::pow(2.0, 0.2 / 12.0) * size / rate) + 1;
        double p = 0.0;
        for (int b = lo; b <= hi; ++b)
            p += static_cast<double>(buffer[static_cast<size_t>(b)]) * buffer[static_cast<size_t>(b)];
        return p / (hi - lo + 1);
    };

    double inScale = 0.0, outScale = 0.0;
    int nIn = 0, nOut = 0;
    const std::set<int> major { 0, 2, 4, 5, 7, 9, 11 };
    for (int note = 48; note <= 83; ++note)
    {
        const double p = bandPower(midiHz(note));
        if (major.count(note % 12) != 0)
        {
            inScale += p;
            ++nIn;
        }
        else
        {
            outScale += p;
            ++nOut;
        }
    }
    const double ratioDb = 10.0 * std::log10((inScale / nIn) / (outScale / nOut));
    EXPECT_GT(ratioDb, 12.0) << "in-scale notes should stand well above the others";

    // Every single note of the scale between C3 and B5 stands above every note outside it.
    double weakestIn = 1e300, strongestOut = 0.0;
    for (int note = 48; note <= 83; ++note)
    {
        const double p = bandPower(midiHz(note));
        if (major.count(note % 12) != 0)
            weakestIn = std::min(weakestIn, p);
        else
            strongestOut = std::max(strongestOut, p);
    }
    EXPECT_GT(weakestIn, strongestOut);
}

} // namespace
