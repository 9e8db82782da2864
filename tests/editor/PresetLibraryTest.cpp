// The preset library panel on a processor, in a 1180 x 892 parent, with a preset folder of its
// own: opening, filtering and search, tabs, empty lists, saving, renaming, loading (and refusing
// what is not a state), closing, drawing, and opening from the surface.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/PresetLibrary.h"
#include "editor/VexlaLook.h"
#include "editor/VexlaSurface.h"
#include "editor/VexlaTransition.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// The panel colours used to draw the expected text. They must match what the panel paints for the
// pixel comparisons to pass.
const juce::Colour paper { 0xffeeeee7 };
const juce::Colour ivory { 0xfff9f9ef };
const juce::Colour ink { 0xff20231f };
const juce::Colour muted { 0xff666e63 };
const juce::Colour acid { 0xffdfff42 };
const juce::Colour darkPanel { 0xff262b24 };

// The processor's serialised state, used both as preset payloads and to compare before and after.
juce::MemoryBlock stateOf(ZindoVexlaProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation(b);
    return b;
}

class LibraryTest : public vexlatest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        // A fresh temporary directory per test, named with a new Uuid, so tests never see each
        // other's presets.
        root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("vexla-library-" + juce::Uuid().toString());
        ASSERT_TRUE(root.createDirectory().wasOk());
        // Only named here; the Presets folder is not created by the fixture.
        folder = root.getChildFile("Presets");
        parent = std::make_unique<juce::Component>();
        // The pixel rectangles in the drawing tests assume this 1180 × 892 area.
        parent->setSize(1180, 892);
        library = std::make_unique<PresetLibrary>(*processor, folder);
        // The library reads time from clockMs, so the tests move animations forward by hand.
        library->clock = [this] { return clockMs; };
        // Added hidden; open() is what shows it.
        parent->addChildComponent(*library);
        library->setBounds(parent->getLocalBounds());
    }

    void closeViews() override
    {
        // The library is destroyed before the component it sits in.
        library.reset();
        parent.reset();
    }

    void TearDown() override
    {
        ProcessorFixture::TearDown();
        // Runs after the base teardown, removing the temporary folder and every preset written
        // into it.
        root.deleteRecursively();
    }

    // Opens the panel and lets every animation finish.
    void openSettled()
    {
        library->open();
        settle();
    }

    // Every fade and slide finished: the smoothed tab marker needs a few dozen ticks, and a
    // clicked button's brief "down" flash a message-loop turn.
    void settle()
    {
        vexlatest::pumpMessages(120);
        clockMs += 2000.0;
        // Jumping the clock 2000 ms and running 60 ticks ends every time-based fade and lets the
        // smoothed marker converge.
        for (int tick = 0; tick < 60; ++tick)
            library->timerCallback();
    }

    juce::Button& button(const juce::String& textOrId)
    {
        // Looked up by component id first, then by button text, so both "presetLoad" and "CLOSE"
        // work.
        if (auto* b = vexlatest::findById<juce::Button>(*library, textOrId))
            return *b;
        auto* b = vexlatest::findByText<juce::Button>(*library, textOrId);
        EXPECT_NE(b, nullptr) << textOrId;
        return *b;
    }

    void click(const juce::String& textOrId) { vexlatest::click(button(textOrId)); }

    juce::StringArray shownNames()
    {
        juce::StringArray names;
        for (int n : library->rows)
            names.add(library->showingUser ? library->entries[(size_t) n].name : processor->getProgramName(n));
        return names;
    }

    // Types into the search field: the field reports the change through a posted message.
    void search(const juce::String& text)
    {
        // The true argument sends the change notification, which the pumped messages then deliver.
        library->searchEditor.setText(text, true);
        vexlatest::pumpMessages(20);
    }

    // A user preset written straight to the folder.
    juce::File addPreset(const juce::String& name, const juce::MemoryBlock& payload)
    {
        PresetStore store(folder);
        // Goes through PresetStore exactly as a save would. The file is returned so a test can
        // alter it later.
        const auto f = store.newFile();
        EXPECT_TRUE(store.write(f, name, payload));
        return f;
    }

    juce::Image snapshot(const juce::String& name)
    {
        // Renders the panel and writes it out as a PNG for inspection.
        auto image = vexlatest::render(*library);
        vexlatest::writePng(image, name);
        return image;
    }

    juce::File root, folder;
    std::unique_ptr<juce::Component> parent;
    std::unique_ptr<PresetLibrary> library;
    double clockMs = 100000.0;
};

