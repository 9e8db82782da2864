// The 38 factory programs: what each writes and leaves alone, the program list and its lookups, and
// what a host's listener sees during a program change.

#include "ProcessorKit.h"
#include "support/AllocCounter.h"

#include "engine/Wavetable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>

namespace
{
using I = ZindoVexlaProcessor::Index;

// The editor page a program must open on, checked afterwards through uiPage, uiSpace and uiChop.
enum class Page
{
    colour,
    grains,
    space,
    chop
};

// One row per factory program, holding its zero-based index and the name the program list must
// show.
struct ProgramRow
{
    int program;
    const char* name;
    Page page;
    // A value of 1 expects template1Word in chopPattern, and any other value expects
    // template4Word. Only "35  Drums / Leave Air" uses 1.
    int pattern;          // chop template
    const char* values;   // "id value, ..." where the program differs from the parameter defaults
};

// Every value a program writes, written out by hand. A parameter a row does not list is at its
// default, except "gesturePlay", which every program turns off.
const ProgramRow programRows[] {
    { 0, "01  Prismatic Bass", Page::colour, 4,
      "" },
    { 1, "02  Glass Garden", Page::colour, 4,
      "colour 1, spectral 0.12, decay 0.8, motion 0.4, rate 0.16, width 0.85, mix 0.85, lowcut 110, "
      "transient 0.3, output -4, scale 5, life 0.3" },
    { 2, "03  Wooden Vexla", Page::colour, 4,
      "colour 0.8, spectral 0.08, decay 0.42, material 1, motion 0.25, rate 0.24, width 0.5, mix 0.75, "
      "transient 0.5, scale 2, life 0.35" },
    { 3, "04  Liquid Chrome", Page::colour, 4,
      "colour 1, spectral 0.72, decay 0.5, material 2, motion 0.55, rate 1.2, width 0.75, mix 0.95, "
      "lowcut 90, transient 0.15, output -5, scale 4, morph 0.15, life 0.3, drive 0.5, fracture 0.45, "
      "seed 28" },
    { 4, "05  Vocal Halo", Page::colour, 4,
      "colour 0.78, spectral 0.45, decay 0.65, motion 0.3, rate 0.12, width 0.8, mix 0.6, lowcut 180, "
      "transient 0.5, scale 1, life 0.35" },
    { 5, "06  Drum Flora", Page::colour, 4,
      "colour 0.9, spectral 0.1, decay 0.24, material 3, motion 0.35, rate 2, mix 0.7, lowcut 140, "
      "transient 0.65, output -4, scale 3, morph 0.12, life 0.25, drive 0.4, fracture 0.3, seed 37" },
    { 6, "07  Neon Rupture", Page::colour, 4,
      "colour 1, spectral 0.72, decay 0.5, material 2, motion 0.55, rate 1.2, width 0.75, mix 0.95, "
      "lowcut 90, transient 0.15, output -5, scale 4, morph 1, life 0.35, drive 0.8, fracture 0.7, "
      "seed 67" },
    { 7, "08  Reverse Vexla", Page::colour, 4,
      "colour 1, spectral 0.12, decay 0.8, motion 0.4, rate 0.16, width 0.85, mix 0.85, lowcut 110, "
      "transient 0.3, output -4, scale 5, morph 0.85, life 0.5, drive 0.5, fracture 0.88, pattern 2, "
      "seed 91" },
    { 8, "09  Broken Clock", Page::colour, 4,
      "colour 0.9, spectral 0.1, decay 0.24, material 3, motion 0.35, rate 2, mix 0.7, lowcut 140, "
      "transient 0.65, output -4, scale 3, morph 1, life 0.3, drive 0.65, fracture 0.95, pattern 1, "
      "seed 43" },
    { 9, "10  Breathing Glass", Page::colour, 4,
      "colour 1, spectral 0.12, decay 0.8, motion 0.4, rate 0.16, width 0.85, mix 0.85, lowcut 110, "
      "transient 0.3, output -4, scale 5, life 0.9, drive 0.3, fracture 0.2, seed 81" },
    { 10, "11  Biolume", Page::colour, 4,
      "morph 0.32, life 0.82, drive 0.5, seed 106" },
    { 11, "12  Orbit Garden", Page::colour, 4,
      "colour 0.78, spectral 0.45, decay 0.65, motion 0.3, rate 0.12, width 0.8, mix 0.6, lowcut 180, "
      "transient 0.5, scale 1, morph 0.2, life 0.72, drive 0.4, fracture 0.55, pattern 3, seed 133" },
    { 12, "13  Grain Garden", Page::grains, 4,
      "colour 1, spectral 0.12, decay 0.8, motion 0.4, rate 0.16, width 0.85, mix 0.85, lowcut 110, "
      "transient 0.3, output -4, scale 5, life 0.3, granEnabled 1, granMix 0.65, grainSize 95, "
      "grainDensity 30, grainReverse 0.2" },
    { 13, "14  Velvet Particles", Page::grains, 4,
      "colour 1, spectral 0.12, decay 0.8, motion 0.4, rate 0.16, width 0.85, mix 0.85, lowcut 110, "
      "transient 0.3, output -4, scale 5, life 0.3, granEnabled 1, granMix 0.65, grainSize 240, "
      "grainDensity 42, grainReverse 0.2, grainWindow 1" },
    { 14, "15  Shattered Cloud", Page::grains, 4,
      "colour 1, spectral 0.72, decay 0.5, material 2, motion 0.55, rate 1.2, width 0.75, mix 0.95, "
      "lowcut 90, transient 0.15, output -5, scale 4, morph 1, life 0.35, drive 0.8, fracture 0.7, "
      "seed 67, granEnabled 1, granMix 0.72, grainSize 95, grainDensity 30, grainPitch 7, "
      "grainReverse 0.65" },
    { 15, "16  Hammer Vexla", Page::colour, 4,
      "colour 0.91, decay 0.34, motion 0.04, mix 0.89, transient 0.44" },
    { 16, "17  Velvet Reese", Page::colour, 4,
      "colour 1, spectral 0.48, decay 0.5, material 2, motion 0.19, rate 1.2, width 0.83, mix 0.95, "
      "lowcut 148, transient 0.27, output -4, scale 4, life 0.3, drive 0.5, fracture 0.45, seed 28" },
    { 17, "18  Chrome Teeth", Page::colour, 4,
      "colour 1, spectral 0.84, decay 0.27, material 2, motion 0.08, rate 1.2, width 0.75, mix 0.95, "
      "lowcut 90, transient 0.46, output -4, scale 4, morph 0.16, life 0.3, drive 0.5, fracture 0.45, "
      "seed 28" },
    { 18, "19  Silk Formant", Page::colour, 4,
      "colour 0.55, spectral 0.64, decay 0.65, motion 0.12, rate 0.12, width 0.8, mix 0.63, "
      "lowcut 180, transient 0.42, output -2, scale 1, life 0.35" },
    { 19, "20  Porcelain Kit", Page::colour, 4,
      "colour 0.73, spectral 0.1, decay 0.17, material 3, motion 0.03, rate 2, mix 0.77, lowcut 140, "
      "transient 0.58, output -2, scale 3, life 0.25, drive 0.4, fracture 0.3, seed 37" },
    { 20, "21  Razor Repeat", Page::colour, 4,
      "colour 0.9, spectral 0.1, decay 0.24, material 3, motion 0.06, rate 2, mix 0.84, lowcut 140, "
      "transient 0.36, scale 3, morph 1, life 0.3, drive 0.53, fracture 0.77, pattern 1, seed 43" },
    { 21, "22  Backward Ember", Page::colour, 4,
      "colour 1, spectral 0.12, decay 0.8, motion 0.4, rate 0.16, width 0.85, mix 0.85, lowcut 110, "
      "transient 0.3, output -4, scale 5, morph 0.85, life 0.5, drive 0.36, fracture 0.79, pattern 2, "
      "seed 91, colorEcho 0.21, echoStyle 2" },
    { 22, "23  Haze Loom", Page::grains, 4,
      "colour 1, spectral 0.12, decay 0.8, motion 0.4, rate 0.16, width 0.85, mix 0.85, lowcut 110, "
      "transient 0.3, output -4, scale 5, life 0.3, granEnabled 1, granMix 0.68, grainSize 235, "
      "grainDensity 34, grainSpray 0.62, grainWindow 1" },
    { 23, "24  Split Lantern", Page::grains, 4,
      "output -4, morph 0.32, life 0.82, drive 0.5, seed 106, granEnabled 1, granMix 0.47, "
      "grainSize 52, grainDensity 45, grainPitch 7, grainReverse 0.26" },
    { 24, "25  Amber Slap", Page::space, 4,
      "colour 0.9, spectral 0.1, decay 0.24, material 3, motion 0.35, rate 2, mix 0.7, lowcut 140, "
      "transient 0.65, scale 3, life 0.25, drive 0.4, fracture 0.3, seed 37, spaceMode 1, spaceRoom 0, "
      "spacePattern 3, spaceWash 0.26, spaceTime 138, spaceFeedback 0.24" },
    { 25, "26  Saturn Choir", Page::space, 4,
      "colour 1, spectral 0.12, decay 0.8, motion 0.4, rate 0.16, width 0.85, mix 0.85, lowcut 110, "
      "transient 0.3, output -5, scale 5, life 0.3, spaceMode 1, spaceRoom 5, spacePattern 4, "
      "spaceWash 0.67, spaceEcho 0.27, spaceTime 418, spaceFeedback 0.38" },
    { 26, "27  Gravity Wake", Page::space, 4,
      "colour 0.78, spectral 0.45, decay 0.65, motion 0.3, rate 0.12, width 0.8, mix 0.6, lowcut 180, "
      "transient 0.5, output -5, scale 1, life 0.72, drive 0.4, fracture 0.55, pattern 3, seed 133, "
      "spaceMode 1, spaceRoom 4, spacePattern 5, spaceWash 0.62, spaceEcho 0.42, spaceTime 500, "
      "spaceFeedback 0.45" },
    { 27, "28  Prism Punch", Page::colour, 4,
      "colour 0.96, spectral 0.76, decay 0.28, motion 0.03, lowcut 122, transient 0.49" },
    { 28, "29  Chromatic Trails", Page::colour, 4,
      "colour 0.62, spectral 0.12, decay 0.8, motion 0.06, rate 0.16, width 0.85, mix 0.85, "
      "lowcut 110, transient 0.3, output -5, scale 5, life 0.42, drive 0.3, fracture 0.2, seed 81, "
      "colorEcho 0.53" },
    { 29, "30  Cut Glass", Page::colour, 4,
      "colour 0.9, spectral 0.1, decay 0.24, material 3, motion 0.35, rate 2, mix 0.83, lowcut 140, "
      "transient 0.47, output -5, scale 3, morph 1, life 0.3, drive 0.68, fracture 0.7, pattern 1, "
      "seed 43, colorEcho 0.29, echoStyle 2" },
    { 30, "31  Pollen Drift", Page::grains, 4,
      "colour 1, spectral 0.12, decay 0.8, motion 0.4, rate 0.16, width 0.85, mix 0.85, lowcut 110, "
      "transient 0.3, output -5, scale 5, life 0.3, granEnabled 1, grainSize 170, grainDensity 36, "
      "grainPitch 12, grainSpread 0.88, grainReverse 0.23" },
    { 31, "32  Copper Orbit", Page::space, 4,
      "colour 0.78, spectral 0.45, decay 0.65, motion 0.3, rate 0.12, width 0.8, mix 0.6, lowcut 180, "
      "transient 0.5, output -5, scale 1, life 0.35, spaceMode 1, spaceRoom 2, spacePattern 4, "
      "spaceWash 0.44, spaceEcho 0.32, spaceTime 282, spaceFeedback 0.38" },
    { 32, "33  Bass / Keep the Hit", Page::colour, 4,
      "colour 0.84, spectral 0.61, decay 0.32, motion 0.02, lowcut 138, transient 0.68" },
    { 33, "34  Bass / Chord Replies", Page::chop, 4,
      "colour 0.88, mix 1, transient 0.49, midi 1, chopEnabled 1, chopSub 1, cutGlass 0.83" },
    { 34, "35  Drums / Leave Air", Page::chop, 1,
      "colour 0.9, spectral 0.1, decay 0.24, material 3, motion 0.03, rate 2, mix 1, lowcut 140, "
      "transient 0.67, output -4, scale 3, morph 0.12, life 0.25, drive 0.4, fracture 0.3, seed 37, "
      "chopEnabled 1, chopEdge 4, chopGhost 0.45" },
    { 35, "36  Pad / Field Bed", Page::space, 4,
      "colour 1, spectral 0.12, decay 0.8, motion 0.4, rate 0.16, width 0.85, mix 0.85, lowcut 110, "
      "transient 0.3, output -4, scale 5, life 0.3, spaceMode 1, spaceWash 0.38, spaceEcho 0.13, "
      "spaceBed 0.34, spaceDuck 0.62, spaceSend 0.4" },
    { 36, "37  Vocal / Soft Grains", Page::grains, 4,
      "colour 0.78, spectral 0.45, decay 0.65, motion 0.3, rate 0.12, width 0.8, mix 0.6, lowcut 180, "
      "transient 0.59, scale 1, life 0.35, granEnabled 1, granMix 0.31, grainSize 135, "
      "grainDensity 20, grainSpread 0.69" },
    { 37, "38  Drop / Evolve", Page::chop, 4,
      "colour 1, spectral 0.72, decay 0.5, material 2, motion 0.55, rate 1.2, width 0.75, mix 0.95, "
      "lowcut 90, transient 0.43, output -5, scale 4, morph 0.15, life 0.3, drive 0.5, fracture 0.45, "
      "seed 28, colorWave 2, chopEnabled 1, chopSub 1, cutGlass 0.28, performanceScan 0.88, "
      "performanceGlass 0.69" },
};

// gtest calls PrintTo when it shows a parameter value, so a failing instance prints the program
// name instead of raw bytes.
void PrintTo(const ProgramRow& row, std::ostream* os)
{
    *os << row.name;
}

// The chopPattern words expected after loading a program with pattern 4 or pattern 1; each is
// compared as a whole 64-bit word.
constexpr std::uint64_t template4Word = 0x53E7BD7357ADull;
constexpr std::uint64_t template1Word = 0x68B85860B8C8ull;

// The four parameters no program writes (but "midi" for the chord program).
const std::array<int, 4> unwritten { I::midi, I::sampleRoot, I::layerPosition, I::gestureBars };

// Maps an index to its parameter object through the static ids array, which follows the host
// list's order.
juce::RangedAudioParameter& parameter(ZindoVexlaProcessor& p, int index)
{
    return *p.parameters.getParameter(ZindoVexlaProcessor::ids[static_cast<size_t>(index)]);
}

// The smallest step a parameter can take: its interval, or one step of a choice, switch or integer.
float stepOf(ZindoVexlaProcessor& p, int index)
{
    // Used as a tolerance: program values must land within a quarter of this step.
    auto& param = parameter(p, index);
    const auto& range = param.getNormalisableRange();
    if (dynamic_cast<juce::AudioParameterBool*>(&param) != nullptr)
        return 1.0f;
    // Percent floats give 0.001, and choices and integers give their interval of 1. A zero
    // interval falls back to 1e-4.
    return range.interval > 0.0f ? range.interval : 1.0e-4f;
}

int valueCount(ZindoVexlaProcessor& p, int index)
{
    auto& param = parameter(p, index);
    const auto& range = param.getNormalisableRange();
    if (dynamic_cast<juce::AudioParameterBool*>(&param) != nullptr)
        return 2;
    if (dynamic_cast<juce::AudioParameterFloat*>(&param) != nullptr)
        return 1000000;
    return static_cast<int>(std::lround((range.end - range.start) / range.interval)) + 1;
}

// Builds the real-unit value of every parameter after the program loads. It starts from the
// defaults, forces gesturePlay to 0, then lets each pair in row.values overwrite its parameter.
std::array<float, ZindoVexlaProcessor::numParameters> expectedValues(const ProgramRow& row)
{
    std::array<float, ZindoVexlaProcessor::numParameters> values = ZindoVexlaProcessor::defaults;
    values[I::gesturePlay] = 0.0f;

    juce::StringArray pairs;
    // Splits on commas only; each token is then cut at its first space, so "output -4" gives id
    // "output" and value -4.
    pairs.addTokens(row.values, ",", "");
    for (auto pair : pairs)
    {
        pair = pair.trim();
        // Tokens that trim to nothing are skipped, so a row with no values keeps the defaults.
        if (pair.isEmpty())
            continue;
        const auto id = pair.upToFirstOccurrenceOf(" ", false, false);
        const float value = pair.fromFirstOccurrenceOf(" ", false, false).getFloatValue();
        bool known = false;
        // Every id is compared; an id that matches none fails the test through EXPECT, instead of
        // silently leaving that parameter at its default.
        for (size_t k = 0; k < ZindoVexlaProcessor::ids.size(); ++k)
        {
            if (id == ZindoVexlaProcessor::ids[k])
            {
                values[k] = value;
                known = true;
            }
        }
        EXPECT_TRUE(known) << id;
    }
    return values;
}

// A value of the parameter's range that differs from `avoid` and, for a parameter with more than
// two values, also from its default.
float differentValue(ZindoVexlaProcessor& p, int index, float avoid)
{
    // Two-valued parameters simply take whichever of 0 and 1 is not avoid. Others try fixed
    // normalised points, converted to snapped real values, and take the first one more than half a
    // step from both avoid and the default. For example, colour with expected 1 and default 0.94
    // gets 0.37.
    auto& param = parameter(p, index);
    const float step = stepOf(p, index);
    const float def = ZindoVexlaProcessor::defaults[static_cast<size_t>(index)];
    if (valueCount(p, index) == 2)
        return avoid > 0.5f ? 0.0f : 1.0f;

    for (const float f : { 0.37f, 0.61f, 0.13f, 0.87f, 0.5f, 0.0f, 1.0f })
    {
        const float v = param.convertFrom0to1(f);
        if (std::abs(v - avoid) > step * 0.5f && std::abs(v - def) > step * 0.5f)
            return v;
    }
    // Reached only when all seven points sit near avoid or near the default. Returning avoid would
    // leave the parameter already at the program's value, so the failure is recorded.
    ADD_FAILURE() << "no value to move " << ZindoVexlaProcessor::ids[static_cast<size_t>(index)] << " to";
    return avoid;
}

// A user colour table of one frame, so the test can see that a program leaves it alone.
void installUserTable(ZindoVexlaProcessor& p)
{
    // One frame holding a sine with three periods per 1024 samples, installed as the store's only
    // table. Its version and saved text are compared after the program change.
    std::array<float, zindoWave::cycleLength> cycle {};
    for (size_t i = 0; i < cycle.size(); ++i)
        cycle[i] = std::sin(2.0f * juce::MathConstants<float>::pi * 3.0f * static_cast<float>(i) / 1024.0f);
    p.colorWaveStore.replace({ zindoWave::build(cycle) });
}

class ProgramTable : public ::testing::TestWithParam<ProgramRow>
{
};

// Every parameter is first moved away from the program's value, and the non-parameter state is set
// to marked values. A single setCurrentProgram call must then write every expected value and leave
// the unwritten parameters and user settings alone. It must also reset the per-take state.
TEST_P(ProgramTable, WritesExactlyTheProgramAndResetsTheStrip)
{
    const auto& row = GetParam();
    const int program = row.program;
    // Computed from static data before the processor exists.
    const auto expected = expectedValues(row);

    ZindoVexlaProcessor p;
    installUserTable(p);
    p.mutate();   // so that the program has an undo record to drop
    ASSERT_TRUE(p.undoAvailable.load());

    // Every parameter away from the program's value (and from its default).
    for (int i = 0; i < ZindoVexlaProcessor::numParameters; ++i)
        p.setParameterValue(ZindoVexlaProcessor::ids[static_cast<size_t>(i)],
                            differentValue(p, i, expected[static_cast<size_t>(i)]));
    // The chord program must be seen turning MIDI on.
    p.setParameterValue("midi", program == 33 ? 0.0f : 1.0f);

    // Snapshot, in real units, of the unwritten parameters after the moves; they must still hold
    // exactly these values after the program change.
    std::array<float, 4> kept {};
    for (size_t k = 0; k < unwritten.size(); ++k)
        kept[k] = p.rawValues[static_cast<size_t>(unwritten[k])]->load();

    // Marked nonzero values for the state a program change must clear: cut details, locks, the
    // audition step, the monitor mode, the page flags and the chop pattern.
    for (auto& d : p.cutDetails)
        d.store(0x12345);
    p.cutLocks.store(15);
    p.auditionStep.store(5);
    p.monitorMode.store(3);
    p.uiPage.store(1);
    p.uiSpace.store(true);
    p.uiChop.store(true);
    p.chopPattern.store(0x123456789ull);
    // mutationScope and uiScale are marked as well, but these two must survive the program change
    // unchanged.
    p.mutationScope.store(2);
    p.uiScale.store(1.2f);
    // The table version, the saved table text and the state generation are recorded before the
    // change so they can be compared exactly afterwards.
    const int tableVersion = p.colorWaveStore.version.load();
    const auto tableText = p.colorWaveStore.save();
    const int generation = p.stateGeneration.load();

    p.setCurrentProgram(program);

    for (int i = 0; i < ZindoVexlaProcessor::numParameters; ++i)
    {
        const auto id = ZindoVexlaProcessor::ids[static_cast<size_t>(i)];
        const float value = p.rawValues[static_cast<size_t>(i)]->load();
        const auto at = std::find(unwritten.begin(), unwritten.end(), i);
        // Unwritten parameters must hold their kept value exactly, except midi on program 33.
        // Every other parameter must be within a quarter step of expected: 0.00025 for a percent
        // and 0.25 for a choice index.
        if (at != unwritten.end() && ! (program == 33 && i == I::midi))
            EXPECT_EQ(value, kept[static_cast<size_t>(at - unwritten.begin())]) << id << " must not be written";
        else
            EXPECT_NEAR(value, expected[static_cast<size_t>(i)], stepOf(p, i) * 0.25f) << id;
    }
    // Program 33 started with midi at 0, so reading exactly 1 proves the program itself turned it
    // on.
    if (program == 33)
        EXPECT_EQ(p.rawValues[I::midi]->load(), 1.0f);

    const bool grains = row.page == Page::grains;
    // Only the grains page sets uiPage to 1; colour, space and chop programs all use 0 and are
    // told apart by uiSpace and uiChop.
    EXPECT_EQ(p.uiPage.load(), grains ? 1 : 0);
    EXPECT_EQ(p.uiSpace.load(), row.page == Page::space);
    EXPECT_EQ(p.uiChop.load(), row.page == Page::chop);
    EXPECT_EQ(p.chopPattern.load(), row.pattern == 1 ? template1Word : template4Word);

    for (auto& d : p.cutDetails)
        EXPECT_EQ(d.load(), 0);
    EXPECT_EQ(p.cutLocks.load(), 0);
    // -1 means no audition step is selected.
    EXPECT_EQ(p.auditionStep.load(), -1);
    EXPECT_EQ(p.monitorMode.load(), 0);
    EXPECT_EQ(p.getCurrentProgram(), program);
    // The undo record that mutate() made must be dropped, and the generation must rise by exactly
    // one for the single program change.
    EXPECT_FALSE(p.undoAvailable.load());
    EXPECT_EQ(p.stateGeneration.load(), generation + 1);

    // Settings that are not part of a program must keep their marked values.
    EXPECT_EQ(p.mutationScope.load(), 2);
    EXPECT_EQ(p.uiScale.load(), 1.2f);
    EXPECT_EQ(p.colorWaveStore.version.load(), tableVersion);
    EXPECT_EQ(p.colorWaveStore.save(), tableText);
    // The row's name must match the list, which keeps programRows and the processor's program
    // order aligned.
    EXPECT_EQ(p.getProgramName(program), juce::String(row.name));
}

// Names each instance ProgramN with the zero-based index, for example Program33 for "34  Bass /
// Chord Replies".
INSTANTIATE_TEST_SUITE_P(AllPrograms, ProgramTable, ::testing::ValuesIn(programRows),
                         [](const ::testing::TestParamInfo<ProgramRow>& info)
                         { return "Program" + std::to_string(info.param.program); });

// ---------------------------------------------------------------------------------------------
// The program list and its lookups

struct ProgramText
{
    const char* name;
    // Category number 1..6 as returned by getProgramCategory.
    int category;
    const char* hint;
    // Requirements text; it is empty for the first 32 programs and set only for the last six.
    const char* requirements;
};

// Expected list texts for indices 0..37; each index is one less than the number at the start of
// its name.
const ProgramText programTexts[38] {
    { "01  Prismatic Bass", 1,
      "Start here for MIDI-controlled bass color and a protected attack.",
      "" },
    { "02  Glass Garden", 2,
      "Airy resonances for pads and sparse melodic material.",
      "" },
    { "03  Wooden Vexla", 2,
      "A woody body for plucks, keys and short notes.",
      "" },
    { "04  Liquid Chrome", 1,
      "Bright, wide metal color for sustained bass.",
      "" },
    { "05  Vocal Halo", 2,
      "A soft halo around vocal phrasing.",
      "" },
    { "06  Drum Flora", 2,
      "Short membrane color around original drum hits.",
      "" },
    { "07  Neon Rupture", 3,
      "Wide saturated fragments and scatter.",
      "" },
    { "08  Reverse Vexla", 3,
      "Reversed slices following the host beat.",
      "" },
    { "09  Broken Clock", 3,
      "Fast repeat cuts for rhythmic material.",
      "" },
    { "10  Breathing Glass", 2,
      "Slow motion around a clear glass body.",
      "" },
    { "11  Biolume", 2,
      "Living stereo color for long notes.",
      "" },
    { "12  Orbit Garden", 2,
      "Gentle dropouts and drifting color.",
      "" },
    { "13  Grain Garden", 4,
      "Live grains over the incoming sound.",
      "" },
    { "14  Velvet Particles", 4,
      "Long soft grains for pads and sustained tones.",
      "" },
    { "15  Shattered Cloud", 4,
      "Higher, reversed grains with Ruin texture.",
      "" },
    { "16  Hammer Vexla", 1,
      "Short bass hits with a hard original edge and a tuned body.",
      "" },
    { "17  Velvet Reese", 1,
      "Sustained Reese bass with wide color above a protected sub.",
      "" },
    { "18  Chrome Teeth", 1,
      "Bright upper harmonics for tight, syncopated bass phrases.",
      "" },
    { "19  Silk Formant", 2,
      "Gentle pitched color around vocal consonants and phrasing.",
      "" },
    { "20  Porcelain Kit", 2,
      "Dry drum attacks with a short resonant body.",
      "" },
    { "21  Razor Repeat", 3,
      "Tight repeat cuts with an intact leading edge.",
      "" },
    { "22  Backward Ember", 3,
      "Reversed fragments with a short shadow after each hit.",
      "" },
    { "23  Haze Loom", 4,
      "Slow live grains for pads, bowed tones and sustained synths.",
      "" },
    { "24  Split Lantern", 4,
      "Short pitched grains jump above the incoming rhythm.",
      "" },
    { "25  Amber Slap", 5,
      "Compact room and slap for drums and clipped vocals.",
      "" },
    { "26  Saturn Choir", 5,
      "Octave reverb and drifting stereo repeats for long notes.",
      "" },
    { "27  Gravity Wake", 5,
      "Reverse echoes swell into a dark, delayed reverb.",
      "" },
    { "28  Prism Punch", 1,
      "Spectral bass color with a firm sub and a short, clean attack.",
      "" },
    { "29  Chromatic Trails", 2,
      "Harmonized echoes follow bright plucks, keys and arpeggios.",
      "" },
    { "30  Cut Glass", 3,
      "Driven repeat cuts with stereo fragments between hits.",
      "" },
    { "31  Pollen Drift", 4,
      "Octave grains drift over a sustained synth or pad.",
      "" },
    { "32  Copper Orbit", 5,
      "Plate reverb and moving stereo taps for clipped vocals and plucks.",
      "" },
    { "33  Bass / Keep the Hit", 6,
      "Start with ATTACK. Raise Color as the bass body opens.",
      "BASS  /  AUDIO ONLY" },
    { "34  Bass / Chord Replies", 6,
      "Send a MIDI chord, then try another Glass wave.",
      "SUSTAINED BASS  /  MIDI CHORD" },
    { "35  Drums / Leave Air", 6,
      "Adjust CUT EDGE to shape the space between hits.",
      "DRUM LOOP  /  AUDIO ONLY" },
    { "36  Pad / Field Bed", 6,
      "Import a field recording, then set BED LEVEL.",
      "PAD  /  LOAD AMBIENCE SAMPLE" },
    { "37  Vocal / Soft Grains", 6,
      "Start with GRAIN MIX to keep words intelligible.",
      "VOICE OR LEAD  /  AUDIO ONLY" },
    { "38  Drop / Evolve", 6,
      "Move MACRO or record a take to open the reply slices.",
      "BASS LOOP  /  MIDI OPTIONAL" },
};

TEST(ProgramList, NamesCategoriesHintsAndRequirementsOfAllPrograms)
{
    ZindoVexlaProcessor p;
    // Exactly 38 programs, the count every loop in this file assumes.
    ASSERT_EQ(p.getNumPrograms(), 38);
    for (int i = 0; i < 38; ++i)
    {
        SCOPED_TRACE(i);
        const auto& t = programTexts[i];
        EXPECT_EQ(p.getProgramName(i), juce::String(t.name));
        // The static lookups need no processor.
        EXPECT_EQ(ZindoVexlaProcessor::getProgramCategory(i), t.category);
        EXPECT_STREQ(ZindoVexlaProcessor::getProgramHint(i), t.hint);
        EXPECT_STREQ(ZindoVexlaProcessor::getProgramRequirements(i), t.requirements);
    }
}

TEST(ProgramList, CountsByCategory)
{
    std::map<int, int> counts;
    for (int i = 0; i < 38; ++i)
        ++counts[ZindoVexlaProcessor::getProgramCategory(i)];
    // The totals 6+10+6+6+4+6 make 38, so every program falls into one of the six categories.
    const std::map<int, int> expected { { 1, 6 }, { 2, 10 }, { 3, 6 }, { 4, 6 }, { 5, 4 }, { 6, 6 } };
    EXPECT_EQ(counts, expected);
}

TEST(ProgramList, IndicesOutsideTheListClamp)
{
    ZindoVexlaProcessor p;
    // At index 40 the list lookups give index 14's entries: its name, category 4, its hint and
    // empty requirements. Negative indices give index 0's entries.
    EXPECT_EQ(p.getProgramName(40), "15  Shattered Cloud");
    EXPECT_EQ(p.getProgramName(-1), "01  Prismatic Bass");
    EXPECT_EQ(ZindoVexlaProcessor::getProgramCategory(40), 4);
    EXPECT_EQ(ZindoVexlaProcessor::getProgramCategory(-3), 1);
    EXPECT_STREQ(ZindoVexlaProcessor::getProgramHint(40), "Higher, reversed grains with Ruin texture.");
    EXPECT_STREQ(ZindoVexlaProcessor::getProgramRequirements(40), "");
    EXPECT_STREQ(ZindoVexlaProcessor::getProgramRequirements(3), "");
    EXPECT_STREQ(ZindoVexlaProcessor::getProgramRequirements(-1), "");
    // Zero-based index 33 is the program named "34  Bass / Chord Replies".
    EXPECT_STREQ(ZindoVexlaProcessor::getProgramRequirements(33), "SUSTAINED BASS  /  MIDI CHORD");

    // Program 5 sets colour to 0.9 first, so colour reading 0.94 after the -5 call shows that
    // program 0, which writes no values, was really loaded.
    p.setCurrentProgram(5);
    p.setCurrentProgram(-5);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_NEAR(p.rawValues[I::colour]->load(), 0.94f, 1.0e-4f);

    // Index 99 loads the last program, 37, recognised by its colorWave of 2 and its chop page.
    p.setCurrentProgram(99);
    EXPECT_EQ(p.getCurrentProgram(), 37);
    EXPECT_EQ(p.rawValues[I::colorWave]->load(), 2.0f);
    EXPECT_TRUE(p.uiChop.load());

    // Program 40 does not exist: the program loaded is 37, while the list's name is program 14's.
    p.setCurrentProgram(0);
    p.setCurrentProgram(40);
    EXPECT_EQ(p.getCurrentProgram(), 37);

    // Renaming is not offered.
    p.changeProgramName(3, "Mine");
    EXPECT_EQ(p.getProgramName(3), "04  Liquid Chrome");
}

// The chord program turns MIDI harmony on, and later programs leave it on.
TEST(ProgramList, MidiStaysOnAfterTheChordProgram)
{
    // Program 33 is the only one that writes midi, so programs 0 and 12 afterwards must leave it
    // at 1.
    ZindoVexlaProcessor p;
    p.setCurrentProgram(33);
    EXPECT_EQ(p.rawValues[I::midi]->load(), 1.0f);
    p.setCurrentProgram(0);
    EXPECT_EQ(p.rawValues[I::midi]->load(), 1.0f);
    p.setCurrentProgram(12);
    EXPECT_EQ(p.rawValues[I::midi]->load(), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// What a host's listener sees

class HostLog : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        // A write counts as outside a gesture unless that parameter's gesture is the one open.
        // Since open holds a single index, gestures must not overlap.
        if (open != index)
            ++writesOutsideGesture;
    }

    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Only notifications flagged as program changes are counted; other change details are
        // ignored.
        if (details.programChanged)
            ++programChanges;
    }

    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        // A begin while another gesture is open counts as nested; the new index then replaces the
        // open one.
        if (open != -1)
            ++nested;
        open = index;
        ++begins[static_cast<size_t>(index)];
    }

    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        // An end for an index other than the open one counts as unmatched; either way the gesture
        // is then closed.
        if (open != index)
            ++unmatched;
        open = -1;
        ++ends[static_cast<size_t>(index)];
    }

    // Per-parameter counters, indexed like the ids array; open is -1 when no gesture is open.
    std::array<int, ZindoVexlaProcessor::numParameters> begins {}, ends {};
    int programChanges = 0, nested = 0, unmatched = 0, writesOutsideGesture = 0, open = -1;
};

