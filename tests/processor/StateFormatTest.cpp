// Saved state: the layout a fresh processor writes, the round trip of everything a user sets, the
// committed full state, older and newer states.

#include "ProcessorKit.h"
#include "StateKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
using I = ZindoVexlaProcessor::Index;
using namespace vexlatest;

// Fixture directory under the test sources; the golden full state and the older and newer XML
// states are read from here.
const juce::File statesDir = juce::File(VEXLA_TEST_SOURCE_DIR).getChildFile("processor/states");

// Root attributes in the exact order a save writes them; the layout test compares by position, so
// a new attribute goes in here at the place where the writer puts it.
const char* const rootOrder[] { "program", "schema", "mutationScope", "sampleBlob", "sampleName", "colorWavetable",
                                "uiScale", "uiPage", "uiSpace", "uiChop", "chopPattern", "cutDetails", "cutLocks",
                                "spaceSample", "spaceSampleName" };

// Returns null when the text does not parse, so callers check the result before using it where the
// input may be bad.
std::unique_ptr<juce::XmlElement> parseState(const juce::MemoryBlock& block)
{
    return juce::parseXML(stateText(block));
}

TEST(StateLayout, FreshProcessorWritesWrappedXmlInHostOrder)
{
    ZindoVexlaProcessor p;
    const auto state = saveState(p);
    const auto* bytes = static_cast<const unsigned char*>(state.getData());
    const auto size = state.getSize();

    ASSERT_GT(size, 9u);
    // The header is two little-endian 32-bit words: the magic, then the text length, which leaves
    // out the 8 header bytes and the trailing zero; a 1,000-byte block declares 991.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes), 0x21324356u);
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), static_cast<juce::uint32>(size - 9));
    EXPECT_EQ(bytes[size - 1], 0);
    const auto text = stateText(state);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // A save is a single line, with no carriage return or line feed anywhere in the text.
    EXPECT_FALSE(text.containsAnyOf("\r\n"));

    const auto xml = parseState(state);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "ZINDO_VEXLA");
    ASSERT_EQ(xml->getNumAttributes(), static_cast<int>(std::size(rootOrder)));
    for (int k = 0; k < xml->getNumAttributes(); ++k)
        EXPECT_EQ(xml->getAttributeName(k), rootOrder[k]);

    // One PARAM child per parameter in the order of ids, each with exactly id and value and
    // holding the default, then one GESTURES child last.
    ASSERT_EQ(xml->getNumChildElements(), ZindoVexlaProcessor::numParameters + 1);
    for (int k = 0; k < ZindoVexlaProcessor::numParameters; ++k)
    {
        const auto* child = xml->getChildElement(k);
        EXPECT_EQ(child->getTagName(), "PARAM");
        ASSERT_EQ(child->getNumAttributes(), 2);
        EXPECT_EQ(child->getAttributeName(0), "id");
        EXPECT_EQ(child->getAttributeValue(0), ZindoVexlaProcessor::ids[static_cast<size_t>(k)]);
        EXPECT_EQ(child->getAttributeName(1), "value");
        EXPECT_FLOAT_EQ(static_cast<float>(child->getDoubleAttribute("value")),
                        ZindoVexlaProcessor::defaults[static_cast<size_t>(k)]);
    }
    EXPECT_EQ(xml->getChildElement(ZindoVexlaProcessor::numParameters)->getTagName(), "GESTURES");

    EXPECT_EQ(xml->getIntAttribute("schema"), 11);
    EXPECT_EQ(xml->getStringAttribute("chopPattern"), prism::encodeChop(p.chopPattern.load()));
    // A fresh processor writes all sixteen detail words as zero.
    EXPECT_EQ(xml->getStringAttribute("cutDetails"), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");

    // A second save of an unchanged processor gives the same bytes and still only one GESTURES
    // tree, so saving never adds a tree beside the one already written.
    const auto again = saveState(p);
    EXPECT_EQ(again, state);
    const auto againXml = parseState(again);
    int gestureTrees = 0;
    for (const auto* child : againXml->getChildIterator())
        gestureTrees += child->hasTagName("GESTURES") ? 1 : 0;
    EXPECT_EQ(gestureTrees, 1);
}