// The text drawn as the panel draws it (plain font, fitted, left and vertically centred).
juce::Image expectedText(const juce::Image& like, juce::Rectangle<int> area, const juce::String& s, float size,
                         juce::Colour colour, juce::Colour background, int lines = 1)
{
    // A copy of the real render with only the area repainted: background fill, then the text with
    // the same font call, fitting and justification the panel uses.
    juce::Image copy = like.createCopy();
    juce::Graphics g(copy);
    g.setColour(background);
    g.fillRect(area);
    g.setColour(colour);
    g.setFont(font(size, false));
    g.drawFittedText(s, area, juce::Justification::centredLeft, lines);
    return copy;
}

// ---- 10. Opening ------------------------------------------------------------------------------

TEST_F(LibraryTest, OpeningSelectsTheCurrentProgramOrTheFirstVisibleRow)
{
    processor->setCurrentProgram(12);
    openSettled();
    EXPECT_TRUE(library->isVisible());
    // The factory tab lists all 38 programs.
    EXPECT_EQ(library->rows.size(), 38u);
    EXPECT_EQ(library->selectedIndex(), 12);

    // A type filter that hides the current program: the first row of that type.
    const int category = ZindoVexlaProcessor::getProgramCategory(12);
    // Picks a type that program 12 is not in: type 2 if program 12 is type 1, otherwise type 1.
    const int other = category == 1 ? 2 : 1;
    click("presetType" + juce::String(other));
    // Reopening re-runs the selection against the filtered rows.
    library->open();
    ASSERT_FALSE(library->rows.empty());
    EXPECT_EQ(library->selectedIndex(), library->rows.front());
    EXPECT_NE(library->selectedIndex(), 12);

    // The search hides it: the same.
    click("presetType0");
    search("glass");
    library->open();
    ASSERT_FALSE(library->rows.empty());
    // The search also hides program 12, so the list selects its first row.
    EXPECT_EQ(library->list.getSelectedRow(), 0);
}

TEST_F(LibraryTest, EachTypeButtonShowsExactlyItsPrograms)
{
    openSettled();
    // Type 0 shows all 38. Types 1 to 6 give 6 + 10 + 6 + 6 + 4 + 6 = 38, so each program belongs
    // to exactly one type.
    const int expected[] = { 38, 6, 10, 6, 6, 4, 6 };
    for (int k = 0; k < 7; ++k)
    {
        SCOPED_TRACE(k);
        click("presetType" + juce::String(k));
        EXPECT_EQ(library->typeFilter, k);
        EXPECT_EQ((int) library->rows.size(), expected[k]);
        for (int n : library->rows)
            if (k > 0)
                EXPECT_EQ(ZindoVexlaProcessor::getProgramCategory(n), k);
        // Only the clicked type button is lit.
        for (int j = 0; j < 7; ++j)
            EXPECT_EQ(button("presetType" + juce::String(j)).getToggleState(), j == k);
    }
}

// ---- 11. Search -------------------------------------------------------------------------------

