// Every parameter reaches its field of the settings record the engine receives.

#include "ProcessorKit.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{
using Fields = std::vector<std::pair<std::string, double>>;

// Every field of the record, named, as numbers.
Fields fields(const prism::Settings& s)
{
    // Pairs every field with its dotted name in a fixed order, so two calls line up index by
    // index; the mapping test compares before[i] with after[i] and relies on both vectors having
    // the same order and length. Bools and ints widen to double, so a switch reads as 0 or 1.
    return {
        { "colour", s.colour }, { "spectral", s.spectral }, { "decay", s.decay }, { "material", s.material },
        { "motion", s.motion }, { "rate", s.rate }, { "width", s.width }, { "mix", s.mix }, { "lowcut", s.lowcut },
        { "transient", s.transient }, { "output", s.output }, { "root", s.root }, { "scale", s.scale },
        { "midi", s.midi }, { "bypass", s.bypass },
        { "creative.morph", s.creative.morph }, { "creative.life", s.creative.life },
        { "creative.drive", s.creative.drive }, { "creative.fracture", s.creative.fracture },
        { "creative.rate", s.creative.rate }, { "creative.freeze", s.creative.freeze },
        { "creative.sync", s.creative.sync }, { "creative.pattern", s.creative.pattern },
        { "creative.seed", s.creative.seed },
        { "grains.enabled", s.grains.enabled }, { "grains.freeze", s.grains.freeze },
        { "grains.source", s.grains.source }, { "grains.trigger", s.grains.trigger },
        { "grains.window", s.grains.window }, { "grains.seed", s.grains.seed }, { "grains.mix", s.grains.mix },
        { "grains.size", s.grains.size }, { "grains.density", s.grains.density },
        { "grains.position", s.grains.position }, { "grains.spray", s.grains.spray },
        { "grains.pitch", s.grains.pitch }, { "grains.spread", s.grains.spread },
        { "grains.reverse", s.grains.reverse }, { "grains.scan", s.grains.scan },
        { "layer", s.layer }, { "layerTune", s.layerTune }, { "layerPosition", s.layerPosition },
        { "colorWavePosition", s.colorWavePosition }, { "sampleRoot", s.sampleRoot }, { "layerMode", s.layerMode },
        { "colorEcho", s.colorEcho }, { "echoStyle", s.echoStyle },
        { "space.mode", s.space.mode }, { "space.room", s.space.room }, { "space.pattern", s.space.pattern },
        { "space.wash", s.space.wash }, { "space.echo", s.space.echo }, { "space.time", s.space.time },
        { "space.feedback", s.space.feedback },
    };
}

// One row of the mapping table: a parameter id, the value to set, and the single record field
// expected to move to expected. A row with a null field asserts that setting its parameter leaves
// every listed field unchanged.
struct MappingCase
{
    const char* id;
    float value;        // set in real units
    const char* field;  // the one field that changes; nullptr: none (read by the block itself)
    // Compared within 1e-6, so a float value such as 0.4f, which widens to about 0.40000001, still
    // matches the double 0.4.
    double expected;
};