TEST(StateLayout, DetailWordsAreWrittenWithTheirTwentyBits)
{
    ZindoVexlaProcessor p;
    // Storing -1 sets every bit; the save keeps only the low 20, so each word is written as
    // 1048575, at most seven digits, and sixteen words with fifteen commas take 127 characters,
    // within 160.
    for (auto& d : p.cutDetails)
        d.store(-1);
    const auto xml = parseState(saveState(p));
    const auto text = xml->getStringAttribute("cutDetails");
    EXPECT_EQ(text, juce::StringArray({ "1048575", "1048575", "1048575", "1048575", "1048575", "1048575", "1048575",
                                        "1048575", "1048575", "1048575", "1048575", "1048575", "1048575", "1048575",
                                        "1048575", "1048575" })
                        .joinIntoString(","));
    EXPECT_LE(text.length(), 160);

    ZindoVexlaProcessor q;
    ASSERT_TRUE(load(q, saveState(p)));
    // A reload reads back the 20-bit value 0xFFFFF, not the -1 that was stored.
    for (auto& d : q.cutDetails)
        EXPECT_EQ(d.load(), 0xFFFFF);
}

// ------------------------------------------------------------------------------------------------
// Everything a user sets, and its round trip.

// A value for each parameter that is in its range, on its interval and not its default.
std::vector<float> nonDefaultValues(ZindoVexlaProcessor& p)
{
    std::vector<float> values;
    for (size_t k = 0; k < ZindoVexlaProcessor::ids.size(); ++k)
    {
        const auto range = p.parameters.getParameterRange(ZindoVexlaProcessor::ids[k]);
        // (k * 37) % 73 spreads the parameters over 0..72, which maps to fractions between 0.2 and
        // about 0.79; for k = 2 that is 74 % 73 = 1, giving 0.2 + 0.6 / 73, about 0.208. The value
        // is then snapped to the parameter's interval, and if it lands on the default the range
        // end is used instead, or the start when the end is the default.
        const float fraction = 0.2f + 0.6f * static_cast<float>((k * 37) % 73) / 73.0f;
        float v = range.snapToLegalValue(range.convertFrom0to1(fraction));
        if (v == ZindoVexlaProcessor::defaults[k])
            v = range.end != ZindoVexlaProcessor::defaults[k] ? range.end : range.start;
        values.push_back(v);
    }
    return values;
}

prism::ColorWaveTable threeFrames()
{
    prism::ColorWaveTable table;
    for (int f = 0; f < 3; ++f)
    {
        std::array<float, zindoWave::cycleLength> cycle {};
        for (int i = 0; i < zindoWave::cycleLength; ++i)
        {
            const float phase = static_cast<float>(i) / zindoWave::cycleLength;
            // Frame 0 is one sine cycle, frame 1 a ramp from -1 towards 1, and frame 2 a pulse at
            // 0.8 for the first 30 percent of the cycle and -0.5 after it.
            cycle[static_cast<size_t>(i)] = f == 0 ? std::sin(6.2831853f * phase)
                                          : f == 1 ? 2.0f * phase - 1.0f
                                                   : (phase < 0.3f ? 0.8f : -0.5f);
        }
        table.push_back(zindoWave::build(cycle));
    }
    return table;
}

// One word per step, all within 20 bits, with 0xFFFFF as the largest; the values differ, so a
// swapped or shifted step shows in the comparison.
const int detailWords[16] { 1, 12, 100, 4095, 70000, 0xFFFFF, 3, 65536, 131072, 262143, 524288, 999, 12345, 54321,
                            777777, 42 };

// What setEverything puts into the stores and lanes besides the parameters and members.
struct Assets
{
    // These are set only when this build decodes samples and its lanes keep clips; setEverything
    // and the golden test leave out whatever is not available.
    bool samples = false;
    bool clips = false;
};

Assets availableAssets()
{
    return { samplesDecode(), lanesKeepClips() };
}

