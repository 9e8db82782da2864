// Saved state through the parameter tree: round trip, older states, foreign and hostile data.

#include "ProcessorKit.h"

#include <gtest/gtest.h>

namespace
{
using I = ZindoVexlaProcessor::Index;

// Parses the text first and wraps only what parses, so text that is not XML gives an empty block
// rather than the raw bytes; tests that need unparsed text use wrapRaw.
juce::MemoryBlock wrap(const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML(xmlText);
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

// Wraps text exactly as given (no parsing on the way in).
juce::MemoryBlock wrapRaw(const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    // Writes the header by hand: a magic word, then the byte count including the terminating zero,
    // then the UTF-8 bytes and the zero itself, so "abc" gives a count of 4 followed by 'a', 'b',
    // 'c', 0. Text such as a DOCTYPE or unclosed tags reaches setStateInformation unchanged.
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()) + 1);
    out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte(0);
    return block;
}

// Checks both the saved layout (root tag, schema 11, program 0, 74 children) and the load. The
// load overwrites every parameter and resets the transient fields: monitorMode to 0 and
// auditionStep to -1. It also raises stateGeneration by exactly one and leaves no undo available.
TEST(SavedState, RoundTripsEveryParameter)
{
    ZindoVexlaProcessor a;
    a.setParameterValue("colour", 0.31f);
    a.setParameterValue("spaceRoom", 4.0f);
    a.setParameterValue("seed", 4242.0f);
    a.setParameterValue("performanceBed", 0.25f);
    a.setParameterValue("midi", 1.0f);

    juce::MemoryBlock state;
    a.getStateInformation(state);

    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "ZINDO_VEXLA");
    EXPECT_EQ(xml->getIntAttribute("schema"), 11);
    EXPECT_EQ(xml->getIntAttribute("program", -1), 0);
    EXPECT_EQ(xml->getNumChildElements(), 74);   // the parameters, then the gesture lanes

    ZindoVexlaProcessor b;
    // Non-default transient values set before the load, so the checks below show that the load
    // resets them.
    b.monitorMode.store(3);
    b.auditionStep.store(5);
    // Read before the load, so the check below can show that one load adds exactly one.
    const int generation = b.stateGeneration.load();
    b.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    for (size_t k = 0; k < ZindoVexlaProcessor::ids.size(); ++k)
        EXPECT_FLOAT_EQ(b.rawValues[k]->load(), a.rawValues[k]->load()) << ZindoVexlaProcessor::ids[k];
    EXPECT_EQ(b.monitorMode.load(), 0);
    EXPECT_EQ(b.auditionStep.load(), -1);
    EXPECT_EQ(b.stateGeneration.load(), generation + 1);
    EXPECT_FALSE(b.undoAvailable.load());
}

TEST(SavedState, OlderStateMigratesMissingParameters)
{
    ZindoVexlaProcessor p;
    p.setParameterValue("life", 0.9f);
    p.setParameterValue("spaceTime", 900.0f);
    p.setParameterValue("colour", 0.5f);

    // Only "decay" and "morph" are present; parameters 15 and up take their defaults (life 0),
    // parameters below 15 that are missing keep their values.
    const auto state = wrap("<zindo_vexla program=\"0\"><PARAM id=\"decay\" value=\"0.25\"/>"
                            "<PARAM id=\"morph\" value=\"0.5\"/></zindo_vexla>");
    p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    EXPECT_FLOAT_EQ(p.raw(I::decay), 0.25f);
    EXPECT_FLOAT_EQ(p.raw(I::morph), 0.5f);
    EXPECT_FLOAT_EQ(p.raw(I::life), 0.0f);
    EXPECT_FLOAT_EQ(p.raw(I::spaceTime), 360.0f);
    EXPECT_FLOAT_EQ(p.raw(I::colour), 0.5f);
    // The old state used a lowercase root and no schema attribute, yet it loads, and the tree
    // afterwards carries the current root type.
    EXPECT_EQ(p.parameters.state.getType().toString(), "ZINDO_VEXLA");
}

TEST(SavedState, NonFiniteValueLoadsAsDefault)
{
    ZindoVexlaProcessor p;
    const auto state = wrap("<ZINDO_VEXLA><PARAM id=\"output\" value=\"nan\"/><PARAM id=\"spaceTime\" value=\"inf\"/>"
                            "</ZINDO_VEXLA>");
    // The texts "nan" and "inf" parse to non-finite numbers; each falls back to its default (-3
    // for output, 360 for spaceTime) rather than to 0 or to the earlier value.
    p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_FLOAT_EQ(p.rawValues[I::output]->load(), -3.0f);
    EXPECT_FLOAT_EQ(p.rawValues[I::spaceTime]->load(), 360.0f);
}

