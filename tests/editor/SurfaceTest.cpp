// The main surface as a user and a host meet it: which controls exist (with their captions, IDs
// and choices), which parameter each control moves and follows, what the sliders show and read
// back when typed into, and that opening and closing the editor leaves nothing behind.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/VexlaMenuButton.h"
#include "editor/VexlaSurface.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#if defined(__linux__)
 #include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
using vexlatest::pumpMessages;

// ---------------------------------------------------------------------------------------------
// Finding controls among the surface's children the way a user tells them apart: by component
// ID where the control has one, otherwise by name, caption, tooltip or list of choices.

enum class By
{
    id,      // component ID
    name,    // component name (only controls without a component ID)
    text,    // button caption (only controls without a component ID)
    tooltip, // tooltip (only controls without a component ID)
    items    // combo box choices joined by "|" (only controls without a component ID)
};

// Pairs a lookup kind with the key it is compared against. With By::items the key is the whole
// choice list joined by "|", so spelling and order must match exactly.
struct Locator
{
    By by;
    juce::String key;
};

// Builds the short label used in failure messages and test names. It indexes `kinds` by the enum's
// underlying value, so the array must list the kinds in the enum's order. It cuts keys to 40
// characters so long choice lists stay readable.
juce::String describe(const Locator& locator)
{
    static const char* const kinds[] { "id", "name", "text", "tooltip", "items" };
    return juce::String(kinds[(int) locator.by]) + " '" + locator.key.substring(0, 40) + "'";
}

// Joins every item text in index order with "|". For example, a box holding LAYER then MATERIAL
// yields "LAYER|MATERIAL", the form that By::items keys and census texts are written in.
juce::String itemList(const juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add(box.getItemText(i));
    return items.joinIntoString("|");
}

// ID lookups compare only the component ID. Every other kind first rejects any control that has an
// ID, so such a control is reachable only by its ID and can never collide with a caption, name,
// tooltip or choice lookup.
bool matches(juce::Component& c, const Locator& locator)
{
    if (locator.by == By::id)
        return c.getComponentID() == locator.key;
    if (c.getComponentID().isNotEmpty())
        return false;

    switch (locator.by)
    {
        case By::name: return c.getName() == locator.key;
        case By::text:
            if (auto* button = dynamic_cast<juce::Button*>(&c))
                return button->getButtonText() == locator.key;
            return false;
        case By::tooltip:
            if (auto* client = dynamic_cast<juce::SettableTooltipClient*>(&c))
                return client->getTooltip() == locator.key;
            return false;
        case By::items:
            if (auto* box = dynamic_cast<juce::ComboBox*>(&c))
                return itemList(*box) == locator.key;
            return false;
        // By::id returned above. Listing it keeps the switch covering every enumerator; the return
        // after the switch handles out-of-range values.
        case By::id: break;
    }
    return false;
}

// Looks only at direct children of the surface, not at components nested inside them, and keeps
// the children's order. Callers decide what a count other than one means.
std::vector<juce::Component*> findAll(juce::Component& surface, const Locator& locator)
{
    std::vector<juce::Component*> found;
    for (auto* child : surface.getChildren())
        if (matches(*child, locator))
            found.push_back(child);
    return found;
}

// Names MIDI notes 36 to 84 inclusive, 49 entries, with sharps and octave numbers and middle C in
// octave 4 (note 60 reads "C4"). The names are joined by "|" to compare with a combo's choice
// list.
juce::String noteNames()
{
    juce::StringArray names;
    for (int note = 36; note <= 84; ++note)
        names.add(juce::MidiMessage::getMidiNoteName(note, true, true, 4));
    return names.joinIntoString("|");
}

// Two boxes carry these choices: the wave selector with an ID and the glass wave box without one.
// By::items finds the second one alone only because matches() skips controls that have an ID.
const juce::String colourWaves = "Classic|Velvet|Prism Saw|Pulse|Formant|Custom";

// ---------------------------------------------------------------------------------------------

class SurfaceTest : public vexlatest::SurfaceFixture
{
protected:
    // Requires exactly one match. On zero or several it records a non-fatal failure and returns
    // the unattached `dummy`, so the test runs on. Callers that cast the result to a reference
    // with dynamic_cast then get std::bad_cast instead of touching a wrong control.
    juce::Component& find(const Locator& locator)
    {
        auto found = findAll(*surface, locator);
        if (found.size() != 1)
        {
            ADD_FAILURE() << describe(locator) << " matches " << found.size() << " controls";
            return dummy;
        }
        return *found.front();
    }

    // Throws instead of returning null, so a misspelled ID in a table stops the test rather than
    // being dereferenced.
    juce::RangedAudioParameter& parameter(const juce::String& id)
    {
        auto* p = processor->parameters.getParameter(id);
        if (p == nullptr)
            throw std::runtime_error(("no parameter " + id).toStdString());
        return *p;
    }

    // Snapshots every parameter through the fixture's raw(), in the order of
    // ZindoVexlaProcessor::ids. Two snapshots therefore compare element by element, and changed()
    // can map an index back to its ID.
    std::array<float, ZindoVexlaProcessor::numParameters> rawValues()
    {
        std::array<float, ZindoVexlaProcessor::numParameters> values {};
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = raw(ZindoVexlaProcessor::ids[i]);
        return values;
    }

    // Fallback that find() returns on a miss. It is never added to the surface, so tests compare
    // addresses against it to detect a failed lookup.
    juce::Component dummy;
};

// ---------------------------------------------------------------------------------------------
// Census

enum class Kind
{
    textButton,
    menuButton,
    toggle,
    combo,
    slider,
    label,
    keyboard,
    panel
};

// A component can satisfy several kinds. The text-button case excludes VexlaMenuButton so the one
// menu button is counted only as a menu button. Panel accepts any component because the census
// checks only that panels exist.
bool isKind(juce::Component& c, Kind kind)
{
    switch (kind)
    {
        case Kind::textButton:
            return dynamic_cast<juce::TextButton*>(&c) != nullptr && dynamic_cast<VexlaMenuButton*>(&c) == nullptr;
        case Kind::menuButton: return dynamic_cast<VexlaMenuButton*>(&c) != nullptr;
        case Kind::toggle: return dynamic_cast<juce::ToggleButton*>(&c) != nullptr;
        case Kind::combo: return dynamic_cast<juce::ComboBox*>(&c) != nullptr;
        case Kind::slider: return dynamic_cast<juce::Slider*>(&c) != nullptr;
        case Kind::label: return dynamic_cast<juce::Label*>(&c) != nullptr;
        case Kind::keyboard: return dynamic_cast<juce::MidiKeyboardComponent*>(&c) != nullptr;
        case Kind::panel: return true;
    }
    return false;
}

