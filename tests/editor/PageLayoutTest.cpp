// The four pages of the main surface as a user sees them: which controls each page shows, where
// they stand in the 1180 x 892 design space, the controls that move to a second place on the
// GRAINS page, and what a page change does besides showing and hiding.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/VexlaSurface.h"
#include "editor/VexlaTransition.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>

namespace
{
using Page = VexlaSurface::Page;
using vexlatest::findChildBy;

// The order here is the order of the four characters in each VisibilityRow mask, so index p into
// this array picks character p of a "CGSX" string; reordering the pages would silently shift every
// mask.
constexpr std::array<Page, 4> allPages { Page::color, Page::grains, Page::space, Page::chop };

using vexlatest::pageName;

// Builds the item list of the note box so it can be matched with an "items:" key: notes 36 to 84
// inclusive (49 names), with sharps and octave numbers and middle C as octave 4, so the list runs
// from "C2" to "C6", joined with "|" like the other item keys.
juce::String noteNames()
{
    juce::StringArray names;
    for (int note = 36; note <= 84; ++note)
        names.add(juce::MidiMessage::getMidiNoteName(note, true, true, 4));
    return names.joinIntoString("|");
}

// Adds two helpers over SurfaceFixture's processor and surface: show() switches pages the way
// stored state would, and find() looks a control up by key without stopping the test when the key
// matches nothing.
class PageTest : public vexlatest::SurfaceFixture
{
protected:
    // Names the page in the processor, as a program or a restored state would, and lets the poll
    // apply it.
    void show(Page page)
    {
        // uiPage only tells COLOR (0) from GRAINS (1); SPACE and CHOP are separate flags. For
        // example, show(Page::chop) stores uiPage 0, uiSpace false and uiChop true, and the
        // surface is expected to rank the CHOP flag above the page number.
        processor->uiPage.store(page == Page::grains ? 1 : 0);
        processor->uiSpace.store(page == Page::space);
        processor->uiChop.store(page == Page::chop);
        // The poll is called directly, so a page change takes effect synchronously instead of
        // waiting for a real timer tick.
        surface->timerCallback();
        // A failed ASSERT inside this void helper returns from show() only; the calling test keeps
        // running and its later checks will report against whatever page is shown.
        ASSERT_EQ(surface->shownPage(), page);
        // A change to or from SPACE or CHOP starts the page transition; let it end at once.
        if (auto* transition = vexlatest::findChild<VexlaTransition>(*surface))
            transition->stop();
    }

    // Returns a reference so callers can chain getBounds(), isVisible() or a cast. When the key
    // matches nothing, the failure is recorded with the key and the fixture's dummy comes back, so
    // one missing control does not abort the whole table.
    juce::Component& find(const juce::String& key)
    {
        if (auto* c = findChildBy(*surface, key))
            return *c;
        ADD_FAILURE() << "no control " << key;
        return dummy;
    }