// A labelled input for the rejection table; `what` is streamed into each failure message to name
// the case.
struct RejectCase
{
    const char* what;
    juce::MemoryBlock data;
};

TEST(SavedState, ForeignOrHostileDataChangesNothing)
{
    // Five thousand opening tags that are never closed, placed inside a valid root.
    std::string nested;
    for (int i = 0; i < 5000; ++i)
        nested += "<a>";
    const RejectCase cases[] {
        { "other root", wrap("<FOO><PARAM id=\"colour\" value=\"0.1\"/></FOO>") },
        { "entity declaration", wrapRaw("<?xml version=\"1.0\"?><!DOCTYPE z [<!ENTITY a \"aaaa\">]>"
                                        "<ZINDO_VEXLA><PARAM id=\"colour\" value=\"0.1\"/></ZINDO_VEXLA>") },
        { "deep nesting", wrapRaw("<ZINDO_VEXLA>" + juce::String(nested) + "</ZINDO_VEXLA>") },
        { "garbage", juce::MemoryBlock("not a state at all", 18) },
        { "truncated", juce::MemoryBlock("VC2!", 4) },
    };

    for (const auto& c : cases)
    {
        // A fresh processor for each case, so one refused input cannot affect the next.
        ZindoVexlaProcessor p;
        p.monitorMode.store(2);
        p.setStateInformation(c.data.getData(), static_cast<int>(c.data.getSize()));
        // 0.94 is the colour this processor holds before any load; an unchanged colour shows
        // nothing from the input was applied.
        EXPECT_FLOAT_EQ(p.raw(I::colour), 0.94f) << c.what;
        EXPECT_EQ(p.monitorMode.load(), 2) << c.what;
        // A generation still at 0 shows the load was refused as a whole, not applied with empty
        // contents.
        EXPECT_EQ(p.stateGeneration.load(), 0) << c.what;
    }

    ZindoVexlaProcessor p;
    // A null pointer is refused whatever size accompanies it, 0 or 100.
    p.setStateInformation(nullptr, 0);
    p.setStateInformation(nullptr, 100);
    EXPECT_FLOAT_EQ(p.raw(I::colour), 0.94f);
}

// A state load restores the program index without loading the program again.
TEST(Programs, StateRestoresTheProgramIndexOnly)
{
    ZindoVexlaProcessor a;
    // The program is chosen first and colour is changed after it, so the saved colour differs from
    // whatever program 7 would set.
    a.setCurrentProgram(7);
    a.setParameterValue("colour", 0.33f);
    juce::MemoryBlock state;
    a.getStateInformation(state);

    ZindoVexlaProcessor b;
    b.monitorMode.store(4);
    b.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(b.getCurrentProgram(), 7);
    EXPECT_EQ(b.monitorMode.load(), 0);
    // Colour must come from the saved state (0.33), not from reloading program 7, while the index
    // alone is restored to 7.
    EXPECT_NEAR(b.raw(I::colour), 0.33f, 1.0e-4f);
}

} // namespace

// A host may park a switch at an in-between value (0.3 reads as off). A restore that finds the
// switch already in the saved position still leaves it at exactly 0 or 1, so the host shows the
// saved value again.
TEST(SavedState, SettlesSwitchesAHostLeftBetweenPositions)
{
    ZindoVexlaProcessor a;
    a.setParameterValue("sync", 1.0f);
    a.setParameterValue("freeze", 0.0f);
    juce::MemoryBlock state;
    a.getStateInformation(state);

    ZindoVexlaProcessor b;
    auto* sync = b.parameters.getParameter("sync");
    auto* freeze = b.parameters.getParameter("freeze");
    // The host writes normalised values: 0.7 reads as on and 0.3 as off, so both already match the
    // saved positions.
    sync->setValueNotifyingHost(0.7f);
    freeze->setValueNotifyingHost(0.3f);
    b.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // Exact equality, not a threshold: the restore must write 1 and 0 even though the positions
    // already matched.
    EXPECT_EQ(sync->getValue(), 1.0f);
    EXPECT_EQ(freeze->getValue(), 0.0f);
}