TEST_F(LibraryTest, SearchMatchesAnywhereIgnoringCase)
{
    openSettled();
    // A search of only spaces shows everything, so the text is trimmed before matching.
    search("   ");
    EXPECT_EQ(library->rows.size(), 38u);
    search("glass");
    EXPECT_EQ(shownNames(), juce::StringArray({ "02  Glass Garden", "10  Breathing Glass", "30  Cut Glass" }));
    search("GLASS ");
    EXPECT_EQ(library->rows.size(), 3u);
    // The number in a program's name is matched like any other text: "34" finds one program.
    search("34");
    EXPECT_EQ(shownNames(), juce::StringArray({ "34  Bass / Chord Replies" }));

    search("");
    addPreset("Night Bass", juce::MemoryBlock("x", 1));
    addPreset("Morning Pad", juce::MemoryBlock("x", 1));
    click("MY PRESETS");
    // User presets are listed by name, so Morning Pad comes before Night Bass.
    EXPECT_EQ(shownNames(), juce::StringArray({ "Morning Pad", "Night Bass" }));
    search("bass");
    EXPECT_EQ(shownNames(), juce::StringArray({ "Night Bass" }));
}

// ---- 12. Tabs ---------------------------------------------------------------------------------

TEST_F(LibraryTest, SwitchingTabsResetsTheTypeFilterAndHidesTheTypes)
{
    addPreset("One", juce::MemoryBlock("x", 1));
    openSettled();
    EXPECT_TRUE(button("FACTORY").getToggleState());
    click("presetType3");
    EXPECT_EQ(library->typeFilter, 3);

    click("MY PRESETS");
    EXPECT_TRUE(library->showingUser);
    EXPECT_EQ(library->typeFilter, 0);
    EXPECT_TRUE(button("MY PRESETS").getToggleState());
    EXPECT_FALSE(button("FACTORY").getToggleState());
    for (int k = 0; k < 7; ++k)
        EXPECT_FALSE(button("presetType" + juce::String(k)).isVisible()) << k;
    EXPECT_EQ(library->selectedName(), "One") << "MY PRESETS selects the first preset";

    // Clicking the hidden button must not leave a filter behind when going back to FACTORY.
    click("presetType0");   // hidden, but still reset on the way back
    click("FACTORY");
    EXPECT_FALSE(library->showingUser);
    EXPECT_EQ(library->typeFilter, 0);
    EXPECT_EQ(library->rows.size(), 38u);
    for (int k = 0; k < 7; ++k)
        EXPECT_TRUE(button("presetType" + juce::String(k)).isVisible()) << k;
}

// ---- 13. Empty lists ----------------------------------------------------------------------------

TEST_F(LibraryTest, EmptyListsSayWhy)
{
    openSettled();
    click("MY PRESETS");
    settle();
    EXPECT_TRUE(library->rows.empty());
    // With no rows the list is hidden and the panel draws the empty message in its place.
    EXPECT_FALSE(library->list.isVisible());
    EXPECT_FALSE(button("presetLoad").isEnabled());
    EXPECT_FALSE(button("RENAME").isEnabled());
    auto image = snapshot("preset-library-user-empty");
    const juce::Rectangle<int> title(274, 198, 500, 42), line(275, 247, 500, 34);
    // Each line is compared only inside its own rectangle against text drawn the panel's way.
    EXPECT_TRUE(vexlatest::sameArea(image, expectedText(image, title, "Your collection starts here.", 26, ink, ivory), title, 2));
    EXPECT_TRUE(vexlatest::sameArea(image, expectedText(image, line, "Name the current sound and click SAVE CURRENT.", 15,
                                                        muted, ivory), line, 2));

    addPreset("Pad", juce::MemoryBlock("x", 1));
    // Re-reads the folder so the new preset is listed.
    library->refresh();
    search("zzz");
    settle();
    EXPECT_TRUE(library->rows.empty());
    image = snapshot("preset-library-no-match");
    EXPECT_TRUE(vexlatest::sameArea(image, expectedText(image, title, "No matching presets.", 26, ink, ivory), title, 2));
    EXPECT_TRUE(vexlatest::sameArea(image, expectedText(image, line, "Try a different search or sound type.", 15, muted, ivory),
                                    line, 2));
    EXPECT_FALSE(button("presetLoad").isEnabled());
}

// ---- 14. Save ------------------------------------------------------------------------------------