// clang-format off
const MappingCase cases[] {
    { "colour", 0.4f, "colour", 0.4 }, { "spectral", 0.8f, "spectral", 0.8 }, { "decay", 0.2f, "decay", 0.2 },
    { "material", 2, "material", 2.0 }, { "motion", 0.6f, "motion", 0.6 }, { "rate", 2.5f, "rate", 2.5 },
    { "width", 0.1f, "width", 0.1 }, { "mix", 0.5f, "mix", 0.5 }, { "lowcut", 250, "lowcut", 250 },
    { "transient", 0.7f, "transient", 0.7 }, { "output", -10, "output", -10 }, { "root", 9, "root", 9 },
    { "scale", 7, "scale", 7 }, { "midi", 1, "midi", 1 }, { "bypass", 1, "bypass", 1 },
    { "morph", 0.75f, "creative.morph", 0.75 }, { "life", 0.9f, "creative.life", 0.9 },
    { "drive", 0.1f, "creative.drive", 0.1 }, { "fracture", 0.3f, "creative.fracture", 0.3 },
    { "freeze", 1, "creative.freeze", 1 }, { "sync", 0, "creative.sync", 0 }, { "pattern", 3, "creative.pattern", 3 },
    { "seed", 65535, "creative.seed", 65535 },
    { "layer", 0.4f, "layer", 0.4 }, { "sampleRoot", 72, "sampleRoot", 72 }, { "layerTune", -7.5f, "layerTune", -7.5 },
    { "granEnabled", 1, "grains.enabled", 1 }, { "granSource", 1, "grains.source", 1 },
    { "granMix", 0.2f, "grains.mix", 0.2 }, { "grainSize", 300, "grains.size", 300 },
    { "grainDensity", 60, "grains.density", 60 }, { "grainPosition", 0.1f, "grains.position", 0.1 },
    { "grainSpray", 0.9f, "grains.spray", 0.9 }, { "grainPitch", 12, "grains.pitch", 12 },
    { "grainSpread", 0.2f, "grains.spread", 0.2 }, { "grainReverse", 0.6f, "grains.reverse", 0.6 },
    { "grainScan", -0.5f, "grains.scan", -0.5 }, { "grainFreeze", 1, "grains.freeze", 1 },
    { "grainGate", 2, "grains.trigger", 2 }, { "grainWindow", 2, "grains.window", 2 },
    { "layerPosition", 0.8f, "layerPosition", 0.8 }, { "layerMode", 1, "layerMode", 1 },
    { "gesturePlay", 0, nullptr, 0 }, { "gestureBars", 0, nullptr, 0 },
    { "colorEcho", 0.6f, "colorEcho", 0.6 }, { "echoStyle", 2, "echoStyle", 2 },
    { "spaceMode", 1, "space.mode", 1 }, { "spaceRoom", 5, "space.room", 5 }, { "spacePattern", 0, "space.pattern", 0 },
    { "spaceWash", 0.1f, "space.wash", 0.1 }, { "spaceEcho", 0.9f, "space.echo", 0.9 },
    { "spaceTime", 1000, "space.time", 1000 }, { "spaceFeedback", 0.8f, "space.feedback", 0.8 },
    { "colorWave", 3, nullptr, 0 }, { "colorWavePosition", 0.6f, "colorWavePosition", 0.6 },
    { "chopEnabled", 1, nullptr, 0 }, { "chopSub", 1, nullptr, 0 }, { "chopEdge", 10, nullptr, 0 },
    { "chopSwing", 0.5f, nullptr, 0 }, { "chopGhost", 0.1f, nullptr, 0 }, { "cutPunch", 0.2f, nullptr, 0 },
    { "cutGlass", 0.2f, nullptr, 0 }, { "cutTear", 0.2f, nullptr, 0 }, { "cutGlassWave", 1, nullptr, 0 },
    { "spaceBed", 0.5f, nullptr, 0 }, { "spaceDuck", 0.1f, nullptr, 0 }, { "spaceTone", 0.1f, nullptr, 0 },
    { "spaceStart", 0.5f, nullptr, 0 }, { "spaceSend", 0.9f, nullptr, 0 }, { "performance", 0.5f, nullptr, 0 },
    { "performanceScan", -0.3f, nullptr, 0 }, { "performanceGlass", 0.1f, nullptr, 0 },
    { "performanceBed", 0.4f, nullptr, 0 },
};
// clang-format on

class SettingsMapping : public ::testing::TestWithParam<MappingCase>
{
};

// Renders one short block so that the engine receives the record, and returns that record.
prism::Settings received(ZindoVexlaProcessor& p)
{
    // A 32-sample silent block is enough for processBlock to hand the settings to the engine; the
    // record is read back from p.engine.settings after the call, so it reflects the parameters as
    // they stood for that block.
    juce::AudioBuffer<float> buffer(2, 32);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    return p.engine.settings;
}

// Renders once before and once after setting the parameter, then walks both field lists together.
TEST_P(SettingsMapping, ParameterReachesItsFieldAndNoOther)
{
    const auto& c = GetParam();
    auto p = vexlatest::makeProcessor();
    const auto before = fields(received(*p));

    p->setParameterValue(c.id, c.value);
    const auto after = fields(received(*p));

    ASSERT_EQ(before.size(), after.size());
    // A case with no field starts as seen so the final check passes without a match; otherwise
    // seen turns true only when the named field turns up, which catches a misspelled field name in
    // the table.
    bool seen = c.field == nullptr;
    for (size_t i = 0; i < after.size(); ++i)
    {
        const auto& [name, value] = after[i];
        if (c.field != nullptr && name == c.field)
        {
            seen = true;
            EXPECT_NEAR(value, c.expected, 1e-6) << c.id << " -> " << name;
            // Guards the table itself: if the test value equalled the default, the near-check
            // would pass even when the parameter never reached its field.
            EXPECT_NE(value, before[i].second) << "the test value equals the default of " << name;
        }
        else
        {
            // Any other field moving means the parameter also leaks into a part of the record it
            // should not touch.
            EXPECT_EQ(value, before[i].second) << c.id << " changed " << name;
        }
    }
    EXPECT_TRUE(seen) << c.field;
}

