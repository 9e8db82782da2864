// The parameter table as a host sees it: order, IDs, names, classes, ranges, texts.

#include "ProcessorKit.h"

#include <gtest/gtest.h>

namespace
{
// Kind sorts rows by how the test checks them. Pct, macro and real rows are float parameters,
// choice rows carry their item texts, toggle rows are switches and integer rows give a
// whole-number range. The host-order test also casts a Kind to an index 0..5 to count rows per
// kind.
enum class Kind { pct, macro, real, choice, toggle, integer };

// One row per parameter, in the order the host must list them. The row index k is also the index
// into the processor's ids, defaults and rawValues arrays.
struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    // Pct and macro rows fill these too. A pct row's interval column holds 0 and is not read,
    // because the test expects 0.001 for every pct row. A skew of 1 means a linear range.
    float start, end, interval, skew;   // real rows; integer rows use start..end
    // Default in real units: a value for float rows, an item index for choices, 0 or 1 for
    // toggles, and a whole number for integer rows.
    float def;
    const char* label;                  // real rows
    // Item texts of a choice, in index order; the vector is empty for every other kind.
    std::vector<const char*> choices;
};

// One item list shared by both wavetable choices, colorWave and cutGlassWave, so the two
// parameters must offer the same six items in the same order.
const std::vector<const char*> waves { "Classic", "Velvet", "Prism Saw", "Pulse", "Formant", "Custom" };

