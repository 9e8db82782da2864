// The surface's three pop-up menus: what they hold in each state, what each choice does to the
// processor, and the real menus on a display (look, keys, right-click, closing the editor).

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/Editor.h"
#include "editor/VexlaSurface.h"
#include "engine/Gestures.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace
{
using Page = VexlaSurface::Page;

// A menu as lines of text: "[header]", "---", "<id> <text>" with " *" when ticked and " (off)"
// when disabled, "<title> >" for a submenu followed by its items indented by two spaces.
void describe(const juce::PopupMenu& menu, juce::StringArray& lines, const juce::String& indent = {})
{
    // Walks only this menu's own items (the iterator's second argument is false); submenus are
    // handled by the explicit recursion below, which is what turns nesting into two-space
    // indentation instead of a flat list.
    for (juce::PopupMenu::MenuItemIterator it(menu, false); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            lines.add(indent + "[" + item.text + "]");
        else if (item.isSeparator)
            lines.add(indent + "---");
        else if (item.subMenu != nullptr)
        {
            // A submenu line has no id and no tick mark, only its title, " >" and " (off)" when
            // disabled; its items follow on the next lines, one indent deeper.
            lines.add(indent + item.text + " >" + (item.isEnabled ? "" : " (off)"));
            describe(*item.subMenu, lines, indent + "  ");
        }
        else
            lines.add(indent + juce::String(item.itemID) + " " + item.text + (item.isTicked ? " *" : "")
                      + (item.isEnabled ? "" : " (off)"));
    }
}

// Joins the lines with newlines so a whole menu compares as one string in EXPECT_EQ and a mismatch
// prints as readable text.
juce::String describe(const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    describe(menu, lines);
    return lines.joinIntoString("\n");
}

// Builds the same suffixes describe writes: mark(true) is " *", mark(false, false) is " (off)",
// and mark(false) is empty.
juce::String mark(bool ticked, bool enabled = true)
{
    return juce::String(ticked ? " *" : "") + (enabled ? "" : " (off)");
}

// Scope value s ticks item id s + 1, so scope 2 ticks "3 Rhythm"; a scope outside 0 to 2 would
// tick none.
juce::String expectedScopeMenu(int scope)
{
    return "[MUTATE SCOPE]\n1 All" + mark(scope == 0) + "\n2 Texture" + mark(scope == 1) + "\n3 Rhythm"
           + mark(scope == 2);
}

// The depth steps, in percent, offered in each macro submenu; a value ticks a step only when it
// equals that step, which is why DepthsSet's 0.33 ticks nothing.
const std::array<int, 8> depths { -100, -70, -50, 0, 50, 60, 72, 100 };
// Record length names by index 0 to 3, the index the gestureBars parameter holds.
const char* const lengths[] { "1 bar", "2 bars", "4 bars", "8 bars" };

// Ids run on across the three submenus, eight each: 1 to 8 for scan, 9 to 16 for glass, 17 to 24
// for bed. Glass at 72% is 9 + 6 = 15 and bed at 0% is 17 + 3 = 20; then 30 clears, and the
// lengths take 40 to 43.
juce::String expectedMacroMenu(int scan, int glass, int bed, int bars, bool clearable)
{
    juce::StringArray lines;
    int id = 1;
    const char* titles[] { "Color Wave Scan", "Cutvexla Glass", "Ambience Level" };
    const int ticks[] { scan, glass, bed };
    for (int t = 0; t < 3; ++t)
    {
        lines.add(juce::String(titles[t]) + " >");
        for (const int d : depths)
            lines.add("  " + juce::String(id++) + " " + juce::String(d) + "%" + mark(d == ticks[t]));
    }
    lines.add("---");
    // The clear item is never ticked; only its enabled state varies.
    lines.add("30 Clear macro recording" + mark(false, clearable));
    lines.add("Record length >");
    for (int i = 0; i < 4; ++i)
        lines.add("  " + juce::String(40 + i) + " " + lengths[i] + mark(i == bars));
    return lines.joinIntoString("\n");
}

// Here the lengths take ids 1 to 4 and the clear item id 10, so the same bars index shows under
// other ids than in the macro menu.
juce::String expectedGestureMenu(int bars, bool clearable)
{
    juce::StringArray lines { "[RECORD LENGTH / 4 BEATS PER BAR]" };
    for (int i = 0; i < 4; ++i)
        lines.add(juce::String(1 + i) + " " + lengths[i] + mark(i == bars));
    lines.add("---");
    lines.add("10 Clear this gesture" + mark(false, clearable));
    return lines.joinIntoString("\n");
}

class MenuTest : public vexlatest::SurfaceFixture
{
public:
    // Writes a lane's status flags straight into the processor's atomics, so a menu built
    // afterwards reads them.
    void setLane(int lane, bool hasClip, bool recording)
    {
        processor->gestures.statuses[(size_t) lane].has.store(hasClip);
        processor->gestures.statuses[(size_t) lane].recording.store(recording);
    }

    // Every raw parameter value and every lane's command word.
    struct Snapshot
    {
        std::array<float, ZindoVexlaProcessor::numParameters> values {};
        // The command word of every lane, indexed by lane number.
        std::array<unsigned, prism::Gestures::laneCount> commands {};
        int scope = 0;
    };

    // Captures every parameter, every lane command and the scope, so a choice's whole effect can
    // be compared before and after it.
    Snapshot snapshot()
    {
        Snapshot s;
        s.values = allRaw();
        for (size_t lane = 0; lane < s.commands.size(); ++lane)
            s.commands[lane] = processor->gestures.commands[lane].load();
        s.scope = processor->mutationScope.load();
        return s;
    }

    // Names the parameters whose raw value differs between the two snapshots.
    static juce::StringArray moved(const Snapshot& a, const Snapshot& b) { return movedIds(a.values, b.values); }
};

// ---------------------------------------------------------------------------------------------
// Contents

struct ContentRow
{
    const char* name;
    // Runs after the GRAINS page is shown and before any menu is built, so the menus see the state
    // it sets.
    std::function<void(MenuTest&)> setUp;
    int scope;
    int scan, glass, bed; // ticked depth of each macro target
    int bars;             // ticked record length index
    bool clearMacro;      // "Clear macro recording" enabled
    bool clearGesture;    // "Clear this gesture" enabled (lane of the GRAINS page: 1)
};

// Defaults: scope All, depths 72, 60 and -70, bars index 2 (4 bars). Only a clip on lane 2 enables
// the macro clear, while lane 1 enables the gesture clear with either a clip or recording alone;
// lane 0 enables neither.
const ContentRow contentRows[] {
    { "Defaults", [](MenuTest&) {}, 0, 72, 60, -70, 2, false, false },
    { "OneBar", [](MenuTest& t) { t.setRaw("gestureBars", 0.0f); }, 0, 72, 60, -70, 0, false, false },
    { "EightBars", [](MenuTest& t) { t.setRaw("gestureBars", 3.0f); }, 0, 72, 60, -70, 3, false, false },
    { "ScopeAll", [](MenuTest& t) { t.processor->mutationScope.store(0); }, 0, 72, 60, -70, 2, false, false },
    { "ScopeTexture", [](MenuTest& t) { t.processor->mutationScope.store(1); }, 1, 72, 60, -70, 2, false, false },
    { "ScopeRhythm", [](MenuTest& t) { t.processor->mutationScope.store(2); }, 2, 72, 60, -70, 2, false, false },
    { "MacroLaneWithClip", [](MenuTest& t) { t.setLane(2, true, false); }, 0, 72, 60, -70, 2, true, false },
    { "MacroLaneRecordingOnly", [](MenuTest& t) { t.setLane(2, false, true); }, 0, 72, 60, -70, 2, false, false },
    { "PageLaneRecordingOnly", [](MenuTest& t) { t.setLane(1, false, true); }, 0, 72, 60, -70, 2, false, true },
    { "PageLaneClipOnly", [](MenuTest& t) { t.setLane(1, true, false); }, 0, 72, 60, -70, 2, false, true },
    { "OtherLanesDoNotCount", [](MenuTest& t) { t.setLane(0, true, true); }, 0, 72, 60, -70, 2, false, false },
    { "DepthsSet",
      [](MenuTest& t) {
          // -1 shows as -100% and 0 as 0%; 0.33 would be 33%, which is no step, so the row expects
          // 999, which ticks nothing either.
          t.setRaw("performanceScan", -1.0f);
          t.setRaw("performanceGlass", 0.0f);
          t.setRaw("performanceBed", 0.33f);   // no item
      },
      0, -100, 0, 999, 2, false, false },
};

class MenuContentTest : public MenuTest, public ::testing::WithParamInterface<ContentRow>
{
};

TEST_P(MenuContentTest, MenusShowTheStateInForce)
{
    const auto& row = GetParam();
    showPage(Page::grains);
    row.setUp(*this);
    // The gesture menu below is built for lane 1, the GRAINS page's lane, whose status decides
    // whether its clear item is enabled.
    EXPECT_EQ(describe(surface->mutationMenu()), expectedScopeMenu(row.scope));
    EXPECT_EQ(describe(surface->macroMapMenu()),
              expectedMacroMenu(row.scan, row.glass, row.bed, row.bars, row.clearMacro));
    EXPECT_EQ(describe(surface->gestureMenu(1)), expectedGestureMenu(row.bars, row.clearGesture));
}

// Each row's name becomes the test's suffix, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(States, MenuContentTest, ::testing::ValuesIn(contentRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Results

enum class Menu
{
    scope,
    macro,
    gesture
};

struct ResultRow
{
    const char* name;
    Menu menu;
    // The id a menu returned; 0 is a dismissed menu, and ids shown in no menu (macro 25, 31, 39,
    // 44, -1; scope 0, 4, -1; gesture 0, 5, 11, -1) must change nothing.
    int result;
    int lane;                  // gesture menu only
    const char* parameter;     // the one parameter that moves (nullptr: none)
    float value;
    std::array<unsigned, 3> commands; // expected after the choice; all start 0 except lane 2 (Play)
    int scope;                 // expected mutationScope (starts 0)
};

constexpr unsigned play = prism::Play;

// Ids map by offset: scope id - 1 is the new scope, and macro id - 40 or gesture id - 1 is the
// bars index (42 gives 2.0, 4 gives 3.0). Clear is ORed into a lane's word, so lane 2 keeps its
// Play; lane 3 lies outside the three lanes and is left alone.
const ResultRow resultRows[] {
    { "GlassTo72", Menu::macro, 15, 0, "performanceGlass", 0.72f, { 0, 0, play }, 0 },
    { "ScanToMinus100", Menu::macro, 1, 0, "performanceScan", -1.0f, { 0, 0, play }, 0 },
    { "BedTo50", Menu::macro, 21, 0, "performanceBed", 0.5f, { 0, 0, play }, 0 },
    { "BedTo0", Menu::macro, 20, 0, "performanceBed", 0.0f, { 0, 0, play }, 0 },
    { "MacroFourBars", Menu::macro, 42, 0, "gestureBars", 2.0f, { 0, 0, play }, 0 },
    { "MacroOneBar", Menu::macro, 40, 0, "gestureBars", 0.0f, { 0, 0, play }, 0 },
    { "MacroClearKeepsPendingPlay", Menu::macro, 30, 0, nullptr, 0.0f, { 0, 0, play | prism::Clear }, 0 },
    { "ScopeRhythm", Menu::scope, 3, 0, nullptr, 0.0f, { 0, 0, play }, 2 },
    { "ScopeTexture", Menu::scope, 2, 0, nullptr, 0.0f, { 0, 0, play }, 1 },
    { "GestureEightBars", Menu::gesture, 4, 0, "gestureBars", 3.0f, { 0, 0, play }, 0 },
    { "GestureClearLane1Only", Menu::gesture, 10, 1, nullptr, 0.0f, { 0, prism::Clear, play }, 0 },
    { "GestureClearLane0", Menu::gesture, 10, 0, nullptr, 0.0f, { prism::Clear, 0, play }, 0 },
    { "Macro0", Menu::macro, 0, 0, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "Macro25", Menu::macro, 25, 0, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "Macro31", Menu::macro, 31, 0, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "Macro39", Menu::macro, 39, 0, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "Macro44", Menu::macro, 44, 0, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "MacroMinus1", Menu::macro, -1, 0, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "Scope0", Menu::scope, 0, 0, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "Scope4", Menu::scope, 4, 0, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "ScopeMinus1", Menu::scope, -1, 0, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "Gesture0", Menu::gesture, 0, 1, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "Gesture5", Menu::gesture, 5, 1, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "Gesture11", Menu::gesture, 11, 1, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "GestureMinus1", Menu::gesture, -1, 1, nullptr, 0.0f, { 0, 0, play }, 0 },
    { "GestureClearOutsideTheLanes", Menu::gesture, 10, 3, nullptr, 0.0f, { 0, 0, play }, 0 },
};

class MenuResultTest : public MenuTest, public ::testing::WithParamInterface<ResultRow>
{
};

TEST_P(MenuResultTest, AChoiceMovesExactlyWhatItNames)
{
    const auto& row = GetParam();
    // Every row starts from the same state: scope All, all command words 0, then Play pending on
    // lane 2. A choice that overwrote a word instead of adding to it would lose that Play.
    processor->mutationScope.store(0);
    for (auto& word : processor->gestures.commands)
        word.store(0);
    processor->gestures.commands[2].store(play);
    const auto before = snapshot();

    // Counts the host gestures and value changes the choice sends while this object lives.
    vexlatest::HostActivity host(*processor);
    switch (row.menu)
    {
        case Menu::scope: surface->applyMutationChoice(row.result); break;
        case Menu::macro: surface->applyMacroMapChoice(row.result); break;
        case Menu::gesture: surface->applyGestureChoice(row.result, row.lane); break;
    }
    const auto after = snapshot();

    // A whole-array comparison, which compiles only because the processor's lane count equals the
    // three entries the rows give.
    EXPECT_EQ(after.commands, row.commands);
    EXPECT_EQ(after.scope, row.scope);
    if (row.parameter == nullptr)
    {
        // A choice that names no parameter must move none and send the host nothing.
        EXPECT_EQ(moved(before, after), juce::StringArray());
        EXPECT_EQ(host.gestureBegins, 0);
        EXPECT_EQ(host.valueChanges, 0);
    }
    else
    {
        // A choice of the value in force (4 bars at the defaults) still goes to the host, and
        // moves nothing.
        const auto index = (size_t) processor->parameters.getParameter(row.parameter)->getParameterIndex();
        // MacroFourBars picks 4 bars, the default, so its value stays the same, yet the host still
        // sees one begin and one end.
        const bool changes = after.values[index] != before.values[index];
        EXPECT_NEAR(raw(row.parameter), row.value, 1e-6);
        EXPECT_EQ(moved(before, after), changes ? juce::StringArray(row.parameter) : juce::StringArray());
        EXPECT_EQ(host.gestureBegins, 1);
        EXPECT_EQ(host.gestureEnds, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, MenuResultTest, ::testing::ValuesIn(resultRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A choice shows in the rebuilt menu.
TEST_F(MenuTest, AChosenDepthIsTickedWhenTheMenuOpensAgain)
{
    // 15 is glass at 72%, so both scan (default 72) and glass now tick 72.
    surface->applyMacroMapChoice(15);
    EXPECT_NEAR(raw("performanceGlass"), 0.72f, 1e-6);
    EXPECT_EQ(describe(surface->macroMapMenu()), expectedMacroMenu(72, 72, -70, 2, false));
    // 41 is 2 bars (index 1); the gesture menu reads the same gestureBars parameter, so it ticks 2
    // bars too.
    surface->applyMacroMapChoice(42 - 1);
    EXPECT_EQ(describe(surface->gestureMenu(0)), expectedGestureMenu(1, false));
}

} // namespace