struct CensusRow
{
    const char* id;
    Kind kind;
    juce::String text; // button caption, or combo choices joined by "|"; empty: not checked
};

// Every control with a component ID, in the order the constructor adds them (later ones lie
// above earlier ones).
const std::vector<CensusRow>& censusRows()
{
    // Built once on first use. The test compares this order with the order of the surface's
    // children, so a control added in the constructor needs its row inserted at the same place.
    static const std::vector<CensusRow> rows {
        { "colorTab", Kind::textButton, "COLOR" },
        { "grainTab", Kind::textButton, "GRAINS" },
        { "importSample", Kind::textButton, "IMPORT SAMPLE" },
        { "grainSource", Kind::combo, "LIVE INPUT|IMPORTED SAMPLE" },
        { "palette", Kind::combo, {} },
        { "world", Kind::toggle, "RUIN" },
        { "mutate", Kind::textButton, "MUTATE" },
        { "mutationUndo", Kind::textButton, "UNDO" },
        { "layerMode", Kind::combo, "LAYER|MATERIAL" },
        { "vexla", Kind::slider, {} },
        { "grainSize", Kind::slider, {} },
        { "grainDensity", Kind::slider, {} },
        { "grainSpray", Kind::slider, {} },
        { "grainPitch", Kind::slider, {} },
        { "grainSpread", Kind::slider, {} },
        { "grainReverse", Kind::slider, {} },
        { "grainScan", Kind::slider, {} },
        { "granMix", Kind::slider, {} },
        { "gestureRecord", Kind::menuButton, "REC" },
        { "gesturePlay", Kind::textButton, "PLAY" },
        { "spaceTab", Kind::textButton, "SPACE" },
        { "spaceWash", Kind::slider, {} },
        { "spaceEcho", Kind::slider, {} },
        { "spaceTime", Kind::slider, {} },
        { "spaceFeedback", Kind::slider, {} },
        { "spaceRoom", Kind::slider, {} },
        { "spacePattern", Kind::slider, {} },
        { "presetLibrary", Kind::textButton, "LIBRARY" },
        { "colorWaveSelect", Kind::combo, colourWaves },
        { "editColorWave", Kind::textButton, "EDIT" },
        { "colorWaveScan", Kind::slider, {} },
        { "colorWaveEditor", Kind::panel, {} },
        { "chopTab", Kind::textButton, "CHOP" },
        { "chopFx", Kind::toggle, "CUT FX" },
        { "chopSub", Kind::toggle, "SUB LOCK" },
        { "chopTemplates", Kind::combo,
          "Call & Response|Offbeat|Afterglow|Ghost Grid|Voice Exchange|Cut Alloy" },
        { "chopEdge", Kind::slider, {} },
        { "chopSwing", Kind::slider, {} },
        { "chopGhost", Kind::slider, {} },
        { "chopGrid", Kind::panel, {} },
        { "cutPunch", Kind::slider, {} },
        { "cutGlass", Kind::slider, {} },
        { "cutTear", Kind::slider, {} },
        { "spaceBed", Kind::slider, {} },
        { "spaceDuck", Kind::slider, {} },
        { "spaceTone", Kind::slider, {} },
        { "spaceSend", Kind::slider, {} },
        { "statusGRAINS", Kind::toggle, "GRAINS" },
        { "statusSPACE", Kind::toggle, "SPACE" },
        { "statusCUT", Kind::toggle, "CUT" },
        { "ambienceStatus", Kind::label, {} },
        { "referenceCompare", Kind::textButton, "B / EFFECT" },   // the first poll names the mode heard
        { "layerMonitor", Kind::combo, "FULL MIX|COLOR ONLY|AMBIENCE ONLY|TAILS ONLY" },
        { "performance", Kind::slider, {} },
        { "performanceRec", Kind::textButton, "REC" },
        { "performancePlay", Kind::textButton, "PLAY" },
    };
    return rows;
}

// Combo boxes are tested first so their choices are compared. Buttons give their caption, and
// anything else gives an empty string, which census rows never request.
juce::String shownText(juce::Component& c)
{
    if (auto* box = dynamic_cast<juce::ComboBox*>(&c))
        return itemList(*box);
    if (auto* button = dynamic_cast<juce::Button*>(&c))
        return button->getButtonText();
    return {};
}

TEST_F(SurfaceTest, EveryIdentifiedControlExistsOnceWithItsTypeTextAndChoices)
{
    // Counts every child that has an ID, including IDs absent from the census, so an unexpected or
    // duplicated ID shows up in both checks below.
    std::map<juce::String, int> idCounts;
    std::vector<juce::String> idOrder;
    for (auto* child : surface->getChildren())
        if (child->getComponentID().isNotEmpty())
        {
            // The post-increment yields the old count, so only an ID's first sighting enters
            // idOrder. A duplicate raises the count to 2 and fails the per-row check.
            if (idCounts[child->getComponentID()]++ == 0)
                idOrder.push_back(child->getComponentID());
        }

    std::vector<juce::String> expectedOrder;
    for (const auto& row : censusRows())
    {
        SCOPED_TRACE(row.id);
        expectedOrder.push_back(row.id);
        // operator[] inserts 0 for an ID never seen, so a missing control reads as count 0.
        EXPECT_EQ(idCounts[row.id], 1);
        auto found = findAll(*surface, { By::id, row.id });
        // Missing or duplicated controls were already reported above. Skipping them avoids
        // checking the kind of a wrong component.
        if (found.size() != 1)
            continue;
        EXPECT_TRUE(isKind(*found.front(), row.kind));
        if (row.text.isNotEmpty())
            EXPECT_EQ(shownText(*found.front()), row.text);
    }

    // No other component IDs, and the identified controls lie in the constructor's order.
    EXPECT_EQ(idOrder, expectedOrder);

    // The program box lists every factory program by name, item ID = program + 1.
    auto& programs = dynamic_cast<juce::ComboBox&>(find({ By::id, "palette" }));
    // Asserted rather than expected, because the loop below reads items by the processor's program
    // indices.
    ASSERT_EQ(programs.getNumItems(), processor->getNumPrograms());
    for (int i = 0; i < programs.getNumItems(); ++i)
    {
        EXPECT_EQ(programs.getItemText(i), processor->getProgramName(i));
        // JUCE combo item IDs must be non-zero, because 0 means nothing is selected. Program 0
        // therefore has ID 1.
        EXPECT_EQ(programs.getItemId(i), i + 1);
    }
}