TEST(ProgramHost, EveryWriteIsOneGestureAndEachChangeIsAnnouncedOnce)
{
    // A sample of programs covering every page, the chord program 33, the only pattern-1 program
    // 34 and the last program 37.
    for (const int program : { 0, 7, 14, 24, 33, 34, 37 })
    {
        SCOPED_TRACE(program);
        ZindoVexlaProcessor p;
        HostLog log;
        // The listener is attached only around the program change, so writes made during
        // construction are not counted.
        p.addListener(&log);
        p.setCurrentProgram(program);
        p.removeListener(&log);

        // One program-change announcement and, for each written parameter, at least one gesture
        // with as many ends as begins. Unwritten parameters must get no gesture at all.
        EXPECT_EQ(log.programChanges, 1);
        EXPECT_EQ(log.nested, 0);
        EXPECT_EQ(log.unmatched, 0);
        EXPECT_EQ(log.writesOutsideGesture, 0);
        for (int i = 0; i < ZindoVexlaProcessor::numParameters; ++i)
        {
            const auto id = ZindoVexlaProcessor::ids[static_cast<size_t>(i)];
            // midi counts as written only for program 33.
            const bool written = std::find(unwritten.begin(), unwritten.end(), i) == unwritten.end()
                                 || (program == 33 && i == I::midi);
            EXPECT_EQ(log.begins[static_cast<size_t>(i)], log.ends[static_cast<size_t>(i)]) << id;
            if (written)
                EXPECT_GE(log.begins[static_cast<size_t>(i)], 1) << id;
            else
                EXPECT_EQ(log.begins[static_cast<size_t>(i)], 0) << id;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Program changes and mutations while audio runs and a host saves and loads

TEST(ProgramStress, ProgramChangesWhileAudioRuns)
{
    // Prepared for stereo at 48000 Hz with 64-sample blocks, matching the audio thread's buffer.
    auto p = vexlatest::makeProcessor(2, vexlatest::testRate, 64);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> audioAllocations { 0 };
    std::atomic<int> nonFinite { 0 };

    // Renders 64-sample blocks until stopped, counting allocations inside each processBlock and
    // any sample that is not finite.
    std::thread audio([&] {
        // 64 * 64 = 4096 samples of the same noise every run.
        const auto input = vexlatest::noise(64 * 64, 7);
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        midi.ensureSize(1024);
        size_t offset = 0;
        bool first = true;
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom(c, 0, input.data() + offset, 64);
            // The offset steps by 64 and wraps at 4096 - 64 = 4032, so it stays within 0..3968 and
            // every 64-sample copy fits inside the input.
            offset = (offset + 64) % (input.size() - 64);
            midi.clear();
            // Note-ons are sent only in the first block and no note-offs follow.
            if (first)
            {
                // A chord held for the whole run.
                for (const int note : { 48, 55, 60, 64 })
                    midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.8f), 0);
                first = false;
            }

            // The scope spans only processBlock, and its count is added to audioAllocations, which
            // must end at zero.
            vexlatest::AllocationScope scope;
            p->processBlock(buffer, midi);
            audioAllocations += static_cast<int>(scope.count());

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    if (! std::isfinite(buffer.getSample(c, i)))
                        ++nonFinite;
            ++blocks;
        }
    });

    // A host saving and loading on a thread of its own meanwhile.
    std::atomic<bool> changesDone { false };
    // Saves and loads state over and over while programs change; every saved block must be
    // non-empty.
    std::thread host([&] {
        while (! changesDone.load())
        {
            juce::MemoryBlock state;
            p->getStateInformation(state);
            EXPECT_GT(state.getSize(), 0u);
            p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        }
    });

    // 20 cycles of 38 programs make 760 program changes, each followed by a mutation and its undo.
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        for (int program = 0; program < 38; ++program)
        {
            p->setCurrentProgram(program);
            p->mutate();
            p->undoMutate();
        }
    }
    // The host thread is stopped and joined before the final checks, so none of its loads can
    // overwrite the end state.
    changesDone = true;
    host.join();

    // Some audio ran meanwhile, however fast the changes went.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // Waits up to 10 seconds for at least 200 audio blocks, so the audio checks hold even when the
    // changes finished quickly.
    while (blocks.load() < 200 && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();

    // Audio is stopped and joined before the end state is read.
    stop = true;
    audio.join();

    EXPECT_GE(blocks.load(), 200);
    EXPECT_EQ(nonFinite.load(), 0);
    EXPECT_EQ(audioAllocations.load(), 0);

    // The end state is exactly the program's.
    const int generation = p->stateGeneration.load();
    // Program 7 uses the colour page and pattern 4, so all page flags must be off and chopPattern
    // must equal template4Word.
    p->setCurrentProgram(7);
    const auto expected = expectedValues(programRows[7]);
    for (int i = 0; i < ZindoVexlaProcessor::numParameters; ++i)
    {
        // Unwritten parameters are skipped, since earlier programs and mutations may have left
        // them at any value.
        if (std::find(unwritten.begin(), unwritten.end(), i) != unwritten.end())
            continue;
        EXPECT_NEAR(p->rawValues[static_cast<size_t>(i)]->load(), expected[static_cast<size_t>(i)], stepOf(*p, i) * 0.25f)
            << ZindoVexlaProcessor::ids[static_cast<size_t>(i)];
    }
    EXPECT_EQ(p->uiPage.load(), 0);
    EXPECT_FALSE(p->uiSpace.load());
    EXPECT_FALSE(p->uiChop.load());
    EXPECT_EQ(p->chopPattern.load(), template4Word);
    for (auto& d : p->cutDetails)
        EXPECT_EQ(d.load(), 0);
    EXPECT_EQ(p->cutLocks.load(), 0);
    EXPECT_EQ(p->auditionStep.load(), -1);
    EXPECT_EQ(p->monitorMode.load(), 0);
    EXPECT_EQ(p->getCurrentProgram(), 7);
    EXPECT_FALSE(p->undoAvailable.load());
    EXPECT_EQ(p->stateGeneration.load(), generation + 1);
}
} // namespace