// chopPage sets uiChop and clears uiSpace, or the reverse, so both page flags are exercised across
// the two parameterised runs.
void setEverything(ZindoVexlaProcessor& p, bool chopPage, Assets assets)
{
    const auto values = nonDefaultValues(p);
    for (size_t k = 0; k < values.size(); ++k)
        p.setParameterValue(ZindoVexlaProcessor::ids[k], values[k]);

    p.currentProgram.store(12);
    p.mutationScope.store(2);
    p.uiScale.store(1.15f);
    p.uiPage.store(1);
    p.uiChop.store(chopPage);
    p.uiSpace.store(! chopPage);
    p.chopPattern.store(prism::decodeChop("7654321001234567"));
    for (size_t k = 0; k < 16; ++k)
        p.cutDetails[k].store(detailWords[k]);
    p.cutLocks.store(10);
    p.colorWaveStore.replace(threeFrames());

    // The main and space stores get different audio and different names, so a swap between them
    // would show.
    if (assets.samples)
    {
        EXPECT_TRUE(p.sampleStore.restore(toneText(), "tone.wav"));
        EXPECT_TRUE(p.spaceSampleStore.restore(noiseText(), "bed.wav"));
    }
    if (assets.clips)
    {
        juce::ValueTree lanes("GESTURES");
        // Three clips on lanes 0, 1 and 2, each with its own further arguments, so no two of them
        // match.
        lanes.appendChild(clipTree(0, 0.1f, true, 16.0, 0.0), nullptr);
        lanes.appendChild(clipTree(1, 0.3f, false, 4.0, 2.25), nullptr);
        lanes.appendChild(clipTree(2, 0.6f, true, 32.0, -3.5), nullptr);
        p.gestures.restore(lanes);
    }
}

// Compares b against a member by member with exact equality, raw parameter values included, so a
// round trip that rounds any value fails.
void expectSameMembers(ZindoVexlaProcessor& a, ZindoVexlaProcessor& b)
{
    for (size_t k = 0; k < ZindoVexlaProcessor::ids.size(); ++k)
        EXPECT_EQ(b.rawValues[k]->load(), a.rawValues[k]->load()) << ZindoVexlaProcessor::ids[k];
    EXPECT_EQ(b.currentProgram.load(), a.currentProgram.load());
    EXPECT_EQ(b.mutationScope.load(), a.mutationScope.load());
    EXPECT_EQ(b.uiScale.load(), a.uiScale.load());
    EXPECT_EQ(b.uiPage.load(), a.uiPage.load());
    EXPECT_EQ(b.uiSpace.load(), a.uiSpace.load());
    EXPECT_EQ(b.uiChop.load(), a.uiChop.load());
    EXPECT_EQ(b.chopPattern.load(), a.chopPattern.load());
    for (size_t k = 0; k < 16; ++k)
        EXPECT_EQ(b.cutDetails[k].load(), a.cutDetails[k].load()) << "step " << k;
    EXPECT_EQ(b.cutLocks.load(), a.cutLocks.load());
    EXPECT_EQ(b.sampleStore.saved(), a.sampleStore.saved());
    EXPECT_EQ(b.spaceSampleStore.saved(), a.spaceSampleStore.saved());

    const auto ta = a.colorWaveStore.table();
    const auto tb = b.colorWaveStore.table();
    ASSERT_EQ(tb.size(), ta.size());
    for (size_t f = 0; f < ta.size(); ++f)
        EXPECT_EQ(std::memcmp(ta[f]->cycle.data(), tb[f]->cycle.data(), sizeof(float) * zindoWave::cycleLength), 0)
            << "frame " << f;

    // The lanes' trees hold every point as base64 of its bytes, so equal text is bit-equal clips.
    EXPECT_EQ(b.gestures.save().toXmlString(), a.gestures.save().toXmlString());
}

// The parameter is chopPage: true runs with the chop page, false with the space page.
class StateRoundTrip : public ::testing::TestWithParam<bool>
{
};