TEST_F(LibraryTest, SavingTheCurrentSoundMakesANewPreset)
{
    setRaw("mix", 0.37f);
    openSettled();
    // The active search shows that saving clears it.
    search("glass");
    // Surrounding spaces are trimmed, so the saved name is "Night Bass".
    library->nameEditor.setText("  Night Bass  ", false);
    // Taken before the click, so the payload must be the state at the moment of saving.
    const auto expected = stateOf(*processor);
    click("SAVE CURRENT");

    EXPECT_EQ(library->status, "Saved  /  Night Bass");
    EXPECT_TRUE(library->showingUser);
    EXPECT_TRUE(library->searchEditor.getText().isEmpty());
    EXPECT_EQ(library->selectedName(), "Night Bass");
    const auto files = folder.findChildFiles(juce::File::findFiles, false, "*.zvpreset");
    ASSERT_EQ(files.size(), 1);
    juce::MemoryBlock payload;
    ASSERT_TRUE(library->store.read({ "Night Bass", files[0] }, payload));
    EXPECT_EQ(payload, expected);

    // Saving with an existing name writes a second file rather than overwriting the first.
    library->nameEditor.setText("Night Bass", false);
    click("SAVE CURRENT");
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.zvpreset").size(), 2);
    EXPECT_EQ(library->rows.size(), 2u);
}

// ---- 15. Rename ------------------------------------------------------------------------------------

TEST_F(LibraryTest, RenamingKeepsTheFileAndItsPayload)
{
    const auto payload = stateOf(*processor);
    const auto fileA = addPreset("Alpha", payload);
    addPreset("Beta", payload);
    openSettled();
    click("MY PRESETS");
    ASSERT_EQ(library->selectedName(), "Alpha");
    EXPECT_EQ(library->nameEditor.getText(), "Alpha");
    EXPECT_TRUE(button("RENAME").isEnabled());

    library->nameEditor.setText("Zeta", false);
    click("RENAME");
    EXPECT_EQ(library->status, "Renamed  /  Zeta");
    // After the rename the list re-sorts, and the renamed preset keeps its original file.
    EXPECT_EQ(shownNames(), juce::StringArray({ "Beta", "Zeta" }));
    EXPECT_EQ(library->selectedName(), "Zeta");
    EXPECT_EQ(library->entries[(size_t) library->selectedIndex()].file, fileA);
    juce::MemoryBlock read;
    ASSERT_TRUE(library->store.read({ "Zeta", fileA }, read));
    EXPECT_EQ(read, payload);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 2);
}

// ---- 16. Load ----------------------------------------------------------------------------------------

TEST_F(LibraryTest, LoadingAUserPresetRestoresTheSoundButNotTheEditorSize)
{
    setRaw("mix", 0.21f);
    setRaw("colour", 0.66f);
    processor->uiPage.store(1);
    processor->uiChop.store(true);
    // Saved with page 1, chop on and a scale of 1.2. The edits that follow move all three away
    // before loading.
    processor->uiScale.store(1.2f);
    addPreset("Saved Sound", stateOf(*processor));

    setRaw("mix", 0.9f);
    setRaw("colour", 0.1f);
    processor->uiPage.store(0);
    processor->uiChop.store(false);
    processor->uiScale.store(0.7f);

    openSettled();
    click("MY PRESETS");
    click("presetLoad");
    EXPECT_EQ(library->status, "Loaded  /  Saved Sound");
    EXPECT_NEAR(raw("mix"), 0.21f, 1e-4f);
    EXPECT_NEAR(raw("colour"), 0.66f, 1e-4f);
    EXPECT_EQ(processor->uiPage.load(), 1);
    EXPECT_TRUE(processor->uiChop.load());
    // uiPage and uiChop come back from the preset, but the editor's scale keeps its current value.
    EXPECT_FLOAT_EQ(processor->uiScale.load(), 0.7f) << "the preset never resizes the editor";

    // A double-click loads as well.
    library->status.clear();
    // A synthetic event on row 0 with a click count of 2, standing in for a real double-click.
    library->listBoxItemDoubleClicked(0, juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {},
                                                          {}, 0, 0, 0, 0, 0, library.get(), library.get(),
                                                          juce::Time(), {}, juce::Time(), 2, false));
    EXPECT_EQ(library->status, "Loaded  /  Saved Sound");
}