// clang-format off
const std::vector<Row> table {
    { "colour", "Color", Kind::pct, 0, 1, 0, 1, 0.94f, "", {} },
    { "spectral", "Prism", Kind::pct, 0, 1, 0, 1, 0.3f, "", {} },
    { "decay", "Decay", Kind::pct, 0, 1, 0, 1, 0.55f, "", {} },
    { "material", "Material", Kind::choice, 0, 0, 0, 0, 0, "", { "Crystal", "Wood", "Metal", "Membrane" } },
    { "motion", "Motion", Kind::pct, 0, 1, 0, 1, 0.18f, "", {} },
    { "rate", "Motion Rate", Kind::real, 0.03f, 8, 0.001f, 0.4f, 0.35f, "Hz", {} },
    { "width", "Width", Kind::pct, 0, 1, 0, 1, 0.65f, "", {} },
    { "mix", "Mix", Kind::pct, 0, 1, 0, 1, 0.9f, "", {} },
    { "lowcut", "Low Protect", Kind::real, 40, 500, 1, 0.5f, 100, "Hz", {} },
    { "transient", "Attack Protect", Kind::pct, 0, 1, 0, 1, 0.22f, "", {} },
    { "output", "Output", Kind::real, -24, 6, 0.1f, 1, -3, "dB", {} },
    { "root", "Root", Kind::choice, 0, 0, 0, 0, 0, "", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
    { "scale", "Harmony", Kind::choice, 0, 0, 0, 0, 0, "",
      { "Minor", "Major", "Minor pentatonic", "Dorian", "Minor 7", "Major 7", "Sus 2", "Chromatic" } },
    { "midi", "MIDI Harmony", Kind::toggle, 0, 0, 0, 0, 0, "", {} },
    { "bypass", "Bypass", Kind::toggle, 0, 0, 0, 0, 0, "", {} },
    { "morph", "Vexla / Ruin", Kind::pct, 0, 1, 0, 1, 0, "", {} },
    { "life", "Life", Kind::pct, 0, 1, 0, 1, 0.28f, "", {} },
    { "drive", "Ruin Drive", Kind::pct, 0, 1, 0, 1, 0.45f, "", {} },
    { "fracture", "Fracture", Kind::pct, 0, 1, 0, 1, 0.5f, "", {} },
    { "freeze", "Hold Texture", Kind::toggle, 0, 0, 0, 0, 0, "", {} },
    { "sync", "Tempo Sync", Kind::toggle, 0, 0, 0, 0, 1, "", {} },
    { "pattern", "Gesture", Kind::choice, 0, 0, 0, 0, 0, "", { "Scatter", "Ratchet", "Reverse", "Dropout" } },
    { "seed", "Variation Seed", Kind::integer, 0, 65535, 0, 0, 17, "", {} },
    { "layer", "Sample Color Layer", Kind::pct, 0, 1, 0, 1, 0, "", {} },
    { "sampleRoot", "Sample Root Note", Kind::integer, 36, 84, 0, 0, 60, "", {} },
    { "layerTune", "Layer Transpose", Kind::real, -12, 12, 0.01f, 1, 0, "", {} },
    { "granEnabled", "Granular Enable", Kind::toggle, 0, 0, 0, 0, 0, "", {} },
    { "granSource", "Grain Source", Kind::choice, 0, 0, 0, 0, 0, "", { "LIVE", "SAMPLE" } },
    { "granMix", "Grain Mix", Kind::pct, 0, 1, 0, 1, 0.55f, "", {} },
    { "grainSize", "Grain Size", Kind::real, 10, 400, 0.1f, 0.5f, 110, "", {} },
    { "grainDensity", "Grain Density", Kind::real, 2, 90, 0.1f, 0.6f, 24, "", {} },
    { "grainPosition", "Grain Position", Kind::pct, 0, 1, 0, 1, 0.7f, "", {} },
    { "grainSpray", "Grain Spray", Kind::pct, 0, 1, 0, 1, 0.35f, "", {} },
    { "grainPitch", "Grain Pitch", Kind::real, -24, 24, 0.01f, 1, 0, "", {} },
    { "grainSpread", "Grain Spread", Kind::pct, 0, 1, 0, 1, 0.75f, "", {} },
    { "grainReverse", "Grain Reverse", Kind::pct, 0, 1, 0, 1, 0.15f, "", {} },
    { "grainScan", "Grain Scan", Kind::real, -1, 1, 0.001f, 1, 0.12f, "", {} },
    { "grainFreeze", "Freeze Grain Buffer", Kind::toggle, 0, 0, 0, 0, 0, "", {} },
    { "grainGate", "Grain Trigger", Kind::choice, 0, 0, 0, 0, 0, "", { "INPUT", "MIDI", "DRONE" } },
    { "grainWindow", "Grain Window", Kind::choice, 0, 0, 0, 0, 0, "", { "Hann", "Soft", "Triangle" } },
    { "layerPosition", "Color Layer Position", Kind::pct, 0, 1, 0, 1, 0.15f, "", {} },
    { "layerMode", "Sample Color Mode", Kind::choice, 0, 0, 0, 0, 0, "", { "Layer", "Material" } },
    { "gesturePlay", "Gesture Playback", Kind::toggle, 0, 0, 0, 0, 1, "", {} },
    { "gestureBars", "Gesture Record Length", Kind::choice, 0, 0, 0, 0, 2, "", { "1 bar", "2 bars", "4 bars", "8 bars" } },
    { "colorEcho", "Color Echo", Kind::pct, 0, 1, 0, 1, 0, "", {} },
    { "echoStyle", "Color Echo Style", Kind::choice, 0, 0, 0, 0, 0, "", { "Ascend", "Patina", "Shatter" } },
    { "spaceMode", "Zadar Erududizav", Kind::toggle, 0, 0, 0, 0, 0, "", {} },
    { "spaceRoom", "Space Reverb", Kind::choice, 0, 0, 0, 0, 1, "", { "Room", "Hall", "Plate", "Abyss", "Aftervexla", "Shimmer" } },
    { "spacePattern", "Space Delay", Kind::choice, 0, 0, 0, 0, 1, "", { "Tape", "Ping Pong", "Multi Tap", "Slap", "Orbit", "Reverse" } },
    { "spaceWash", "Space Reverb Mix", Kind::pct, 0, 1, 0, 1, 0.55f, "", {} },
    { "spaceEcho", "Space Delay Mix", Kind::pct, 0, 1, 0, 1, 0.35f, "", {} },
    { "spaceTime", "Space Delay Time", Kind::real, 35, 1250, 1, 0.55f, 360, "ms", {} },
    { "spaceFeedback", "Space Feedback", Kind::pct, 0, 0.82f, 0, 1, 0.43f, "", {} },
    { "colorWave", "Color Wavetable", Kind::choice, 0, 0, 0, 0, 0, "", waves },
    { "colorWavePosition", "Color Wave Position", Kind::pct, 0, 1, 0, 1, 0, "", {} },
    { "chopEnabled", "Cutvexla Enable", Kind::toggle, 0, 0, 0, 0, 0, "", {} },
    { "chopSub", "Cutvexla Sub Lock", Kind::toggle, 0, 0, 0, 0, 0, "", {} },
    { "chopEdge", "Cutvexla Edge", Kind::real, 1, 24, 0.1f, 0.55f, 3, "ms", {} },
    { "chopSwing", "Cutvexla Swing", Kind::pct, 0, 1, 0, 1, 0, "", {} },
    { "chopGhost", "Cutvexla Ghost Level", Kind::pct, 0, 1, 0, 1, 0.68f, "", {} },
    { "cutPunch", "Punch Depth", Kind::pct, 0, 1, 0, 1, 0.85f, "", {} },
    { "cutGlass", "Glass Depth", Kind::pct, 0, 1, 0, 1, 0.85f, "", {} },
    { "cutTear", "Tear Depth", Kind::pct, 0, 1, 0, 1, 0.85f, "", {} },
    { "cutGlassWave", "Glass Wavetable", Kind::choice, 0, 0, 0, 0, 4, "", waves },
    { "spaceBed", "Ambience Level", Kind::pct, 0, 1, 0, 1, 0, "", {} },
    { "spaceDuck", "Ambience Duck", Kind::pct, 0, 1, 0, 1, 0.45f, "", {} },
    { "spaceTone", "Ambience Tone", Kind::pct, 0, 1, 0, 1, 0.65f, "", {} },
    { "spaceStart", "Ambience Start", Kind::pct, 0, 1, 0, 1, 0, "", {} },
    { "spaceSend", "Ambience Space Send", Kind::pct, 0, 1, 0, 1, 0.25f, "", {} },
    { "performance", "Performance Macro", Kind::pct, 0, 1, 0, 1, 0, "", {} },
    { "performanceScan", "Macro to Color Scan", Kind::macro, -1, 1, 0.01f, 1, 0.72f, "", {} },
    { "performanceGlass", "Macro to Cut Glass", Kind::macro, -1, 1, 0.01f, 1, 0.6f, "", {} },
    { "performanceBed", "Macro to Ambience", Kind::macro, -1, 1, 0.01f, 1, -0.7f, "", {} },
};
// clang-format on

class ParameterTable : public ::testing::Test
{
protected:
    // A fresh processor for each test, with no layout and no prepareToPlay, so every parameter
    // starts at its default.
    ZindoVexlaProcessor processor;

    // Looks a parameter up by its string id in the processor's parameter tree.
    juce::RangedAudioParameter* param(const char* id) { return processor.parameters.getParameter(id); }

    // The text a host shows for a value in real units.
    juce::String textFor(const char* id, float value, int maxLength = 1024)
    {
        auto* p = param(id);
        // The host works in normalised 0..1 values, so the real value is normalised first and then
        // formatted. For example, lowcut 137.4 with interval 1 shows "137".
        return p->getText(p->convertTo0to1(value), maxLength);
    }

    // The real value a host's typed text sets.
    float valueFor(const char* id, const juce::String& text)
    {
        auto* p = param(id);
        // getValueForText returns a normalised value, which is converted back to real units so
        // cases can be written in the table's units. For example, "40 %" on spaceFeedback gives
        // 0.4.
        return p->convertFrom0to1(p->getValueForText(text));
    }
};

// The host list, the static ids and defaults arrays and the raw value pointers must all agree with
// the table row by row. A parameter added, removed or moved in the processor has to be added or
// moved at the same place in the table, or every later row fails.
TEST_F(ParameterTable, HostSeesEveryParameterInTableOrder)
{
    // Both the table and the host list must hold 73 entries, so a new parameter fails here before
    // any row comparison runs.
    ASSERT_EQ(table.size(), 73u);
    const auto& hostParameters = processor.getParameters();
    ASSERT_EQ(hostParameters.size(), 73);

    // Indexed by the Kind value cast to int, in the enum's order.
    int counts[6] {};
    for (size_t k = 0; k < table.size(); ++k)
    {
        const Row& row = table[k];
        SCOPED_TRACE(row.id);
        // Every host parameter must carry a string ID; a parameter without one stops the loop at
        // the ASSERT that follows.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(hostParameters[static_cast<int>(k)]);
        ASSERT_NE(withId, nullptr);
        EXPECT_EQ(withId->paramID, row.id);
        EXPECT_STREQ(ZindoVexlaProcessor::ids[k], row.id);
        // Asking for up to 100 characters keeps any name in the table from being cut short.
        EXPECT_EQ(withId->getName(100), row.name);
        EXPECT_EQ(withId->getVersionHint(), 1);
        EXPECT_TRUE(withId->isAutomatable());
        // defaults[k] is in real units, the same as row.def, so for example output must read -3
        // here and not its normalised position.
        EXPECT_FLOAT_EQ(ZindoVexlaProcessor::defaults[k], row.def);
        ++counts[static_cast<int>(row.kind)];

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(withId);
        ASSERT_NE(ranged, nullptr);
        const auto& range = ranged->getNormalisableRange();

        switch (row.kind)
        {
            case Kind::pct:
            case Kind::macro:
            case Kind::real:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*>(withId);
                ASSERT_NE(f, nullptr);
                // Percent rows must step by 0.001, one tenth of a shown percent, whatever their
                // interval column says. Macro and real rows use their own column, for example 0.01
                // for the macro depths.
                const float interval = row.kind == Kind::pct ? 0.001f : row.interval;
                EXPECT_FLOAT_EQ(range.start, row.start);
                EXPECT_FLOAT_EQ(range.end, row.end);
                EXPECT_FLOAT_EQ(range.interval, interval);
                // A skew below 1 gives finer steps near the start of the range; for example, rate
                // uses 0.4 over 0.03..8 Hz.
                EXPECT_FLOAT_EQ(range.skew, row.skew);
                EXPECT_FALSE(range.symmetricSkew);
                EXPECT_EQ(f->getLabel(), row.label);
                // Both the current value and the declared default (mapped back from 0..1) must
                // equal row.def. A parameter declared with a different default fails here, and so
                // does one moved after construction.
                EXPECT_FLOAT_EQ(f->get(), row.def);
                EXPECT_FLOAT_EQ(f->convertFrom0to1(withId->getDefaultValue()), row.def);
                break;
            }
            case Kind::choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*>(withId);
                ASSERT_NE(c, nullptr);
                // The item count must match exactly before items are compared by index; otherwise
                // the loop would index past one of the two lists.
                ASSERT_EQ(c->choices.size(), static_cast<int>(row.choices.size()));
                for (size_t i = 0; i < row.choices.size(); ++i)
                    EXPECT_EQ(c->choices[static_cast<int>(i)], row.choices[i]);
                EXPECT_EQ(c->getIndex(), static_cast<int>(row.def));
                // row.def indexes row.choices. For example, spaceRoom's default 1 must show "Hall"
                // and gestureBars' default 2 must show "4 bars".
                EXPECT_EQ(c->getCurrentValueAsText(), row.choices[static_cast<size_t>(row.def)]);
                break;
            }
            case Kind::toggle:
            {
                auto* b = dynamic_cast<juce::AudioParameterBool*>(withId);
                ASSERT_NE(b, nullptr);
                // A toggle's default counts as on when above 0.5, so sync and gesturePlay (default
                // 1) start on and every other switch starts off.
                EXPECT_EQ(b->get(), row.def > 0.5f);
                break;
            }
            case Kind::integer:
            {
                auto* i = dynamic_cast<juce::AudioParameterInt*>(withId);
                ASSERT_NE(i, nullptr);
                // Integer ranges are compared as whole numbers: sampleRoot must span 36..84 with
                // default 60, and seed must span 0..65535 with default 17.
                EXPECT_EQ(i->getRange().getStart(), static_cast<int>(row.start));
                EXPECT_EQ(i->getRange().getEnd(), static_cast<int>(row.end));
                EXPECT_EQ(i->get(), static_cast<int>(row.def));
                break;
            }
        }

        // The raw value pointer of index k belongs to parameter k.
        EXPECT_EQ(processor.rawValues[k], processor.parameters.getRawParameterValue(row.id));
        // Raw values hold real units, not 0..1, so the loaded value must equal row.def directly,
        // for example -3 for output and 1 for spaceRoom.
        EXPECT_FLOAT_EQ(processor.rawValues[k]->load(), row.def);
    }

    // 33 percent parameters, 3 macro depths, 11 floats with their own ranges (the space feedback,
    // listed here with the percent rows because it shows percent text), 14 choices, 10 switches and
    // 2 integers.
    EXPECT_EQ(counts[static_cast<int>(Kind::pct)], 33 + 1);
    EXPECT_EQ(counts[static_cast<int>(Kind::macro)], 3);
    EXPECT_EQ(counts[static_cast<int>(Kind::real)], 11 - 1);
    EXPECT_EQ(counts[static_cast<int>(Kind::choice)], 14);
    EXPECT_EQ(counts[static_cast<int>(Kind::toggle)], 10);
    EXPECT_EQ(counts[static_cast<int>(Kind::integer)], 2);

    // Row 14 is bypass, so the host's bypass parameter must be the very object at index 14 of the
    // host list, not a separate parameter.
    EXPECT_EQ(processor.getBypassParameter(), hostParameters[14]);
}