    // Fallback target for find(); it is a member so the returned reference stays valid after
    // find() returns. It is never a child of the surface.
    juce::Component dummy;
};

// ---------------------------------------------------------------------------------------------
// Visibility

struct VisibilityRow
{
    // The prefix before the colon picks how the control is looked up (id, name, button text, label
    // text, combo items, tooltip or type), and an "@n" suffix picks the n-th match among the
    // surface's children, as with WIDTH@0 and WIDTH@1 below.
    juce::String key;
    const char* pages; // "CGSX": 1 where the control shows on COLOR, GRAINS, SPACE, CHOP
};

// The table is rebuilt on each call because noteNames() and the caption loops contribute rows.
// Each key appears once, and its mask lists all four pages, so every row is checked on every page.
std::vector<VisibilityRow> visibilityRows()
{
    std::vector<VisibilityRow> rows {
        // CHOP page.
        { "id:chopGrid", "0001" }, { "id:chopTemplates", "0001" }, { "id:chopFx", "0001" }, { "id:chopSub", "0001" },
        { "id:chopEdge", "0001" }, { "id:chopSwing", "0001" }, { "id:chopGhost", "0001" },
        { "id:cutPunch", "0001" }, { "id:cutGlass", "0001" }, { "id:cutTear", "0001" },
        { "items:Classic|Velvet|Prism Saw|Pulse|Formant|Custom@1", "0001" }, // the glass wave box
        // SPACE page.
        { "id:spaceBed", "0010" }, { "id:spaceDuck", "0010" }, { "id:spaceTone", "0010" }, { "id:spaceSend", "0010" },
        { "id:spaceWash", "0010" }, { "id:spaceEcho", "0010" }, { "id:spaceTime", "0010" },
        { "id:spaceFeedback", "0010" }, { "id:spaceRoom", "0010" }, { "id:spacePattern", "0010" },
        { "text:SPACE FX", "0010" },
        // Harmony, material, colour echo and MIDI CHORD: all but GRAINS.
        { "items:C|C#|D|D#|E|F|F#|G|G#|A|A#|B", "1011" },
        { "items:Minor|Major|Minor pentatonic|Dorian|Minor 7|Major 7|Sus 2|Chromatic", "1011" },
        { "items:Crystal|Wood|Metal|Membrane", "1011" }, { "items:ASCEND|PATINA|SHATTER", "1011" },
        { "tip:Four evolving repeats spaced 220 ms apart.", "1011" }, { "label:COLOR ECHO", "1011" },
        { "name:midi", "1011" },
        // Gesture pattern and the colour wavetable: COLOR and CHOP.
        { "items:Scatter|Ratchet|Reverse|Dropout", "1001" }, { "id:colorWaveSelect", "1001" },
        { "id:editColorWave", "1001" }, { "id:colorWaveScan", "1001" },
        { "id:layerMode", "1000" }, { "text:SYNC", "1000" }, { "text:HOLD", "1010" },
        // Sample.
        { "id:importSample", "1110" }, { "text:CLEAR", "1110" },
        { "label:Drop a sample here. WAV / AIFF / FLAC / MP3", "1110" }, { "items:" + noteNames(), "1100" },
        // GRAINS page.
        { "id:grainSource", "0100" }, { "items:INPUT FOLLOW|MIDI NOTES|DRONE", "0100" },
        { "items:Hann|Soft|Triangle", "0100" }, { "text:ENABLED", "0100" }, { "text:FREEZE", "0100" },
        // Main sliders and their captions (the COLOR dial draws its own caption).
        { "id:vexla", "1011" }, { "name:SUB PROTECT", "1011" }, { "name:MIX", "1011" }, { "name:OUTPUT", "1011" },
        { "name:LIFE", "1010" },
        { "label:COLOR", "0000" }, { "label:SUB PROTECT", "1011" }, { "label:MIX", "1011" },
        { "label:OUTPUT", "1011" }, { "label:LIFE", "1010" },
        // Always shown: the top bar, the page's gesture buttons, the keyboard and the bottom row.
        { "id:colorTab", "1111" }, { "id:grainTab", "1111" }, { "id:world", "1111" }, { "id:spaceTab", "1111" },
        { "id:chopTab", "1111" }, { "id:mutate", "1111" }, { "text:+", "1111" }, { "id:mutationUndo", "1111" },
        { "id:palette", "1111" }, { "id:presetLibrary", "1111" },
        { "items:70%|85%|100%|115%|130%|Fit screen", "1111" }, { "text:BYPASS", "1111" },
        { "id:gestureRecord", "1111" }, { "id:gesturePlay", "1111" }, { "type:keyboard", "1111" },
        { "id:statusGRAINS", "1111" }, { "id:statusSPACE", "1111" }, { "id:statusCUT", "1111" },
        { "id:ambienceStatus", "1111" }, { "id:referenceCompare", "1111" }, { "id:layerMonitor", "1111" },
        { "id:performance", "1111" }, { "text:MAP", "1111" }, { "id:performanceRec", "1111" },
        { "id:performancePlay", "1111" },
    };

    // Main sliders and captions of the COLOR page only. WIDTH is also a grain dial's caption:
    // the main one comes first among the children.
    for (const char* caption : { "PRISM", "DECAY", "ATTACK", "MOTION", "RATE", "DRIVE", "FRACTURE", "MORPH", "LAYER",
                                 "TUNE" })
    {
        // Every COLOR-only dial yields two rows: the slider found by its name and the caption
        // label found by its text, both shown on COLOR only.
        rows.push_back({ juce::String("name:") + caption, "1000" });
        rows.push_back({ juce::String("label:") + caption, "1000" });
    }
    // WIDTH has to be taken by position because the same caption text also labels a grain dial; @0
    // is the main slider, which comes first among the children.
    rows.push_back({ "name:WIDTH@0", "1000" });
    rows.push_back({ "label:WIDTH@0", "1000" });

    // The eight grain dials and their captions.
    for (const char* id : { "grainSize", "grainDensity", "grainSpray", "grainPitch", "grainSpread", "grainReverse",
                            "grainScan", "granMix" })
        rows.push_back({ juce::String("id:") + id, "0100" });
    // Only seven captions for eight dials: the eighth grain caption is the second WIDTH label,
    // added as WIDTH@1 right after this loop.
    for (const char* caption : { "SIZE", "DENSITY", "SPRAY", "PITCH", "REVERSE", "SCAN", "GRAIN MIX" })
        rows.push_back({ juce::String("label:") + caption, "0100" });
    rows.push_back({ "label:WIDTH@1", "0100" });
    return rows;
}

// Checks both directions on each page: every listed control has exactly the visibility its mask
// gives, and no direct child of the surface outside the table is visible. A control that is
// missing from the table but shown therefore fails as well.
TEST_F(PageTest, EachPageShowsExactlyItsControls)
{
    const auto rows = visibilityRows();
    for (size_t p = 0; p < allPages.size(); ++p)
    {
        const auto page = allPages[p];
        // The trace puts the page name into every failure inside this iteration, since the same
        // key is checked four times.
        SCOPED_TRACE(pageName(page));
        show(page);

        std::set<juce::Component*> expected;
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.key.toStdString());
            auto& control = find(row.key);
            // For example, the mask "1011" read at p = 1 (GRAINS) gives '0', so that control must
            // be hidden on GRAINS and shown on the other three pages.
            const bool shown = row.pages[p] == '1';
            EXPECT_EQ(control.isVisible(), shown);
            if (shown)
                expected.insert(&control);
        }