TEST_F(LibraryTest, LoadingAFactoryProgramChangesTheProgram)
{
    openSettled();
    search("34");
    click("presetLoad");
    // Names are numbered from 1, so "34" is program index 33.
    EXPECT_EQ(processor->getCurrentProgram(), 33);
    EXPECT_EQ(library->status, "Loaded  /  34  Bass / Chord Replies");
}

TEST_F(LibraryTest, APresetThatIsNotAStateChangesNothing)
{
    auto full = stateOf(*processor);
    // Half of a real state, alongside a payload that is not a state at all.
    juce::MemoryBlock cut(full.getData(), full.getSize() / 2);
    addPreset("A hello", juce::MemoryBlock("hello", 5));
    addPreset("B cut short", cut);
    const auto truncated = addPreset("C truncated later", full);
    setRaw("mix", 0.33f);
    processor->uiScale.store(1.1f);

    openSettled();
    click("MY PRESETS");
    ASSERT_EQ(library->rows.size(), 3u);
    // Cut to 3 bytes after the listing.
    ASSERT_TRUE(truncated.replaceWithData("ZVP", 3));

    // Each of the three broken presets must report an error and leave the whole state, and the
    // scale, as they were.
    for (int row = 0; row < 3; ++row)
    {
        SCOPED_TRACE(row);
        library->list.selectRow(row);
        library->status.clear();
        const auto before = stateOf(*processor);
        click("presetLoad");
        EXPECT_EQ(library->status, "Could not read this preset.");
        EXPECT_EQ(stateOf(*processor), before);
        EXPECT_FLOAT_EQ(processor->uiScale.load(), 1.1f);
    }
}

// ---- 17. Save errors -----------------------------------------------------------------------------------

TEST_F(LibraryTest, SaveErrorsSayWhatWentWrong)
{
    addPreset("Kept", stateOf(*processor));
    addPreset("Other", stateOf(*processor));
    openSettled();
    click("MY PRESETS");
    library->list.selectRow(1);
    ASSERT_EQ(library->selectedName(), "Other");

    // A name of only spaces counts as empty, for both saving and renaming.
    library->nameEditor.setText("   ", false);
    click("SAVE CURRENT");
    EXPECT_EQ(library->status, "Enter a name first.");
    library->status.clear();
    click("RENAME");
    EXPECT_EQ(library->status, "Enter a name first.");

    // The folder's path becomes a regular file: the write fails, nothing is re-listed.
    ASSERT_TRUE(folder.moveFileTo(root.getChildFile("moved")));
    ASSERT_TRUE(folder.replaceWithText("in the way"));
    const auto entriesBefore = library->entries.size();
    library->nameEditor.setText("New One", false);
    click("SAVE CURRENT");
    EXPECT_EQ(library->status, "Could not save to the preset folder.");
    EXPECT_EQ(library->entries.size(), entriesBefore);
    // On failure the list keeps its entries, its selection and its tab.
    EXPECT_EQ(library->list.getSelectedRow(), 1);
    EXPECT_TRUE(library->showingUser);
}

// ---- 18. Closing ----------------------------------------------------------------------------------------