// One expected display text for one real value of one parameter.
struct TextCase
{
    const char* id;
    float value;       // real units
    const char* text;  // as the host shows it
};

// Reuses the fixture's processor and textFor helper, with one TextCase per instance.
class ParameterText : public ParameterTable, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(ParameterText, HostShowsValueText)
{
    const auto& c = GetParam();
    // The message names the id and value, since instances are otherwise told apart only by number.
    EXPECT_EQ(textFor(c.id, c.value), c.text) << c.id << " at " << c.value;
}

// For choices the value is the item index, so scale 2 is "Minor pentatonic" and cutGlassWave 5 is
// "Custom". Percent halves go to the even integer: mix 0.125 is 12.5 and shows 12, while 0.015 is
// 1.5 and shows 2.
INSTANTIATE_TEST_SUITE_P(
    PerKind, ParameterText,
    ::testing::Values(
        // percent: value x 100 in single precision, nearest integer with halves to even
        TextCase { "colour", 0.94f, "94 %" }, TextCase { "colour", 1.0f, "100 %" }, TextCase { "colour", 0.0f, "0 %" },
        TextCase { "mix", 0.125f, "12 %" }, TextCase { "mix", 0.015f, "2 %" }, TextCase { "mix", 0.355f, "36 %" },
TextCase { "performance", 0.5f, "50 %" },
        TextCase { "spaceFeedback", 0.82f, "82 %" }, TextCase { "spaceFeedback", 0.43f, "43 %" },
        // macro depths: two decimals
        TextCase { "performanceScan", 0.72f, "0.72" }, TextCase { "performanceBed", -0.7f, "-0.70" },
        TextCase { "performanceGlass", 1.0f, "1.00" },
        // floats with their own ranges: decimals of the interval
        TextCase { "rate", 0.35f, "0.350" }, TextCase { "lowcut", 100.0f, "100" }, TextCase { "lowcut", 137.4f, "137" },
        TextCase { "output", -3.0f, "-3.0" }, TextCase { "output", 6.0f, "6.0" }, TextCase { "spaceTime", 360.0f, "360" },
        TextCase { "grainSize", 110.0f, "110.0" }, TextCase { "grainPitch", -12.5f, "-12.50" },
        TextCase { "grainScan", 0.12f, "0.120" }, TextCase { "chopEdge", 3.0f, "3.0" },
        TextCase { "layerTune", 7.0f, "7.00" },
        // choices, switches, integers
        TextCase { "scale", 2.0f, "Minor pentatonic" }, TextCase { "spaceRoom", 4.0f, "Aftervexla" },
        TextCase { "cutGlassWave", 5.0f, "Custom" }, TextCase { "gestureBars", 2.0f, "4 bars" },
        TextCase { "midi", 1.0f, "On" }, TextCase { "bypass", 0.0f, "Off" },
        TextCase { "seed", 65535.0f, "65535" }, TextCase { "sampleRoot", 36.0f, "36" }));