// Each instance is named after its parameter id, so ids must be unique and consist of letters,
// digits or underscores for gtest to accept them.
INSTANTIATE_TEST_SUITE_P(AllParameters, SettingsMapping, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.id); });

// The table needs exactly one row per parameter, in the order of ZindoVexlaProcessor::ids; a
// parameter added without a row, or a row out of order, fails here.
TEST(SettingsMappingTable, CoversEveryParameter)
{
    ASSERT_EQ(std::size(cases), static_cast<size_t>(ZindoVexlaProcessor::numParameters));
    for (size_t k = 0; k < std::size(cases); ++k)
        EXPECT_STREQ(cases[k].id, ZindoVexlaProcessor::ids[k]);
}

// Setting seed and rate shows which record fields follow which parameter: creative.seed takes
// 65535 while grains.seed stays 17, and the top-level rate takes 7.0 while creative.rate stays
// 0.35.
TEST(SettingsMappingRecord, StartsFromDefaultsWithFixedSeedAndTextureRate)
{
    auto p = vexlatest::makeProcessor();
    p->setParameterValue("seed", 65535.0f);
    p->setParameterValue("rate", 7.0f);
    const auto s = received(*p);
    EXPECT_EQ(s.creative.seed, 65535);
    EXPECT_EQ(s.grains.seed, 17);
    EXPECT_FLOAT_EQ(s.creative.rate, 0.35f);
    EXPECT_FLOAT_EQ(s.rate, 7.0f);
    // The parameter's life default reaches the record (the record's own default is 0).
    EXPECT_FLOAT_EQ(s.creative.life, 0.28f);
}

// Stores raw values straight into the atomics, bypassing setParameterValue, and reads the record
// with readSettings without rendering a block.
TEST(SettingsMappingRecord, SwitchesTurnOnAboveOneHalf)
{
    auto p = vexlatest::makeProcessor();
    using I = ZindoVexlaProcessor::Index;
    // The threshold is strict: 0.5 stays off, while 0.5001 and 1.0 turn both switches on.
    for (auto [raw, on] : { std::pair { 0.5f, false }, std::pair { 0.5001f, true }, std::pair { 1.0f, true } })
    {
        p->rawValues[I::midi]->store(raw);
        p->rawValues[I::granEnabled]->store(raw);
        const auto s = p->readSettings();
        EXPECT_EQ(s.midi, on) << raw;
        EXPECT_EQ(s.grains.enabled, on) << raw;
    }
}

// Stores NaN and both infinities raw; readSettings must fall back to each parameter's default
// instead of passing them on.
TEST(SettingsMappingRecord, NonFiniteRawValuesReadAsDefaults)
{
    auto p = vexlatest::makeProcessor();
    using I = ZindoVexlaProcessor::Index;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    p->rawValues[I::output]->store(nan);
    p->rawValues[I::seed]->store(inf);
    p->rawValues[I::scale]->store(-inf);
    p->rawValues[I::midi]->store(nan);
    p->rawValues[I::lowcut]->store(nan);

    const auto s = p->readSettings();
    // The defaults expected here are output -3, seed 17, scale 0, midi off and lowcut 100.
    EXPECT_FLOAT_EQ(s.output, -3.0f);
    EXPECT_EQ(s.creative.seed, 17);
    EXPECT_EQ(s.scale, 0);
    EXPECT_FALSE(s.midi);
    EXPECT_FLOAT_EQ(s.lowcut, 100.0f);

    // The engine keeps running on them.
    const auto out = vexlatest::render(*p, { vexlatest::noise(4096, 3), vexlatest::noise(4096, 4) }, { 256 });
    // Fails if a non-finite raw value slipped through readSettings and reached the audio.
    EXPECT_TRUE(vexlatest::allFinite(out));
}

} // namespace