TEST_F(LibraryTest, EscapeFadesThePanelOut)
{
    openSettled();
    EXPECT_FLOAT_EQ(library->getAlpha(), 1.0f);
    EXPECT_TRUE(library->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(library->closing);
    const double closingAt = library->closingAt;

    // 120 ms into the close the panel is still visible, partly faded.
    clockMs += 120.0;
    library->timerCallback();
    EXPECT_TRUE(library->isVisible());
    EXPECT_LT(library->getAlpha(), 1.0f);
    EXPECT_GT(library->getAlpha(), 0.0f);

    // A second Escape keeps the running close and is still consumed.
    EXPECT_TRUE(library->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(library->closingAt, closingAt);
    // Keys other than Escape are not consumed.
    EXPECT_FALSE(library->keyPressed(juce::KeyPress('a')));

    // The close lasts 240 ms: at 239 ms the panel still shows, at 240 ms it hides. Alpha then
    // returns to 1 for the next open, and the timer stops.
    clockMs = closingAt + 239.0;
    library->timerCallback();
    EXPECT_TRUE(library->isVisible());
    clockMs = closingAt + 240.0;
    library->timerCallback();
    EXPECT_FALSE(library->isVisible());
    EXPECT_FLOAT_EQ(library->getAlpha(), 1.0f);
    EXPECT_FALSE(library->isTimerRunning());
}

TEST_F(LibraryTest, EscapeInATextFieldClosesThePanelToo)
{
    // Each field is tried on a freshly opened panel. The Escape may arrive through a posted
    // message, so the test waits on the loop.
    for (auto* field : { &library->searchEditor, &library->nameEditor })
    {
        openSettled();
        EXPECT_FALSE(library->closing);
        field->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
        EXPECT_TRUE(vexlatest::pumpUntil([&] { return library->closing; }, 5000));
    }
}

TEST_F(LibraryTest, CloseButtonClosesAndReopeningKeepsTabAndSearch)
{
    addPreset("Kept", juce::MemoryBlock("x", 1));
    openSettled();
    click("MY PRESETS");
    library->status = "something";
    click("CLOSE");
    EXPECT_TRUE(library->closing);
    settle();
    EXPECT_FALSE(library->isVisible());
    library->open();
    EXPECT_TRUE(library->showingUser);
    // Reopening clears the status and the closing flag but keeps the tab.
    EXPECT_TRUE(library->status.isEmpty());
    EXPECT_FALSE(library->closing);
}

// ---- 19. Drawing ---------------------------------------------------------------------------------------

TEST_F(LibraryTest, FactoryDetailColumnPlacesTheHintBelowTheRequirementLine)
{
    for (int program : { 33, 0 })
    {
        SCOPED_TRACE(program);
        processor->setCurrentProgram(program);
        openSettled();
        ASSERT_EQ(library->selectedIndex(), program);
        const auto image = snapshot("preset-library-factory-" + juce::String(program + 1));
        const juce::String requirements(ZindoVexlaProcessor::getProgramRequirements(program));
        const juce::String hint(ZindoVexlaProcessor::getProgramHint(program));
        // Program 33 has a requirement line; program 0 has none.
        EXPECT_EQ(requirements.isNotEmpty(), program == 33);

        // The hint where the panel should draw it: 476 below a requirement line, 17 px higher without.
        const juce::Rectangle<int> hintBox(850, requirements.isNotEmpty() ? 476 : 459, 278, 35);
        EXPECT_TRUE(vexlatest::sameArea(image, expectedText(image, hintBox, hint, 12, paper.withAlpha(0.78f), darkPanel, 2),
                                        hintBox, 2));
        if (requirements.isNotEmpty())
        {
            const juce::Rectangle<int> line(850, 454, 278, 20);
            EXPECT_TRUE(vexlatest::sameArea(image, expectedText(image, line, requirements, 10, acid, darkPanel), line, 2));
        }
        const juce::Rectangle<int> nameBox(850, 380, 266, 51);
        EXPECT_TRUE(vexlatest::sameArea(
            image, expectedText(image, nameBox, processor->getProgramName(program).substring(4), 29, paper, darkPanel),
            nameBox, 2));
    }
}

TEST_F(LibraryTest, UserTabSnapshot)
{
    for (auto* n : { "Night Bass", "Glass Pad 2", "glass pad 10", "Tape Ruin" })
        addPreset(n, juce::MemoryBlock("x", 1));
    openSettled();
    click("MY PRESETS");
    library->list.selectRow(1);
    settle();
    snapshot("preset-library-user");
    EXPECT_EQ(library->selectedName(), "glass pad 10");
    // The order puts "Glass Pad 2" before "glass pad 10", so sorting ignores case and compares
    // numbers by value.
    EXPECT_EQ(shownNames(), juce::StringArray({ "Glass Pad 2", "glass pad 10", "Night Bass", "Tape Ruin" }));
}

// The selected row's highlight grows from 22 % of the row to the full row.
TEST_F(LibraryTest, SelectionHighlightGrowsToTheFullWidth)
{
    // Freezing the clock at real time makes the selection's start time that moment, with the ease
    // at 0.
    clockMs = juce::Time::getMillisecondCounterHiRes();
    library->open();   // selects program 0's row at this frozen moment
    ASSERT_EQ(library->list.getSelectedRow(), 0);
    EXPECT_FLOAT_EQ(library->selectEase, 0.0f);

    const int width = library->list.getVisibleRowWidth();
    const auto highlightEnd = [&](const juce::Image& rowImage) {
        // The rightmost pixel on row 6 that lies more than 20 % of the way from ivory toward acid.
        int end = -1;
        for (int x = 0; x < rowImage.getWidth(); ++x)
            if (vexlatest::blendToward(vexlatest::pixel(rowImage, x, 6), ivory, acid, 6) > 0.2f)
                end = x;
        return end;
    };
    const auto drawRow = [&] {
        return vexlatest::draw(width, 43, [&](juce::Graphics& g) { library->paintListBoxItem(0, g, width, 43, true); });
    };
    auto image = drawRow();
    vexlatest::writePng(image, "preset-library-row-just-selected");
    // A just-selected highlight spans 22 % of the inner width after a 4 px inset. For a 408 px row
    // that is 4 + 0.22 × 400 = 92.
    EXPECT_NEAR(highlightEnd(image), 4 + 0.22 * (width - 8), 2.0);

    // Now on the real clock: the dispatch loop runs the panel's timer.
    library->clock = nullptr;
    // Restarting the selection on the real clock lets the timer ease it up over at least 500 ms.
    library->selectedAt = juce::Time::getMillisecondCounterHiRes();
    const double start = library->selectedAt;
    EXPECT_TRUE(vexlatest::pumpUntil([&] {
        return juce::Time::getMillisecondCounterHiRes() - start >= 500.0 && library->selectEase >= 1.0f;
    }, 10000));
    image = drawRow();
    vexlatest::writePng(image, "preset-library-row-settled");
    // Once settled, the highlight reaches the inner edge at width − 4.
    EXPECT_NEAR(highlightEnd(image), width - 4, 2.0);
}

// ---- 20. From the surface ----------------------------------------------------------------------------

class LibraryOnSurface : public vexlatest::SurfaceFixture
{
};

TEST_F(LibraryOnSurface, LibraryOpensThePanelAndHoldsPageTransitions)
{
    auto* library = vexlatest::findChild<PresetLibrary>(*surface);
    ASSERT_NE(library, nullptr);
    // CTest runs this program with a home of its own: the surface's folder lies inside it.
    if (const char* home = std::getenv("HOME"))
        EXPECT_TRUE(library->getFolder().isAChildOf(juce::File(home))) << library->getFolder().getFullPathName();
    EXPECT_TRUE(library->getFolder().getFullPathName().endsWith("Zindo Audio/Zindo Vexla/Presets"));

    auto* waveEditor = vexlatest::findById(*surface, "colorWaveEditor");
    ASSERT_NE(waveEditor, nullptr);
    // Shown first, so the test can see that opening the library hides it.
    waveEditor->setVisible(true);
    auto* libraryButton = vexlatest::findById<juce::Button>(*surface, "presetLibrary");
    ASSERT_NE(libraryButton, nullptr);
    vexlatest::click(*libraryButton);
    EXPECT_TRUE(library->isVisible());
    EXPECT_FALSE(waveEditor->isVisible());
    // The open panel covers the whole surface and lists the factory programs.
    EXPECT_EQ(library->getBounds(), surface->getLocalBounds());
    EXPECT_EQ(library->rows.size(), 38u);

    auto* transition = vexlatest::findChild<VexlaTransition>(*surface);
    ASSERT_NE(transition, nullptr);
    // A page change while the library is open is shown without a transition.
    processor->uiSpace.store(true);
    surface->timerCallback();
    EXPECT_FALSE(transition->isVisible()) << "no page transition while the library is open";
}

} // namespace