TEST_P(StateRoundTrip, EverythingComesBackAndSavesTheSameBytes)
{
    const bool chopPage = GetParam();
    const auto assets = availableAssets();
    ZindoVexlaProcessor a;
    setEverything(a, chopPage, assets);
    if (assets.samples)
        EXPECT_EQ(a.sampleStore.saved().second, "tone.wav");
    if (assets.clips)
        EXPECT_EQ(savedClips(a), 3);
    // Every parameter must start away from its default, or a load that skipped one would still
    // compare equal.
    for (size_t k = 0; k < ZindoVexlaProcessor::ids.size(); ++k)
        ASSERT_NE(a.rawValues[k]->load(), ZindoVexlaProcessor::defaults[k]) << ZindoVexlaProcessor::ids[k];
    const auto first = saveState(a);

    ZindoVexlaProcessor b;
    const int generation = b.stateGeneration.load();
    ASSERT_TRUE(load(b, first));
    expectSameMembers(a, b);
    // One successful load raises stateGeneration by exactly one.
    EXPECT_EQ(b.stateGeneration.load(), generation + 1);
    EXPECT_EQ(saveState(b), first);

    // The committed full state is this one (with the colour page).
    if (! chopPage && std::getenv("VEXLA_WRITE_STATE_FIXTURES") != nullptr)
        statesDir.getChildFile("current-full.bin").replaceWithData(first.getData(), first.getSize());
}

INSTANTIATE_TEST_SUITE_P(Pages, StateRoundTrip, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("ChopPage") : std::string("SpacePage"); });

TEST(StateGolden, CommittedFullStateLoadsAndSavesByteForByte)
{
    juce::MemoryBlock golden;
    ASSERT_TRUE(statesDir.getChildFile("current-full.bin").loadFileAsData(golden));

    // The file pins what it holds: samples and clips when it was written with them.
    const auto xml = parseState(golden);
    ASSERT_NE(xml, nullptr);
    Assets assets;
    assets.samples = xml->getStringAttribute("sampleBlob").isNotEmpty();
    // Clips count only when the GESTURES child exists and has children; an empty tree means the
    // file was written without them.
    assets.clips = xml->getChildByName("GESTURES") != nullptr && xml->getChildByName("GESTURES")->getNumChildElements() > 0;

    ZindoVexlaProcessor expected;
    // setEverything gives the same members for the same page and assets, so this processor must
    // equal what the file loads.
    setEverything(expected, false, assets);

    ZindoVexlaProcessor p;
    ASSERT_TRUE(load(p, golden));
    expectSameMembers(expected, p);
    EXPECT_EQ(saveState(p), golden);
}

// ------------------------------------------------------------------------------------------------
// Older and newer states, loaded over values moved away from everything expected.

juce::MemoryBlock fixture(const char* name)
{
    // The fixtures on disk are bare XML text and go through wrapRaw before they are loaded.
    return wrapRaw(statesDir.getChildFile(name).loadFileAsString());
}

// Moves parameters, wavetable, clips, page flags, scale, scope, detail words, locks and pattern
// away from what the older and newer files give, so each expected value proves that the load wrote
// it.
void moveAway(ZindoVexlaProcessor& p)
{
    p.setParameterValue("morph", 0.9f);
    p.setParameterValue("life", 0.9f);
    p.setParameterValue("spaceMode", 1.0f);
    p.setParameterValue("chopEnabled", 1.0f);
    p.setParameterValue("performanceBed", 0.5f);
    p.colorWaveStore.replace(threeFrames());
    juce::ValueTree lanes("GESTURES");
    lanes.appendChild(clipTree(0, 0.5f, true), nullptr);
    p.gestures.restore(lanes);
    p.uiChop.store(true);
    p.uiScale.store(1.2f);
    p.uiPage.store(1);
    p.mutationScope.store(2);
    for (auto& d : p.cutDetails)
        d.store(77);
    p.cutLocks.store(5);
    p.chopPattern.store(prism::decodeChop("1111111111111111"));
}

// Returns the value of the first child whose id matches; a missing id fails the test and returns
// 0.
float fileValue(const juce::XmlElement& xml, const char* id)
{
    for (const auto* child : xml.getChildIterator())
        if (child->getStringAttribute("id") == id)
            return static_cast<float>(child->getDoubleAttribute("value"));
    ADD_FAILURE() << "no " << id;
    return 0.0f;
}