        // No other control shows (the overlay and the two panels stay closed).
        for (auto* child : surface->getChildren())
            if (child->isVisible() && expected.count(child) == 0)
                ADD_FAILURE() << "unexpected visible " << typeid(*child).name() << " '"
                              << child->getComponentID() << "' '" << child->getName() << "' at "
                              << child->getBounds().toString();
    }
}

// On each page, exactly the tab of the shown page must be toggled on and the other three off;
// "id:world" is not checked here.
TEST_F(PageTest, TabsLightUpForThePageShown)
{
    for (const auto page : allPages)
    {
        SCOPED_TRACE(pageName(page));
        show(page);
        // Each comparison ties one tab's toggle state to whether its own page is shown, so a tab
        // left on from the previous page in the loop fails here.
        EXPECT_EQ(dynamic_cast<juce::Button&>(find("id:colorTab")).getToggleState(), page == Page::color);
        EXPECT_EQ(dynamic_cast<juce::Button&>(find("id:grainTab")).getToggleState(), page == Page::grains);
        EXPECT_EQ(dynamic_cast<juce::Button&>(find("id:spaceTab")).getToggleState(), page == Page::space);
        EXPECT_EQ(dynamic_cast<juce::Button&>(find("id:chopTab")).getToggleState(), page == Page::chop);
    }
}