// Percent text is written out whole even when the host allows fewer characters. "100 %" has five
// characters against a limit of 2, and "82 %" has four against 3.
TEST_F(ParameterTable, PercentTextIgnoresTheLengthLimit)
{
    EXPECT_EQ(textFor("colour", 1.0f, 2), "100 %");
    EXPECT_EQ(textFor("spaceFeedback", 0.82f, 3), "82 %");
}

// Besides the cases named in the existing comment, 0.355f times 100 lands on 35.5 in single
// precision and goes to the even 36. 0.015f gives 1.5, which goes up to 2, while 0.125 gives 12.5,
// which goes down to 12.
TEST(PercentText, RoundsSinglePrecisionProductsHalfToEven)
{
    // 0.005 and 0.025 give products of exactly 0.5 and 2.5 in single precision.
    const std::pair<float, const char*> cases[] { { 0.005f, "0 %" }, { 0.025f, "2 %" }, { 0.125f, "12 %" },
                                                  { 0.015f, "2 %" }, { 0.355f, "36 %" }, { 0.94f, "94 %" },
                                                  { 1.0f, "100 %" }, { 0.0f, "0 %" } };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(ZindoVexlaProcessor::percentText(value, 0), text) << value;
}

TEST(PercentText, UnreadableTextGivesTheDefault)
{
    // percentValue reports text with no number as NaN; the parameter's parser must then fall back
    // to the default, so colour reads 0.94. A lone "%" holds no number either and gets the same
    // result.
    EXPECT_TRUE(std::isnan(ZindoVexlaProcessor::percentValue("loud")));
    ZindoVexlaProcessor processor;
    auto* p = processor.parameters.getParameter("colour");
    EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getValueForText("loud")), 0.94f);
    EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getValueForText("%")), 0.94f);
}