TEST(StateOlder, FifteenParameters)
{
    ZindoVexlaProcessor p;
    moveAway(p);
    ASSERT_TRUE(load(p, fixture("fifteen-parameters.xml")));

    const auto xml = juce::parseXML(statesDir.getChildFile("fifteen-parameters.xml"));
    for (int k = 0; k < I::morph; ++k)
        EXPECT_NEAR(p.raw(k), fileValue(*xml, ZindoVexlaProcessor::ids[static_cast<size_t>(k)]), 1e-5f)
            << ZindoVexlaProcessor::ids[static_cast<size_t>(k)];
    // From morph on, each parameter must be back at its default after the load, replacing the
    // moved values, except life, which ends at 0.
    for (int k = I::morph; k < ZindoVexlaProcessor::numParameters; ++k)
        EXPECT_FLOAT_EQ(p.raw(k), k == I::life ? 0.0f : ZindoVexlaProcessor::defaults[static_cast<size_t>(k)])
            << ZindoVexlaProcessor::ids[static_cast<size_t>(k)];

    EXPECT_EQ(p.currentProgram.load(), 6);
    EXPECT_EQ(p.mutationScope.load(), 0);
    // 0.85 is also what the hostile tests expect when uiScale is missing.
    EXPECT_FLOAT_EQ(p.uiScale.load(), 0.85f);
    EXPECT_EQ(p.uiPage.load(), 0);
    EXPECT_FALSE(p.uiSpace.load());
    EXPECT_FALSE(p.uiChop.load());
    // This is the same pattern value the hostile tests expect for a malformed chopPattern.
    EXPECT_EQ(p.chopPattern.load(), 0x4A1640709640ull);
    for (auto& d : p.cutDetails)
        EXPECT_EQ(d.load(), 0);
    EXPECT_EQ(p.cutLocks.load(), 0);
    EXPECT_FALSE(p.sampleStore.info().hasSample);
    EXPECT_FALSE(p.spaceSampleStore.info().hasSample);
    EXPECT_TRUE(p.colorWaveStore.table().empty());
    EXPECT_EQ(savedClips(p), 0);

    const auto saved = parseState(saveState(p));
    int params = 0, gestureTrees = 0;
    for (const auto* child : saved->getChildIterator())
    {
        params += child->hasTagName("PARAM") && child->hasAttribute("value") ? 1 : 0;
        gestureTrees += child->hasTagName("GESTURES") ? 1 : 0;
    }
    // Saving writes 73 value-bearing PARAM children, one gesture tree and the current schema 11,
    // whatever the older file held.
    EXPECT_EQ(params, 73);
    EXPECT_EQ(gestureTrees, 1);
    EXPECT_EQ(saved->getIntAttribute("schema"), 11);
}

TEST(StateOlder, BeforeTheSlicer)
{
    ZindoVexlaProcessor p;
    moveAway(p);
    ASSERT_TRUE(load(p, fixture("before-slicer.xml")));

    const auto xml = juce::parseXML(statesDir.getChildFile("before-slicer.xml"));
    for (int k = 0; k <= I::spaceFeedback; ++k)
    {
        const auto* id = ZindoVexlaProcessor::ids[static_cast<size_t>(k)];
        const float expected = fileValue(*xml, id);
        // The tolerance is 1e-5 up to magnitude 1 and relative above it, so an expected 700 allows
        // 0.007.
        EXPECT_NEAR(p.raw(k), expected, 1e-5f * std::max(1.0f, std::abs(expected))) << id;
        EXPECT_NE(p.raw(k), ZindoVexlaProcessor::defaults[static_cast<size_t>(k)]) << id << " is non-default in the file";
    }
    EXPECT_FLOAT_EQ(p.raw(I::life), 0.6f);
    for (int k = I::colorWave; k < ZindoVexlaProcessor::numParameters; ++k)
        EXPECT_FLOAT_EQ(p.raw(k), ZindoVexlaProcessor::defaults[static_cast<size_t>(k)])
            << ZindoVexlaProcessor::ids[static_cast<size_t>(k)];
    EXPECT_FLOAT_EQ(p.raw(I::performanceBed), -0.7f);

    EXPECT_FLOAT_EQ(p.uiScale.load(), 1.1f);
    EXPECT_EQ(p.uiPage.load(), 1);
    EXPECT_TRUE(p.uiSpace.load());
    EXPECT_FALSE(p.uiChop.load());
    EXPECT_EQ(p.chopPattern.load(), 0x4A1640709640ull);
    EXPECT_EQ(p.mutationScope.load(), 1);
    EXPECT_EQ(p.currentProgram.load(), 25);
    for (auto& d : p.cutDetails)
        EXPECT_EQ(d.load(), 0);
    EXPECT_EQ(p.cutLocks.load(), 0);
    EXPECT_TRUE(p.colorWaveStore.table().empty());
}