TEST_F(SurfaceTest, ControlsWithoutIdsAreFoundByWhatTheUserSees)
{
    struct Row
    {
        Locator locator;
        Kind kind;
        int count;
    };
    const std::vector<Row> rows {
        { { By::items, "70%|85%|100%|115%|130%|Fit screen" }, Kind::combo, 1 },
        { { By::items, noteNames() }, Kind::combo, 1 },
        { { By::items, "INPUT FOLLOW|MIDI NOTES|DRONE" }, Kind::combo, 1 },
        { { By::items, "Hann|Soft|Triangle" }, Kind::combo, 1 },
        { { By::items, "C|C#|D|D#|E|F|F#|G|G#|A|A#|B" }, Kind::combo, 1 },
        { { By::items, "Minor|Major|Minor pentatonic|Dorian|Minor 7|Major 7|Sus 2|Chromatic" }, Kind::combo, 1 },
        { { By::items, "Crystal|Wood|Metal|Membrane" }, Kind::combo, 1 },
        { { By::items, "Scatter|Ratchet|Reverse|Dropout" }, Kind::combo, 1 },
        { { By::items, "ASCEND|PATINA|SHATTER" }, Kind::combo, 1 },
        { { By::items, colourWaves }, Kind::combo, 1 }, // the glass wave box
        { { By::text, "CLEAR" }, Kind::textButton, 1 },
        { { By::text, "+" }, Kind::textButton, 1 },
        { { By::text, "MAP" }, Kind::textButton, 1 },
        { { By::text, "SPACE FX" }, Kind::toggle, 1 },
        { { By::text, "ENABLED" }, Kind::toggle, 1 },
        { { By::text, "FREEZE" }, Kind::toggle, 1 },
        { { By::text, "BYPASS" }, Kind::toggle, 1 },
        { { By::text, "HOLD" }, Kind::toggle, 1 },
        { { By::text, "SYNC" }, Kind::toggle, 1 },
        { { By::name, "midi" }, Kind::toggle, 1 },
        { { By::tooltip, "Four evolving repeats spaced 220 ms apart." }, Kind::slider, 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(describe(row.locator).toStdString());
        auto found = findAll(*surface, row.locator);
        // Fatal on a wrong count, so found.front() is never called on an empty vector.
        ASSERT_EQ((int) found.size(), row.count);
        EXPECT_TRUE(isKind(*found.front(), row.kind));
    }

    // The MIDI CHORD toggle carries the name the look draws its status dot on, and no other
    // component has that name.
    int midiNamed = 0;
    // Counts over all children, including those with IDs, which a By::name lookup would skip. This
    // proves no ID'd control shares the name.
    for (auto* child : surface->getChildren())
        midiNamed += child->getName() == "midi" ? 1 : 0;
    EXPECT_EQ(midiNamed, 1);
    EXPECT_EQ(dynamic_cast<juce::Button&>(find({ By::name, "midi" })).getButtonText(), "MIDI CHORD");

    // The sixteen main sliders are named by their captions; their caption labels read the same.
    const char* const captions[] { "PRISM", "DECAY",    "ATTACK", "MOTION", "RATE",  "SUB PROTECT", "WIDTH", "MIX",
                                   "OUTPUT", "LIFE",    "DRIVE",  "FRACTURE", "MORPH", "LAYER",     "TUNE" };
    for (const auto* caption : captions)
    {
        SCOPED_TRACE(caption);
        EXPECT_TRUE(isKind(find({ By::name, caption }), Kind::slider));
        int labels = 0;
        for (auto* child : surface->getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                labels += label->getText() == caption ? 1 : 0;
        EXPECT_EQ(labels, juce::String(caption) == "WIDTH" ? 2 : 1) << "WIDTH is also a grain dial's caption";
    }
    // The colour dial carries the name COLOR but has an ID, so a By::name lookup for "COLOR" would
    // not find it.
    EXPECT_EQ(find({ By::id, "vexla" }).getName(), "COLOR");

    // How many controls of each kind the surface holds (every control of the four pages).
    std::map<Kind, int> counts;
    // Each child is tested against every listed kind. Panel is left out because it matches
    // everything.
    for (auto* child : surface->getChildren())
        for (auto kind : { Kind::menuButton, Kind::textButton, Kind::toggle, Kind::combo, Kind::slider, Kind::label,
                           Kind::keyboard })
            if (isKind(*child, kind))
                ++counts[kind];
    // Sliders: 16 main (the colour dial plus fifteen captioned ones), 8 grain, 6 space, 3 chop, 3
    // cut, 4 ambience bed, and the echo, wave scan and performance sliders, 43 in all.
    EXPECT_EQ(counts[Kind::slider], 16 + 8 + 6 + 3 + 3 + 4 + 3);
    // Six combos in the census plus ten found only by their choices: size, sample root, gate,
    // window, root, scale, material, pattern, echo style and glass wave.
    EXPECT_EQ(counts[Kind::combo], 16);
    // Thirteen census text buttons plus CLEAR, "+" and MAP. The REC menu button is excluded by
    // isKind.
    EXPECT_EQ(counts[Kind::textButton], 16);
    EXPECT_EQ(counts[Kind::menuButton], 1);
    // Six census toggles (RUIN, CUT FX, SUB LOCK and three status toggles) plus seven without IDs:
    // SPACE FX, ENABLED, FREEZE, BYPASS, HOLD, SYNC and MIDI CHORD.
    EXPECT_EQ(counts[Kind::toggle], 13);
    EXPECT_EQ(counts[Kind::label], 16 + 8 + 3);
    EXPECT_EQ(counts[Kind::keyboard], 1);
}

TEST_F(SurfaceTest, TheColourDialHasNoTextBoxAndItsCaptionStaysHidden)
{
    auto& dial = dynamic_cast<juce::Slider&>(find({ By::id, "vexla" }));
    EXPECT_EQ(dial.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ(dial.getSliderStyle(), juce::Slider::RotaryVerticalDrag);

    // Any label reading COLOR must be hidden, even if there are several. If there are none, the
    // loop checks nothing.
    for (auto* child : surface->getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            if (label->getText() == "COLOR")
                EXPECT_FALSE(label->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Bindings: moving the control moves exactly its parameter; moving the parameter moves the
// control.

struct BindingRow
{
    Locator locator;
    const char* parameterID;
    Locator partner; // a second control bound to the same parameter (key empty: none)
};

// Returned by value and rebuilt on each call, running noteNames() every time. Both the test body
// and the name generator index it with the same GetParam() value.
std::vector<BindingRow> bindingRows()
{
    // The ID kind is irrelevant here. Only an empty key marks "no partner", and such a locator is
    // never passed to find().
    const Locator none { By::id, {} };
    return {
        // Main sliders.
        { { By::id, "vexla" }, "colour", none },
        { { By::name, "PRISM" }, "spectral", none },
        { { By::name, "DECAY" }, "decay", none },
        { { By::name, "ATTACK" }, "transient", none },
        { { By::name, "MOTION" }, "motion", none },
        { { By::name, "RATE" }, "rate", none },
        { { By::name, "SUB PROTECT" }, "lowcut", none },
        { { By::name, "WIDTH" }, "width", none },
        { { By::name, "MIX" }, "mix", none },
        { { By::name, "OUTPUT" }, "output", none },
        { { By::name, "LIFE" }, "life", none },
        { { By::name, "DRIVE" }, "drive", none },
        { { By::name, "FRACTURE" }, "fracture", none },
        { { By::name, "MORPH" }, "morph", none },
        { { By::name, "LAYER" }, "layer", none },
        { { By::name, "TUNE" }, "layerTune", none },
        // Grain dials.
        { { By::id, "grainSize" }, "grainSize", none },
        { { By::id, "grainDensity" }, "grainDensity", none },
        { { By::id, "grainSpray" }, "grainSpray", none },
        { { By::id, "grainPitch" }, "grainPitch", none },
        { { By::id, "grainSpread" }, "grainSpread", none },
        { { By::id, "grainReverse" }, "grainReverse", none },
        { { By::id, "grainScan" }, "grainScan", none },
        { { By::id, "granMix" }, "granMix", none },
        // Space dials and ambience bed.
        { { By::id, "spaceWash" }, "spaceWash", none },
        { { By::id, "spaceEcho" }, "spaceEcho", none },
        { { By::id, "spaceTime" }, "spaceTime", none },
        { { By::id, "spaceFeedback" }, "spaceFeedback", none },
        { { By::id, "spaceRoom" }, "spaceRoom", none },
        { { By::id, "spacePattern" }, "spacePattern", none },
        { { By::id, "spaceBed" }, "spaceBed", none },
        { { By::id, "spaceDuck" }, "spaceDuck", none },
        { { By::id, "spaceTone" }, "spaceTone", none },
        { { By::id, "spaceSend" }, "spaceSend", none },
        // Other sliders; the wave scan's ID differs from its parameter's.
        { { By::tooltip, "Four evolving repeats spaced 220 ms apart." }, "colorEcho", none },
        { { By::id, "colorWaveScan" }, "colorWavePosition", none },
        { { By::id, "chopEdge" }, "chopEdge", none },
        { { By::id, "chopSwing" }, "chopSwing", none },
        { { By::id, "chopGhost" }, "chopGhost", none },
        { { By::id, "cutPunch" }, "cutPunch", none },
        { { By::id, "cutGlass" }, "cutGlass", none },
        { { By::id, "cutTear" }, "cutTear", none },
        { { By::id, "performance" }, "performance", none },
        // Combo boxes.
        { { By::items, noteNames() }, "sampleRoot", none },
        { { By::id, "grainSource" }, "granSource", none },
        { { By::items, "INPUT FOLLOW|MIDI NOTES|DRONE" }, "grainGate", none },
        { { By::items, "Hann|Soft|Triangle" }, "grainWindow", none },
        { { By::id, "layerMode" }, "layerMode", none },
        { { By::items, "C|C#|D|D#|E|F|F#|G|G#|A|A#|B" }, "root", none },
        { { By::items, "Minor|Major|Minor pentatonic|Dorian|Minor 7|Major 7|Sus 2|Chromatic" }, "scale", none },
        { { By::items, "Crystal|Wood|Metal|Membrane" }, "material", none },
        { { By::items, "Scatter|Ratchet|Reverse|Dropout" }, "pattern", none },
        { { By::items, "ASCEND|PATINA|SHATTER" }, "echoStyle", none },
        { { By::id, "colorWaveSelect" }, "colorWave", none },
        { { By::items, colourWaves }, "cutGlassWave", none },
        // Toggles; three parameters have a page toggle and a status toggle.
        { { By::text, "ENABLED" }, "granEnabled", { By::id, "statusGRAINS" } },
        { { By::text, "FREEZE" }, "grainFreeze", none },
        { { By::name, "midi" }, "midi", none },
        { { By::text, "BYPASS" }, "bypass", none },
        { { By::text, "HOLD" }, "freeze", none },
        { { By::text, "SYNC" }, "sync", none },
        { { By::text, "SPACE FX" }, "spaceMode", { By::id, "statusSPACE" } },
        { { By::id, "chopFx" }, "chopEnabled", { By::id, "statusCUT" } },
        { { By::id, "chopSub" }, "chopSub", none },
        { { By::id, "statusGRAINS" }, "granEnabled", { By::text, "ENABLED" } },
        { { By::id, "statusSPACE" }, "spaceMode", { By::text, "SPACE FX" } },
        { { By::id, "statusCUT" }, "chopEnabled", { By::id, "chopFx" } },
    };
}

class SurfaceBindingTest : public SurfaceTest, public ::testing::WithParamInterface<size_t>
{
protected:
    // The parameters that differ between two snapshots.
    static std::vector<juce::String> changed(const std::array<float, ZindoVexlaProcessor::numParameters>& before,
                                             const std::array<float, ZindoVexlaProcessor::numParameters>& after)
    {
        // Uses exact float comparison, so any change, however small, counts. The result lists IDs
        // in ids order, which for a single change equals onlyThis.
        std::vector<juce::String> ids;
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i] != after[i])
                ids.emplace_back(ZindoVexlaProcessor::ids[i]);
        return ids;
    }
};

TEST_P(SurfaceBindingTest, ControlAndParameterFollowEachOther)
{
    // Copied because bindingRows() returns a temporary vector.
    const auto row = bindingRows()[GetParam()];
    SCOPED_TRACE(describe(row.locator).toStdString() + " -> " + row.parameterID);
    auto& control = find(row.locator);
    // Stops on a lookup miss so no binding checks run against the dummy component.
    ASSERT_NE(&control, &dummy);
    auto& param = parameter(row.parameterID);
    const std::vector<juce::String> onlyThis { row.parameterID };

    if (auto* slider = dynamic_cast<juce::Slider*>(&control))
    {
        // The attachment gives the slider the parameter's range and default.
        const auto range = param.getNormalisableRange();
        EXPECT_FLOAT_EQ((float) slider->getMinimum(), range.start);
        EXPECT_FLOAT_EQ((float) slider->getMaximum(), range.end);
        EXPECT_FLOAT_EQ((float) slider->getValue(), raw(row.parameterID));
        // The double-click value must be the parameter's default: the normalised default mapped
        // back into the parameter's own range.
        EXPECT_NEAR(slider->getDoubleClickReturnValue(), param.convertFrom0to1(param.getDefaultValue()), 1e-4);

        // Move the slider a good way from where it stands.
        const double proportion = slider->valueToProportionOfLength(slider->getValue()) < 0.5 ? 0.8 : 0.2;
        const auto before = rawValues();
        slider->setValue(slider->proportionOfLengthToValue(proportion), juce::sendNotificationSync);
        // Exactly one parameter may change. This catches a control bound to the wrong parameter or
        // driving a second one.
        EXPECT_EQ(changed(before, rawValues()), onlyThis);
        EXPECT_NEAR(raw(row.parameterID), slider->getValue(), 1e-4 * (range.end - range.start));

        // Move the parameter; the slider follows.
        const float target = range.snapToLegalValue(range.convertFrom0to1((float) (1.0 - proportion) * 0.9f));
        setRaw(row.parameterID, target);
        EXPECT_NEAR(slider->getValue(), raw(row.parameterID), 1e-4 * (range.end - range.start));
        EXPECT_NEAR(slider->getValue(), target, 2e-3 * (range.end - range.start));
    }
    else if (auto* box = dynamic_cast<juce::ComboBox*>(&control))
    {
        const int last = box->getNumItems() - 1;
        // Needs at least two choices, because the last step selects index 1.
        ASSERT_GT(last, 0);
        // Each choice of the list is one value of the parameter: the lists are equally long.
        EXPECT_NEAR(param.convertFrom0to1(1.0f) - param.convertFrom0to1(0.0f), (float) last, 1e-4f);
        // getValue() is normalised, so multiplying it by the last index gives the selected index.
        // For example, 0.5 on a three-item box is index 1.
        EXPECT_NEAR(param.getValue() * (float) last, (float) box->getSelectedItemIndex(), 1e-3f);

        // Jumps to the opposite end so the selection really changes.
        const int pick = box->getSelectedItemIndex() == last ? 0 : last;
        const auto before = rawValues();
        box->setSelectedItemIndex(pick, juce::sendNotificationSync);
        EXPECT_EQ(changed(before, rawValues()), onlyThis);
        // The parameter's raw value is its range start plus the chosen index.
        EXPECT_NEAR(raw(row.parameterID), param.convertFrom0to1(0.0f) + (float) pick, 1e-4f);

        // Driving the parameter to one step above its start must select the second item.
        setRaw(row.parameterID, param.convertFrom0to1(0.0f) + 1.0f);
        EXPECT_EQ(box->getSelectedItemIndex(), 1);
    }
    else if (auto* toggle = dynamic_cast<juce::ToggleButton*>(&control))
    {
        // Toggles read a raw value above 0.5 as on.
        EXPECT_EQ(toggle->getToggleState(), raw(row.parameterID) > 0.5f);
        const bool wasOn = toggle->getToggleState();

        const auto before = rawValues();
        // The click must flip the toggle and its parameter, and change nothing else.
        vexlatest::click(*toggle);
        EXPECT_NE(toggle->getToggleState(), wasOn);
        EXPECT_EQ(changed(before, rawValues()), onlyThis);
        EXPECT_EQ(raw(row.parameterID) > 0.5f, ! wasOn);

        juce::Button* partner = nullptr;
        if (row.partner.key.isNotEmpty())
        {
            partner = dynamic_cast<juce::Button*>(&find(row.partner));
            ASSERT_NE(partner, nullptr);
            EXPECT_EQ(partner->getToggleState(), ! wasOn);
        }

        // Driving the parameter back to the original state must move the toggle and its partner
        // back.
        setRaw(row.parameterID, wasOn ? 1.0f : 0.0f);
        EXPECT_EQ(toggle->getToggleState(), wasOn);
        if (partner != nullptr)
            EXPECT_EQ(partner->getToggleState(), wasOn);
    }
    else
    {
        FAIL() << "not a bindable control";
    }
}

// Test names join the parameter ID with the locator key reduced to letters and digits and cut to
// 24 characters. Parameters bound twice stay distinct, for example granEnabled_ENABLED and
// granEnabled_statusGRAINS.
INSTANTIATE_TEST_SUITE_P(EveryBoundControl, SurfaceBindingTest, ::testing::Range<size_t>(0, bindingRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             const auto row = bindingRows()[info.param];
                             auto key = row.locator.key.retainCharacters(
                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
                             return (juce::String(row.parameterID) + "_" + key.substring(0, 24)).toStdString();
                         });

TEST_F(SurfaceTest, ControlsWithoutBindingChangeNoParameter)
{
    // Building the surface moves no parameter.
    const auto original = rawValues();
    // A second surface on the same processor must not push its controls' values into the
    // parameters, either when built or when destroyed.
    auto second = std::make_unique<VexlaSurface>(*processor);
    EXPECT_EQ(rawValues(), original);
    second.reset();
    EXPECT_EQ(rawValues(), original);

    // The size box and the listening combo act through their own handlers, never a parameter.
    for (const auto& locator : { Locator { By::items, "70%|85%|100%|115%|130%|Fit screen" },
                                 Locator { By::id, "layerMonitor" } })
    {
        auto& box = dynamic_cast<juce::ComboBox&>(find(locator));
        // Index 2 is the third item: "100%" in the size box and "AMBIENCE ONLY" in the listening
        // box.
        box.setSelectedItemIndex(2, juce::sendNotificationSync);
        EXPECT_EQ(rawValues(), original) << describe(locator);
    }
}

// ---------------------------------------------------------------------------------------------
// Texts shown by the sliders' text boxes, and typing them back.

struct TextRow
{
    Locator locator;
    const char* parameterID;
    float value;        // set through the parameter
    const char* shown;  // what the text box then reads
    float typedBack;    // the value that typing `shown` sets (NaN: `value`)
};

// Sentinel for "typing back gives `value`". It is detected with std::isnan, because NaN never
// compares equal to anything.
constexpr float same = std::numeric_limits<float>::quiet_NaN();

const std::vector<TextRow>& textRows()
{
    // Rounding rows carry an explicit typedBack. RATE 0.999 shows "1.00 Hz" and reads back as 1.0,
    // and TUNE 0.01 shows "0.0 st" and reads back as 0.0. RATE shows two decimals below 1 Hz and
    // one decimal from 1 Hz up.
    static const std::vector<TextRow> rows {
        // The surface's own texts with their units.
        { { By::name, "RATE" }, "rate", 0.35f, "0.35 Hz", same },
        { { By::name, "RATE" }, "rate", 0.03f, "0.03 Hz", same },
        { { By::name, "RATE" }, "rate", 0.999f, "1.00 Hz", 1.0f },
        { { By::name, "RATE" }, "rate", 1.0f, "1.0 Hz", same },
        { { By::name, "RATE" }, "rate", 2.5f, "2.5 Hz", same },
        { { By::name, "RATE" }, "rate", 8.0f, "8.0 Hz", same },
        { { By::name, "SUB PROTECT" }, "lowcut", 100.0f, "100 Hz", same },
        { { By::name, "SUB PROTECT" }, "lowcut", 40.0f, "40 Hz", same },
        { { By::name, "SUB PROTECT" }, "lowcut", 500.0f, "500 Hz", same },
        { { By::name, "OUTPUT" }, "output", -3.0f, "-3.0 dB", same },
        { { By::name, "OUTPUT" }, "output", 0.0f, "0.0 dB", same },
        { { By::name, "OUTPUT" }, "output", 6.0f, "6.0 dB", same },
        { { By::name, "OUTPUT" }, "output", -24.0f, "-24.0 dB", same },
        { { By::name, "TUNE" }, "layerTune", 0.0f, "0.0 st", same },
        { { By::name, "TUNE" }, "layerTune", -12.0f, "-12.0 st", same },
        { { By::name, "TUNE" }, "layerTune", 7.5f, "7.5 st", same },
        { { By::id, "grainSize" }, "grainSize", 110.0f, "110.0 ms", same },
        { { By::id, "grainSize" }, "grainSize", 10.0f, "10.0 ms", same },
        { { By::id, "grainDensity" }, "grainDensity", 24.0f, "24.0 /s", same },
        { { By::id, "grainDensity" }, "grainDensity", 90.0f, "90.0 /s", same },
        { { By::id, "grainPitch" }, "grainPitch", 0.0f, "0.00 st", same },
        { { By::id, "grainPitch" }, "grainPitch", -24.0f, "-24.00 st", same },
        { { By::id, "grainPitch" }, "grainPitch", 12.5f, "12.50 st", same },
        { { By::id, "grainScan" }, "grainScan", 0.12f, "0.12", same },
        { { By::id, "grainScan" }, "grainScan", -1.0f, "-1.00", same },
        { { By::id, "grainScan" }, "grainScan", 0.0f, "0.00", same },
        { { By::name, "TUNE" }, "layerTune", 0.01f, "0.0 st", 0.0f },
        // The parameters' own texts, installed by the bindings.
        { { By::name, "MIX" }, "mix", 0.9f, "90 %", same },
        { { By::name, "PRISM" }, "spectral", 0.3f, "30 %", same },
        { { By::name, "WIDTH" }, "width", 1.0f, "100 %", same },
        { { By::name, "MORPH" }, "morph", 0.0f, "0 %", same },
        { { By::id, "grainSpray" }, "grainSpray", 0.35f, "35 %", same },
        { { By::id, "granMix" }, "granMix", 0.55f, "55 %", same },
        { { By::id, "spaceFeedback" }, "spaceFeedback", 0.82f, "82 %", same },
        { { By::id, "spaceTime" }, "spaceTime", 360.0f, "360", same },
        { { By::id, "spaceRoom" }, "spaceRoom", 1.0f, "Hall", same },
        { { By::id, "spaceRoom" }, "spaceRoom", 5.0f, "Shimmer", same },
        { { By::id, "spacePattern" }, "spacePattern", 4.0f, "Orbit", same },
        { { By::id, "chopEdge" }, "chopEdge", 3.0f, "3.0", same },
        { { By::id, "chopGhost" }, "chopGhost", 0.68f, "68 %", same },
        { { By::id, "colorWaveScan" }, "colorWavePosition", 0.25f, "25 %", same },
        { { By::id, "performance" }, "performance", 0.5f, "50 %", same },
        { { By::tooltip, "Four evolving repeats spaced 220 ms apart." }, "colorEcho", 0.4f, "40 %", same },
    };
    return rows;
}

// Returns the slider's first Label child, which is its text box. A slider without a text box gives
// null.
juce::Label* textBoxOf(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

class SurfaceTextTest : public SurfaceTest, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(SurfaceTextTest, TextBoxShowsTheValueAndReadsItBack)
{
    const auto& row = textRows()[GetParam()];
    SCOPED_TRACE(juce::String(row.parameterID).toStdString() + " = " + std::to_string(row.value));
    // The scan slider only takes text while the chosen wavetable has frames to scan.
    if (juce::String(row.parameterID) == "colorWavePosition")
    {
        // Selects wavetable 1 and runs the surface's timer callback directly, so the scan slider
        // is updated before it is looked up, without waiting for the timer.
        setRaw("colorWave", 1.0f);
        surface->timerCallback();
    }

    auto* slider = dynamic_cast<juce::Slider*>(&find(row.locator));
    ASSERT_NE(slider, nullptr);
    auto* box = textBoxOf(*slider);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isEditable());

    auto& param = parameter(row.parameterID);
    // Picks a start value clearly away from the row's value: the snapped midpoint of the
    // normalised range, or the range end if the midpoint lies within 1% of the span. A row at 0.5
    // on a linear 0 to 1 range would start from 1.
    const auto elsewhere = [&] {
        const auto range = param.getNormalisableRange();
        const float candidate = range.snapToLegalValue(range.convertFrom0to1(0.5f));
        return std::abs(candidate - row.value) > 0.01f * (range.end - range.start) ? candidate : range.end;
    }();

    // Going through a different value first guarantees a real change, so the slider and its text
    // box are refreshed even if the parameter already held the row's value.
    setRaw(row.parameterID, elsewhere);
    setRaw(row.parameterID, row.value);
    EXPECT_EQ(box->getText(), juce::String(row.shown));
    // The slider's formatter must agree with what the box displays.
    EXPECT_EQ(slider->getTextFromValue(slider->getValue()), juce::String(row.shown));

    // Typing the shown text back sets the value it shows.
    setRaw(row.parameterID, elsewhere);
    box->setText(row.shown, juce::sendNotificationSync);
    const float expected = std::isnan(row.typedBack) ? row.value : row.typedBack;
    const auto range = param.getNormalisableRange();
    EXPECT_NEAR(raw(row.parameterID), expected, 1e-4f * (range.end - range.start));
    if (std::isnan(row.typedBack))
        EXPECT_EQ(box->getText(), juce::String(row.shown));
}

// Named by parameter ID and row index, because one parameter appears in several rows.
INSTANTIATE_TEST_SUITE_P(TableOfValues, SurfaceTextTest, ::testing::Range<size_t>(0, textRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             const auto& row = textRows()[info.param];
                             return juce::String(row.parameterID).toStdString() + "_" + std::to_string(info.param);
                         });

TEST_F(SurfaceTest, TypedTextWithUnitsOrWithoutANumberIsReadAndLimited)
{
    struct Row
    {
        const char* caption;
        const char* parameterID;
        const char* typed;
        float expected;
    };
    // Texts without a number read as 0 and are then limited to the range: "fast" gives lowcut's
    // minimum of 40, and "loud" gives 0 dB. Larger values are limited too, so "9000 Hz" gives 500.
    // Steps apply as well: "123.6 Hz" gives 124, and "-7.26 dB" gives -7.3.
    const Row rows[] {
        { "SUB PROTECT", "lowcut", "250 Hz", 250.0f },
        { "SUB PROTECT", "lowcut", "250", 250.0f },
        { "SUB PROTECT", "lowcut", "fast", 40.0f },   // no number: 0, limited to the range
        { "SUB PROTECT", "lowcut", "9000 Hz", 500.0f },
        { "SUB PROTECT", "lowcut", "123.6 Hz", 124.0f }, // snapped to whole hertz
        { "OUTPUT", "output", "loud", 0.0f },
        { "OUTPUT", "output", "-7.26 dB", -7.3f },
        { "OUTPUT", "output", "+2dB", 2.0f },
        { "RATE", "rate", "4 Hz", 4.0f },
        { "RATE", "rate", "0.5", 0.5f },
        { "TUNE", "layerTune", "-5 st", -5.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(juce::String(row.caption) + " <- " + row.typed);
        auto& slider = dynamic_cast<juce::Slider&>(find({ By::name, row.caption }));
        auto* box = textBoxOf(slider);
        ASSERT_NE(box, nullptr);
        // Each row starts from a quarter of the normalised range, so a typed text that left the
        // value untouched would show up as a mismatch.
        setRaw(row.parameterID, parameter(row.parameterID).convertFrom0to1(0.25f));
        box->setText(row.typed, juce::sendNotificationSync);
        EXPECT_NEAR(raw(row.parameterID), row.expected, 1e-3f);
    }
}

TEST_F(SurfaceTest, DoubleClickValueOfSlidersWithOwnTextsIsTheParameterDefault)
{
    // These defaults match the values checked first for the same sliders in textRows().
    const std::pair<Locator, float> rows[] {
        { { By::name, "RATE" }, 0.35f },           { { By::name, "SUB PROTECT" }, 100.0f },
        { { By::name, "OUTPUT" }, -3.0f },         { { By::name, "TUNE" }, 0.0f },
        { { By::id, "grainSize" }, 110.0f },       { { By::id, "grainDensity" }, 24.0f },
        { { By::id, "grainPitch" }, 0.0f },        { { By::id, "grainScan" }, 0.12f },
    };
    for (const auto& [locator, expected] : rows)
    {
        auto& slider = dynamic_cast<juce::Slider&>(find(locator));
        EXPECT_TRUE(slider.isDoubleClickReturnEnabled()) << describe(locator);
        EXPECT_NEAR(slider.getDoubleClickReturnValue(), expected, 1e-4) << describe(locator);
    }
}

TEST_F(SurfaceTest, SizeBoxShowsTheInterfaceScaleWithoutAskingForAnother)
{
    auto& sizes = dynamic_cast<juce::ComboBox&>(find({ By::items, "70%|85%|100%|115%|130%|Fit screen" }));
    int asked = 0;
    // Counts requests for a new scale. Showing a scale must never ask for one.
    surface->onScaleChosen = [&asked](float) { ++asked; };

    const struct
    {
        float scale;
        int selectedId;
        const char* text;
    } rows[] { { 0.7f, 1, "70%" },  { 0.85f, 2, "85%" }, { 1.0f, 3, "100%" }, { 1.15f, 4, "115%" },
               { 1.3f, 5, "130%" }, { 0.92f, 0, "92%" }, { 1.004f, 3, "100%" }, { 0.8464f, 2, "85%" }, { 1.2345f, 0, "123%" } };
    for (const auto& row : rows)
    {
        surface->setScaleLabel(row.scale);
        // Runs the message loop once before the box is read.
        pumpMessages(1);
        EXPECT_EQ(sizes.getSelectedId(), row.selectedId) << row.scale;
        EXPECT_EQ(sizes.getText(), juce::String(row.text)) << row.scale;
    }
    EXPECT_EQ(asked, 0);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

// Opens and closes an editor surface on the processor, leaving `listening` selected while open;
// returns the listening mode after closing.
int openAndClose(ZindoVexlaProcessor& processor, int listening)
{
    auto surface = std::make_unique<VexlaSurface>(processor);
    pumpMessages(2);
    processor.monitorMode.store(listening);
    surface.reset();
    // Runs the message loop after destruction so any work the closing queued has landed before the
    // mode is read.
    pumpMessages(5);
    return processor.monitorMode.load();
}

TEST(SurfaceLifecycle, ClosingReturnsToTheFullMixAndLeavesNothingListening)
{
    // Without the GUI environment the surfaces below cannot be built.
    ASSERT_TRUE(vexlatest::guiReady());
    ZindoVexlaProcessor processor;

    // Closing from every listening mode returns to the full mix, every time.
    for (int round = 0; round < 3; ++round)
        for (int mode = 0; mode <= 4; ++mode)
            EXPECT_EQ(openAndClose(processor, mode), 0) << "listening mode " << mode;

    // Nothing of a closed surface still listens to the processor: moving every parameter and
    // playing the on-screen keyboard's state after it is gone is harmless.
    for (auto* p : processor.getParameters())
    {
        // Each parameter is moved twice and ends at its default, so any listener still registered
        // by a closed surface is called at least once.
        p->setValueNotifyingHost(0.7f);
        p->setValueNotifyingHost(p->getDefaultValue());
    }
    // Note 60 on channel 1 is switched on and off through the keyboard state, which the on-screen
    // keyboard listens to while open.
    processor.keyboardState.noteOn(1, 60, 1.0f);
    processor.keyboardState.noteOff(1, 60, 0.0f);
    pumpMessages(5);

    // And a new surface still binds: it shows the parameter as it is now.
    processor.setParameterValue("output", -9.0f);
    VexlaSurface surface(processor);
    int found = 0;
    // Searches by name directly, because this test has no fixture and so no find().
    for (auto* child : surface.getChildren())
        if (child->getName() == "OUTPUT")
        {
            ++found;
            EXPECT_NEAR(dynamic_cast<juce::Slider*>(child)->getValue(), -9.0, 1e-4);
        }
    EXPECT_EQ(found, 1);
}

#if defined(__GLIBC__)
// glibc keeps small freed blocks in per-thread caches that it still counts as in use, which
// hides a small leak under a few hundred bytes of noise per cycle. The measurement therefore
// runs in a child process of this program with those caches switched off.
constexpr const char* heapChildFlag = "VEXLA_SURFACE_HEAP_CHILD";

TEST(SurfaceLifecycle, OpeningAndClosingRepeatedlyLeavesTheHeapAsItWas)
{
    ASSERT_TRUE(vexlatest::guiReady());

    // Parent branch: runs only this test again in a child process, then judges the child's exit
    // code and output.
    if (std::getenv(heapChildFlag) == nullptr)
    {
        const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
        juce::ChildProcess child;
        // Starts the child through env, so GLIBC_TUNABLES sets the per-thread cache count to 0 for
        // the child alone.
        ASSERT_TRUE(child.start(juce::StringArray { "env", "GLIBC_TUNABLES=glibc.malloc.tcache_count=0",
                                                    juce::String(heapChildFlag) + "=1", self,
                                                    "--gtest_filter=SurfaceLifecycle.OpeningAndClosingRepeatedly*" }));
        const auto output = child.readAllProcessOutput();
        // Waits up to 60 seconds for the child to finish.
        child.waitForProcessToFinish(60000);
        EXPECT_EQ(child.getExitCode(), 0u) << output;
        // Also requires gtest's pass summary. A child whose filter matched no test would exit with
        // 0 but print no "[  PASSED  ] 1 test".
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output;
        return;
    }

    // Ten warm-up cycles run before measuring, so first-use allocations do not count as growth.
    ZindoVexlaProcessor processor;
    // One surface holds about 400 kB; one leaked label would add more than 1 kB a cycle.
    for (int i = 0; i < 10; ++i)
        openAndClose(processor, i % 5);
    // Two windows of cycles, and the smaller growth counts: a leak grows the heap in both, while a
    // one-off growth (a queue or cache that the display's events enlarge once, on a busy machine)
    // lands in one of them only.
    constexpr int cycles = 20;
    const auto growthPerCycle = [&processor]
    {
        // uordblks is the number of bytes glibc counts in allocated blocks.
        const auto before = mallinfo2().uordblks;
        for (int i = 0; i < cycles; ++i)
            openAndClose(processor, i % 5);
        // Computed in double so that a shrinking heap gives a negative growth rather than
        // wrapping.
        return ((double) mallinfo2().uordblks - (double) before) / cycles;
    };
    const double first = growthPerCycle();
    const double second = growthPerCycle();
    const double perCycle = std::min(first, second);
    // 64 bytes per cycle is well under the more than 1 kB that one leaked label would add.
    EXPECT_LT(perCycle, 64.0) << "heap grows by " << first << " and " << second
                              << " bytes per editor opened and closed";
}
#endif

// ---------------------------------------------------------------------------------------------
// A picture of the surface for review.

TEST_F(SurfaceTest, RendersTheWholeSurface)
{
    // The surface's unscaled size is fixed at 1180 by 892, and the rendered image must keep that
    // width.
    EXPECT_EQ(surface->getWidth(), 1180);
    EXPECT_EQ(surface->getHeight(), 892);
    const auto image = vexlatest::render(*surface);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 1180);
    // Writes the rendered image under the name "surface" and requires that the file then exists.
    EXPECT_TRUE(vexlatest::writePng(image, "surface").existsAsFile());
}

} // namespace