// Text a user types into the host, and the real value it must set.
struct TypedCase
{
    const char* id;
    const char* text;
    float value;
};

class ParameterTyping : public ParameterTable, public ::testing::WithParamInterface<TypedCase>
{
};

TEST_P(ParameterTyping, TypedTextSetsValueInShownUnit)
{
    const auto& c = GetParam();
    // Compared within 1e-6 in real units, after the parameter has snapped the typed value to its
    // interval.
    EXPECT_NEAR(valueFor(c.id, c.text), c.value, 1e-6f) << c.id << " from \"" << c.text << "\"";
}

// Percent text is read as percent with or without the sign and with surrounding spaces, and is
// clamped to the range. "150 %" gives colour 1, "-20 %" gives 0, and "95 %" gives spaceFeedback
// its end of 0.82. Other floats read plain numbers in their own unit.
INSTANTIATE_TEST_SUITE_P(
    Units, ParameterTyping,
    ::testing::Values(TypedCase { "colour", "50 %", 0.5f }, TypedCase { "colour", "50%", 0.5f },
                      TypedCase { "colour", "50", 0.5f }, TypedCase { "colour", " 12.5 % ", 0.125f },
                      TypedCase { "colour", "150 %", 1.0f }, TypedCase { "colour", "-20 %", 0.0f },
                      TypedCase { "spaceFeedback", "40 %", 0.4f }, TypedCase { "spaceFeedback", "95 %", 0.82f },
                      TypedCase { "output", "-6.5", -6.5f }, TypedCase { "lowcut", "220", 220.0f },
                      TypedCase { "performanceBed", "-0.25", -0.25f }, TypedCase { "spaceTime", "1250", 1250.0f }));