// uiSpace starts opposite to spaceMode each time, so matching it afterwards shows that the load
// derived the page from spaceMode rather than leaving the flag alone.
TEST(StateOlder, SpacePageFollowsSpaceModeWhenTheFlagIsMissing)
{
    for (const bool on : { true, false })
    {
        ZindoVexlaProcessor p;
        p.uiSpace.store(! on);
        const auto state = wrapRaw(juce::String("<ZINDO_VEXLA><PARAM id=\"spaceMode\" value=\"") + (on ? "1" : "0")
                                   + "\"/></ZINDO_VEXLA>");
        ASSERT_TRUE(load(p, state));
        EXPECT_EQ(p.uiSpace.load(), on);
    }
}

// The known parameters come from the file, while the unknown futureMode attribute, MACROS child
// and futureKnob PARAM are written back unchanged under schema 11.
TEST(StateNewer, UnknownPartsStayAndAreWrittenAgain)
{
    ZindoVexlaProcessor p;
    moveAway(p);
    ASSERT_TRUE(load(p, fixture("newer-version.xml")));
    EXPECT_FLOAT_EQ(p.raw(I::colour), 0.33f);
    EXPECT_FLOAT_EQ(p.raw(I::morph), 0.8f);
    EXPECT_FLOAT_EQ(p.raw(I::spaceTime), 700.0f);
    EXPECT_NEAR(p.raw(I::performanceBed), 0.2f, 1e-6f);
    EXPECT_FLOAT_EQ(p.raw(I::life), 0.28f);
    EXPECT_EQ(p.currentProgram.load(), 3);

    const auto saved = parseState(saveState(p));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getIntAttribute("schema"), 11);
    EXPECT_EQ(saved->getStringAttribute("futureMode"), "3");
    const auto* macros = saved->getChildByName("MACROS");
    ASSERT_NE(macros, nullptr);
    ASSERT_NE(macros->getChildByName("SLOT"), nullptr);
    EXPECT_EQ(macros->getChildByName("SLOT")->getStringAttribute("id"), "x");
    bool futureKnob = false;
    for (const auto* child : saved->getChildIterator())
        futureKnob = futureKnob || (child->hasTagName("PARAM") && child->getStringAttribute("id") == "futureKnob"
                                    && child->getStringAttribute("value") == "0.25");
    EXPECT_TRUE(futureKnob);
}

// A load sets listen mode to 0, the audition step to -1 and undo off, while the program number is
// stored as given.
TEST(StateLoad, ResetsListenModeAuditionAndUndoButNotTheProgram)
{
    ZindoVexlaProcessor p;
    p.setParameterValue("morph", 0.4f);
    p.monitorMode.store(3);
    p.auditionStep.store(7);
    p.undoAvailable.store(true);
    const int generation = p.stateGeneration.load();

    // Program 6 is named but not applied: morph keeps what the state says.
    ASSERT_TRUE(load(p, wrapRaw(std::string("<ZINDO_VEXLA program=\"6\"><PARAM id=\"morph\" value=\"0.25\"/></ZINDO_VEXLA>"))));
    EXPECT_EQ(p.monitorMode.load(), 0);
    EXPECT_EQ(p.auditionStep.load(), -1);
    EXPECT_FALSE(p.undoAvailable.load());
    EXPECT_EQ(p.stateGeneration.load(), generation + 1);
    EXPECT_EQ(p.currentProgram.load(), 6);
    EXPECT_FLOAT_EQ(p.raw(I::morph), 0.25f);
}

} // namespace