// The panel is opened directly with setVisible, as its own button would do. The expected sequence:
// it stays open through CHOP and back to COLOR, and a switch to GRAINS closes it.
TEST_F(PageTest, TheWavetableEditorPanelClosesOnGrainsAndSpaceButStaysOnChop)
{
    auto* panel = findChildBy(*surface, "id:colorWaveEditor");
    ASSERT_NE(panel, nullptr);
    panel->setVisible(true);
    show(Page::chop);
    EXPECT_TRUE(panel->isVisible());
    show(Page::color);
    EXPECT_TRUE(panel->isVisible());
    show(Page::grains);
    EXPECT_FALSE(panel->isVisible());

    // GRAINS closed the panel, so it is reopened on COLOR first; that way the SPACE check starts
    // from an open panel and tests SPACE on its own.
    show(Page::color);
    panel->setVisible(true);
    show(Page::space);
    EXPECT_FALSE(panel->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Bounds, in design units

struct BoundsRow
{
    // The page that is shown before the control is measured; the same key may appear once per page
    // where its place differs.
    Page page;
    juce::String key;
    // Expected bounds relative to the surface, in the 1180 x 892 design space.
    juce::Rectangle<int> bounds;
};

// Most top-bar and bottom-row controls are measured on one page only. Keys repeated across pages
// check where a control moves: importSample stands at (32, 351) on COLOR and SPACE but at (934,
// 176) on GRAINS. The COLOR rotary row and the SPACE dials share x positions 44, 237, 430, 623,
// 816 and 1009, a step of 193 with width 122.
std::vector<BoundsRow> boundsRows()
{
    using R = juce::Rectangle<int>;
    return {
        // Top bar (every page).
        { Page::color, "id:colorTab", R(317, 24, 74, 34) }, { Page::color, "id:grainTab", R(398, 24, 76, 34) },
        { Page::grains, "id:world", R(481, 24, 55, 34) }, { Page::space, "id:spaceTab", R(543, 24, 52, 34) },
        { Page::chop, "id:chopTab", R(601, 24, 64, 34) }, { Page::color, "id:mutate", R(672, 24, 61, 34) },
        { Page::color, "text:+", R(737, 24, 20, 34) }, { Page::color, "id:mutationUndo", R(763, 24, 34, 34) },
        { Page::color, "id:palette", R(804, 24, 119, 34) }, { Page::color, "id:presetLibrary", R(929, 24, 62, 34) },
        { Page::color, "items:70%|85%|100%|115%|130%|Fit screen", R(998, 24, 64, 34) },
        { Page::chop, "text:BYPASS", R(1070, 24, 82, 34) },
        // COLOR page.
        { Page::color, "items:C|C#|D|D#|E|F|F#|G|G#|A|A#|B", R(32, 105, 76, 30) },
        { Page::color, "items:Minor|Major|Minor pentatonic|Dorian|Minor 7|Major 7|Sus 2|Chromatic", R(122, 105, 205, 30) },
        { Page::color, "items:Crystal|Wood|Metal|Membrane", R(362, 105, 170, 30) },
        { Page::color, "name:midi", R(570, 104, 146, 32) },
        { Page::color, "items:Scatter|Ratchet|Reverse|Dropout", R(753, 105, 156, 30) },
        { Page::color, "id:vexla", R(488, 156, 356, 356) },
        { Page::color, "label:MIX", R(915, 155, 210, 20) }, { Page::color, "name:MIX", R(915, 177, 236, 30) },
        { Page::color, "label:OUTPUT", R(915, 212, 210, 20) }, { Page::color, "name:OUTPUT", R(915, 234, 236, 30) },
        { Page::color, "label:COLOR ECHO", R(915, 274, 100, 24) },
        { Page::color, "items:ASCEND|PATINA|SHATTER", R(1016, 273, 136, 26) },
        { Page::color, "tip:Four evolving repeats spaced 220 ms apart.", R(915, 309, 236, 30) },
        { Page::color, "id:colorWaveSelect", R(915, 364, 160, 28) }, { Page::color, "id:editColorWave", R(1083, 364, 69, 28) },
        { Page::color, "id:colorWaveScan", R(955, 431, 197, 24) },
        { Page::color, "id:layerMode", R(272, 316, 142, 26) },
        { Page::color, "id:importSample", R(32, 351, 141, 30) }, { Page::color, "text:CLEAR", R(181, 351, 58, 30) },
        { Page::color, "items:" + noteNames(), R(306, 351, 108, 30) },
        { Page::color, "label:Drop a sample here. WAV / AIFF / FLAC / MP3", R(32, 385, 382, 18) },
        { Page::color, "label:LAYER", R(32, 455, 60, 18) }, { Page::color, "name:LAYER", R(32, 475, 211, 25) },
        { Page::color, "label:TUNE", R(270, 455, 80, 18) }, { Page::color, "name:TUNE", R(270, 475, 144, 25) },
        { Page::color, "id:gestureRecord", R(620, 487, 44, 23) }, { Page::color, "id:gesturePlay", R(670, 487, 44, 23) },
        { Page::color, "label:LIFE", R(32, 532, 212, 20) }, { Page::color, "name:LIFE", R(32, 562, 212, 30) },
        { Page::color, "name:DRIVE", R(276, 562, 212, 30) }, { Page::color, "name:FRACTURE", R(520, 562, 212, 30) },
        { Page::color, "name:MORPH", R(764, 562, 212, 30) }, { Page::color, "label:MORPH", R(764, 532, 212, 20) },
        { Page::color, "text:SYNC", R(1016, 531, 136, 27) }, { Page::color, "text:HOLD", R(1016, 568, 136, 27) },
        { Page::color, "label:PRISM", R(35, 641, 140, 20) }, { Page::color, "name:PRISM", R(44, 663, 122, 111) },
        { Page::color, "name:DECAY", R(237, 663, 122, 111) }, { Page::color, "name:ATTACK", R(430, 663, 122, 111) },
        { Page::color, "name:MOTION", R(623, 663, 122, 111) }, { Page::color, "name:RATE", R(816, 663, 122, 111) },
        { Page::color, "name:WIDTH@0", R(1009, 663, 122, 111) }, { Page::color, "label:WIDTH@0", R(1000, 641, 140, 20) },
        { Page::color, "label:SUB PROTECT", R(32, 813, 112, 24) }, { Page::color, "name:SUB PROTECT", R(144, 809, 235, 30) },
        { Page::color, "type:keyboard", R(452, 809, 700, 53) },
        // Bottom row.
        { Page::color, "id:statusGRAINS", R(28, 866, 65, 23) }, { Page::color, "id:statusSPACE", R(99, 866, 65, 23) },
        { Page::color, "id:statusCUT", R(170, 866, 65, 23) }, { Page::color, "id:ambienceStatus", R(248, 866, 146, 23) },
        { Page::color, "id:referenceCompare", R(403, 866, 93, 23) }, { Page::color, "id:layerMonitor", R(504, 866, 149, 23) },
        { Page::color, "id:performance", R(722, 867, 174, 21) }, { Page::color, "text:MAP", R(902, 866, 45, 23) },
        { Page::color, "id:performanceRec", R(954, 866, 45, 23) }, { Page::color, "id:performancePlay", R(1007, 866, 58, 23) },
        // GRAINS page: the controls with a second place, and the grain dials.
        { Page::grains, "id:grainSource", R(32, 105, 173, 30) },
        { Page::grains, "items:INPUT FOLLOW|MIDI NOTES|DRONE", R(219, 105, 155, 30) },
        { Page::grains, "items:" + noteNames(), R(392, 105, 93, 30) },
        { Page::grains, "items:Hann|Soft|Triangle", R(507, 105, 142, 30) },
        { Page::grains, "text:ENABLED", R(678, 104, 128, 32) }, { Page::grains, "text:FREEZE", R(819, 104, 128, 32) },
        { Page::grains, "id:importSample", R(934, 176, 148, 32) }, { Page::grains, "text:CLEAR", R(1090, 176, 62, 32) },
        { Page::grains, "label:Drop a sample here. WAV / AIFF / FLAC / MP3", R(32, 476, 730, 21) },
        { Page::grains, "id:gestureRecord", R(790, 475, 44, 23) }, { Page::grains, "id:gesturePlay", R(840, 475, 44, 23) },
        { Page::grains, "label:SIZE", R(24, 551, 132, 22) }, { Page::grains, "id:grainSize", R(32, 579, 116, 114) },
        { Page::grains, "id:grainPitch", R(464, 579, 116, 114) }, { Page::grains, "label:GRAIN MIX", R(1032, 551, 132, 22) },
        { Page::grains, "id:granMix", R(1040, 579, 116, 114) },
        // SPACE page: the dials stand where the rotary row stands.
        { Page::space, "id:spaceRoom", R(44, 663, 122, 111) }, { Page::space, "id:spaceWash", R(237, 663, 122, 111) },
        { Page::space, "id:spacePattern", R(430, 663, 122, 111) }, { Page::space, "id:spaceEcho", R(623, 663, 122, 111) },
        { Page::space, "id:spaceTime", R(816, 663, 122, 111) }, { Page::space, "id:spaceFeedback", R(1009, 663, 122, 111) },
        { Page::space, "id:spaceBed", R(32, 475, 178, 25) }, { Page::space, "id:spaceDuck", R(235, 475, 179, 25) },
        { Page::space, "id:spaceTone", R(276, 567, 211, 28) }, { Page::space, "id:spaceSend", R(520, 567, 211, 28) },
        { Page::space, "text:SPACE FX", R(1016, 531, 136, 27) }, { Page::space, "text:HOLD", R(1016, 568, 136, 27) },
        { Page::space, "id:importSample", R(32, 351, 141, 30) }, { Page::space, "id:gestureRecord", R(620, 487, 44, 23) },
        // CHOP page.
        { Page::chop, "id:chopTemplates", R(32, 344, 213, 30) }, { Page::chop, "id:chopSub", R(268, 344, 143, 30) },
        { Page::chop, "id:chopFx", R(1016, 539, 136, 30) }, { Page::chop, "id:chopEdge", R(155, 389, 255, 27) },
        { Page::chop, "id:chopSwing", R(155, 423, 255, 27) }, { Page::chop, "id:chopGhost", R(155, 457, 255, 27) },
        { Page::chop, "id:chopGrid", R(32, 638, 1120, 144) }, { Page::chop, "id:cutPunch", R(268, 566, 154, 24) },
        { Page::chop, "id:cutGlass", R(431, 566, 154, 24) }, { Page::chop, "id:cutTear", R(594, 566, 154, 24) },
        { Page::chop, "items:Classic|Velvet|Prism Saw|Pulse|Formant|Custom@1", R(768, 565, 193, 27) },
        { Page::chop, "id:colorWaveSelect", R(915, 364, 160, 28) },
        // Panels over the whole surface.
        { Page::color, "id:colorWaveEditor", R(0, 0, 1180, 892) },
    };
}

// Parameterised by row index, so each bounds row runs as its own test with its own name, and one
// wrong place does not hide the others.
class PageBoundsTest : public PageTest, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(PageBoundsTest, ControlStandsAtItsPlace)
{
    // The row is picked by index from a freshly built table; this index lines up with the range
    // the suite is instantiated over below.
    const auto row = boundsRows()[GetParam()];
    show(row.page);
    auto& control = find(row.key);
    EXPECT_EQ(control.getBounds(), row.bounds) << pageName(row.page) << " " << row.key;
}

// The range is taken from boundsRows().size() when the suite is registered. Each name is the page
// name, then the letters of the key after its first colon (at most 20), then the row index. For
// example, row 10, "items:70%|85%|100%|115%|130%|Fit screen" on COLOR, keeps only "Fitscreen". The
// index keeps names distinct when letters are lost, as with "text:+", which leaves nothing, or the
// "@0" of WIDTH.
INSTANTIATE_TEST_SUITE_P(Sample, PageBoundsTest, ::testing::Range<size_t>(0, boundsRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             const auto row = boundsRows()[info.param];
                             return (juce::String(pageName(row.page)) + "_"
                                     + row.key.fromFirstOccurrenceOf(":", false, false)
                                           .retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
                                           .substring(0, 20)
                                     + "_" + juce::String((int) info.param))
                                 .toStdString();
                         });

// The surface itself must have the design size. The transition, the preset library and the
// wavetable editor must each be a direct child that fills it, even while hidden.
TEST_F(PageTest, OverlayAndPanelsCoverTheWholeSurface)
{
    EXPECT_EQ(surface->getWidth(), 1180);
    EXPECT_EQ(surface->getHeight(), 892);
    // Counts only direct children whose bounds equal the surface's local bounds. GE rather than
    // EQ, so further full-surface children do not fail the test.
    int panels = 0;
    for (auto* child : surface->getChildren())
        if (child->getBounds() == surface->getLocalBounds())
            ++panels;
    EXPECT_GE(panels, 3) << "the transition, the preset library and the wavetable editor";
}

// Records each moved control's COLOR bounds, checks that every one of them has a different place
// on GRAINS, and checks that each returns to exactly its COLOR place afterwards, so the layout
// does not drift across switches.
TEST_F(PageTest, SwitchingToGrainsAndBackMovesTheSampleAndGestureControls)
{
    // The keys match rows in boundsRows; for example, the note box goes from (306, 351) on COLOR
    // to (392, 105) on GRAINS.
    const juce::StringArray moved { "id:importSample", "text:CLEAR", "items:" + noteNames(),
                                    "label:Drop a sample here. WAV / AIFF / FLAC / MP3", "id:gestureRecord",
                                    "id:gesturePlay" };
    show(Page::color);
    // Indexed in parallel with moved, so entry i is the COLOR place of moved[i].
    std::vector<juce::Rectangle<int>> onColour;
    for (const auto& key : moved)
        onColour.push_back(find(key).getBounds());

    show(Page::grains);
    for (int i = 0; i < moved.size(); ++i)
        EXPECT_NE(find(moved[i]).getBounds(), onColour[(size_t) i]) << moved[i];

    show(Page::color);
    for (int i = 0; i < moved.size(); ++i)
        EXPECT_EQ(find(moved[i]).getBounds(), onColour[(size_t) i]) << moved[i];
}

// ---------------------------------------------------------------------------------------------
// What a page change does besides layout

TEST_F(PageTest, TheSampleButtonLoadsTheAmbienceOnTheSpacePage)
{
    // One button serves both purposes; only its caption follows the page. SPACE is visited twice
    // with COLOR in between, so the caption has to switch back each time and not just be set once.
    auto& button = dynamic_cast<juce::Button&>(find("id:importSample"));
    const struct
    {
        Page page;
        const char* caption;
    } rows[] { { Page::space, "LOAD AMBIENCE" }, { Page::color, "IMPORT SAMPLE" }, { Page::space, "LOAD AMBIENCE" },
               { Page::grains, "IMPORT SAMPLE" }, { Page::chop, "IMPORT SAMPLE" } };
    for (const auto& row : rows)
    {
        show(row.page);
        EXPECT_EQ(button.getButtonText(), juce::String(row.caption)) << pageName(row.page);
    }
}

// For each other page, the test enters CHOP again, starts an audition, and checks that a plain
// timer tick on CHOP leaves it alone. Only the page change is allowed to reset it to -1.
TEST_F(PageTest, LeavingTheChopPageEndsTheAuditionOfAStep)
{
    for (const auto next : { Page::color, Page::grains, Page::space })
    {
        SCOPED_TRACE(pageName(next));
        show(Page::chop);
        // Any step index other than -1 would do; the checks only compare it with what was stored.
        processor->auditionStep.store(5);
        surface->timerCallback();
        EXPECT_EQ(processor->auditionStep.load(), 5) << "the CHOP page keeps auditioning";
        show(next);
        EXPECT_EQ(processor->auditionStep.load(), -1);
    }
}

// selectPage maps any positive request to GRAINS (uiPage 1) and zero or negative to COLOR (uiPage
// 0), whatever the number, and always clears both the SPACE and CHOP flags. Rows 5 and 1 start
// with both flags set, and rows -3 and 0 start with SPACE only.
TEST_F(PageTest, SelectPageNamesColourOrGrainsAndLeavesSpaceAndChop)
{
    const struct
    {
        int asked;
        int uiPage;
        Page page;
    } rows[] { { 5, 1, Page::grains }, { -3, 0, Page::color }, { 1, 1, Page::grains }, { 0, 0, Page::color } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.asked);
        // SPACE is set before every call, so each row checks that selectPage really clears it
        // instead of finding it already false.
        processor->uiSpace.store(true);
        processor->uiChop.store(row.asked > 0);
        // Unlike show(), no timerCallback follows, so shownPage must already reflect the request
        // when selectPage returns.
        surface->selectPage(row.asked);
        EXPECT_EQ(processor->uiPage.load(), row.uiPage);
        EXPECT_FALSE(processor->uiSpace.load());
        EXPECT_FALSE(processor->uiChop.load());
        EXPECT_EQ(surface->shownPage(), row.page) << "applied at once, without waiting for the timer";
    }
}

// A saved state can carry both flags. A surface built from it must show CHOP throughout: its look,
// its controls and its tabs, with no SPACE controls mixed in.
TEST_F(PageTest, BothPageFlagsFromASavedStateShowTheChopPage)
{
    processor->uiSpace.store(true);
    processor->uiChop.store(true);
    // Built after the flags are stored, so only the constructor can have applied them; no
    // timerCallback is called on this surface.
    VexlaSurface restored(*processor);
    EXPECT_EQ(restored.shownPage(), Page::chop);
    // The look decides how the dials are drawn, and it must agree with the shown page and not
    // report both pages.
    EXPECT_TRUE(restored.getLook().isChop());
    EXPECT_FALSE(restored.getLook().isSpace()) << "the dials are drawn as on the CHOP page";
    EXPECT_TRUE(findChildBy(restored, "id:chopGrid")->isVisible());
    EXPECT_FALSE(findChildBy(restored, "id:spaceWash")->isVisible());
    EXPECT_FALSE(findChildBy(restored, "id:spaceBed")->isVisible());
    // Only the CHOP tab is lit, although uiSpace is still true in the processor.
    EXPECT_TRUE(dynamic_cast<juce::Button*>(findChildBy(restored, "id:chopTab"))->getToggleState());
    EXPECT_FALSE(dynamic_cast<juce::Button*>(findChildBy(restored, "id:spaceTab"))->getToggleState());
}

} // namespace