// Text is compared rather than values: a value between steps shows rounded text, and typing that
// text back may land on a neighbouring value that shows the same. Every parameter kind is covered
// at normalised 0, 0.37, 0.5 and 1.
TEST_F(ParameterTable, EveryTextReadsBackAsItsValue)
{
    // Round trip through the host's text: what a parameter shows, typed back, gives the same text.
    for (size_t k = 0; k < table.size(); ++k)
    {
        auto* p = processor.getParameters()[static_cast<int>(k)];
        for (float v : { 0.0f, 0.37f, 0.5f, 1.0f })
        {
            // Here v is already normalised, unlike in textFor.
            const auto text = p->getText(v, 1024);
            const auto back = p->getText(p->getValueForText(text), 1024);
            EXPECT_EQ(back, text) << table[k].id;
        }
    }
}

TEST_F(ParameterTable, StepsAndLimits)
{
    auto* output = param("output");
    EXPECT_FLOAT_EQ(output->convertFrom0to1(output->convertTo0to1(-3.04f)), -3.0f);
    auto* lowcut = param("lowcut");
    EXPECT_FLOAT_EQ(lowcut->convertFrom0to1(lowcut->convertTo0to1(123.4f)), 123.0f);
    auto* time = param("spaceTime");
    EXPECT_FLOAT_EQ(time->convertFrom0to1(time->convertTo0to1(361.6f)), 362.0f);
    auto* seed = param("seed");
    // Integer parameters map the normalised ends exactly onto their range ends.
    EXPECT_FLOAT_EQ(seed->convertFrom0to1(1.0f), 65535.0f);
    EXPECT_FLOAT_EQ(seed->convertFrom0to1(0.0f), 0.0f);
    auto* root = param("sampleRoot");
    EXPECT_FLOAT_EQ(root->convertFrom0to1(0.0f), 36.0f);
    EXPECT_FLOAT_EQ(root->convertFrom0to1(1.0f), 84.0f);
}

TEST_F(ParameterTable, SetParameterValueTakesRealUnitsAndIgnoresUnknownIds)
{
    // setParameterValue takes real units, and raw reads real units back by Index: dB for output,
    // an item index for spaceRoom, and a seed above the range clamped to 65535.
    processor.setParameterValue("output", -12.0f);
    EXPECT_FLOAT_EQ(processor.raw(ZindoVexlaProcessor::Index::output), -12.0f);
    processor.setParameterValue("spaceRoom", 3.0f);
    EXPECT_FLOAT_EQ(processor.raw(ZindoVexlaProcessor::Index::spaceRoom), 3.0f);
    processor.setParameterValue("seed", 99999.0f);
    EXPECT_FLOAT_EQ(processor.raw(ZindoVexlaProcessor::Index::seed), 65535.0f);

    // An unknown id, a null id and a NaN value must each leave every parameter unchanged, so
    // output still reads -12 afterwards.
    processor.setParameterValue("noSuchParameter", 1.0f);
    processor.setParameterValue(nullptr, 1.0f);
    processor.setParameterValue("output", std::nanf(""));
    EXPECT_FLOAT_EQ(processor.raw(ZindoVexlaProcessor::Index::output), -12.0f);
}

} // namespace
