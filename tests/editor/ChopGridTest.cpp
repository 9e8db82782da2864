// The rhythm strip of the CHOP page, driven like a user drives it: mouse events and key presses
// delivered to the strip, on a real processor whose slicer atomics the tests then read. Where
// JUCE's own hit-testing, the editor's scale or a real menu must take part, the editor goes on
// the display (those tests skip without one).

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/ChopGrid.h"
#include "editor/Editor.h"
#include "engine/Chop.h"
#include "processor/Processor.h"
#include "processor/ProcessorKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace
{
using juce::ModifierKeys;
using Cuts = prism::ChopPattern;

// Modifier flags as plain ints so key and button flags can be ORed into one word.
constexpr int leftButton = ModifierKeys::leftButtonModifier;
constexpr int rightButton = ModifierKeys::rightButtonModifier;
constexpr int shift = ModifierKeys::shiftModifier;
constexpr int alt = ModifierKeys::altModifier;
constexpr int command = ModifierKeys::commandModifier;

// These colours are compared against painted pixels: panel behind the strip, ground as the base
// that cell tints blend from, edge for unselected outlines, lockedBeat for lock captions.
const juce::Colour panel(0xff111e42);   // the CHOP page's panel colour behind the strip
const juce::Colour ground(0xff14234d);
const juce::Colour edge(0xff3a4c81);
const juce::Colour lockedBeat(0xffffe77d);

// Everything of the processor that the strip may write.
struct Atoms
{
    // The pattern packs 3 bits per step for 16 steps into the low 48 bits; steps 0..3 are the low
    // 12 bits.
    std::uint64_t pattern = 0;
    // Per-step detail words: gate in the low 7 bits, depth from bit 7, tone motion from bit 14,
    // split at bit 16, reverse ghost at 17, ghost timing from 18, nothing at bit 20 or above.
    std::array<int, 16> details {};
    // One bit per beat: bit n locks steps 4n..4n+3.
    int locks = 0;
    // -1 while no step is being auditioned.
    int audition = -1;

    // Comparing all four fields lets any stray write by the strip fail a test.
    bool operator==(const Atoms& o) const
    {
        return pattern == o.pattern && details == o.details && locks == o.locks && audition == o.audition;
    }
    bool operator!=(const Atoms& o) const { return ! (*this == o); }
};

// Prints the pattern's top bits too, since encodeChop shows only the 16 steps.
std::ostream& operator<<(std::ostream& os, const Atoms& a)
{
    os << prism::encodeChop(a.pattern) << " top " << (a.pattern >> 48) << " details";
    for (int d : a.details)
        os << ' ' << d;
    return os << " locks " << a.locks << " audition " << a.audition;
}

// A pattern with every step set to the same cut.
Cuts filled(prism::Cut cut)
{
    Cuts c {};
    c.fill(cut);
    return c;
}

class StripTest : public vexlatest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        // Every strip in these tests gets 1120 × 144, the size the geometry tests assume: four
        // beats of 280 units.
        grid = std::make_unique<ChopGrid>(*processor);
        grid->setBounds(0, 0, 1120, 144);
    }

    // The strip holds a reference to the processor, so it is dropped through the fixture's hook
    // for views.
    void closeViews() override { grid.reset(); }

public:
    // Reads every atomic the strip may write, for comparison before and after a gesture.
    Atoms atoms() const
    {
        Atoms a;
        a.pattern = processor->chopPattern.load();
        for (size_t s = 0; s < 16; ++s)
            a.details[s] = processor->cutDetails[s].load();
        a.locks = processor->cutLocks.load();
        a.audition = processor->auditionStep.load();
        return a;
    }

    // The pattern word never carries anything above step 15.
    void expectClean() const { EXPECT_EQ(processor->chopPattern.load() >> 48, 0u) << "top bits of the pattern"; }

    // setCuts writes the processor directly, bypassing the strip, so a fresh strip has nothing to
    // undo afterwards.
    Cuts cuts() const { return prism::unpackChop(processor->chopPattern.load()); }
    void setCuts(const Cuts& c) { processor->chopPattern.store(prism::packChop(c)); }
    // Takes a function from step index to detail word and stores one word per step.
    void setDetails(const std::function<int(int)>& word)
    {
        for (int s = 0; s < 16; ++s)
            processor->cutDetails[(size_t) s].store(word(s));
    }

    // 31 units in is the middle of a 62-wide cell; y 74 is the middle of rows 41..106.
    juce::Point<float> centre(int step) const
    {
        return { (float) grid->cell(step).getX() + 31.0f, 74.0f };
    }

    // Builds a JUCE mouse event whose mouse-down position is the last press, with one click and
    // the given drag flag.
    juce::MouseEvent event(ChopGrid& target, juce::Point<float> position, int mods, bool dragged) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, ModifierKeys(mods),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                0.0f, 0.0f, 0.0f, &target, &target, now, downAt, now, 1, dragged);
    }

    void press(juce::Point<float> p, int keys = 0, int button = leftButton) { press(*grid, p, keys, button); }
    void press(ChopGrid& target, juce::Point<float> p, int keys = 0, int button = leftButton)
    {
        // The press point, keys and button are kept so the following drag and release send the
        // same state.
        downAt = p;
        heldKeys = keys;
        heldButton = button;
        target.mouseDown(event(target, p, keys | button, false));
        expectClean();
    }
    void drag(juce::Point<float> p) { drag(*grid, p); }
    void drag(ChopGrid& target, juce::Point<float> p)
    {
        // A drag carries the held keys and the held button.
        target.mouseDrag(event(target, p, heldKeys | heldButton, true));
        expectClean();
    }
    void release(juce::Point<float> p) { release(*grid, p); }
    void release(ChopGrid& target, juce::Point<float> p)
    {
        // A release carries only the keys, since the button is up, and counts as a drag when it
        // ends away from the press.
        target.mouseUp(event(target, p, heldKeys, p != downAt));
        expectClean();
    }
    void click(juce::Point<float> p, int keys = 0)
    {
        press(p, keys);
        release(p);
    }
    // Brush box i starts at 193 + 92i and is 87 units wide; 40 units in and y 11 lands inside it.
    void chooseBrush(int i) { click({ 193.0f + 92.0f * (float) i + 40.0f, 11.0f }); }

    // A key as a platform may deliver it: a key code and possibly no text character.
    bool key(int code, int mods = 0, juce::juce_wchar character = 0)
    {
        // Returns whether the strip used the key, which is how the tests tell its keys from
        // others.
        const bool used = grid->keyPressed(juce::KeyPress(code, ModifierKeys(mods), character));
        expectClean();
        return used;
    }

    std::unique_ptr<ChopGrid> grid;
    juce::Point<float> downAt;
    int heldKeys = 0, heldButton = 0;
};

// ---------------------------------------------------------------------------------------------
// Geometry.

TEST_F(StripTest, CellsOfABeatStartAtFixedOffsetsAndAreEqual)
{
    // Cell offsets within a beat; step 6, in beat 1, starts at 280 + 133 = 413.
    const int starts[4] { 0, 66, 133, 200 };
    for (int s = 0; s < 16; ++s)
    {
        const auto c = grid->cell(s);
        EXPECT_EQ(c, juce::Rectangle<int>((s / 4) * 280 + starts[s % 4], 41, 62, 66)) << s;
    }
}

TEST_F(StripTest, PointsFindTheirStepOnlyInsideACell)
{
    struct Row
    {
        int x, y, step;
    };
    std::vector<Row> rows;
    for (int s = 0; s < 16; ++s)
    {
        const auto c = grid->cell(s);
        // getRight is one past the cell, so that pixel must miss; rows 41 and 106 are the first
        // and last inside.
        rows.push_back({ c.getX(), 74, s });
        rows.push_back({ c.getRight() - 1, 74, s });
        rows.push_back({ c.getRight(), 74, -1 });      // the pixel after the cell
        rows.push_back({ c.getX() + 31, 41, s });
        rows.push_back({ c.getX() + 31, 106, s });
        rows.push_back({ c.getX() + 31, 40, -1 });
        rows.push_back({ c.getX() + 31, 107, -1 });
    }
    for (int beat = 0; beat < 3; ++beat)
        for (int x = beat * 280 + 262; x < beat * 280 + 280; ++x) // the 18-unit gap between beats
            rows.push_back({ x, 74, -1 });
    // 1102 is the first pixel after the last cell (3 × 280 + 262).
    for (int x : { 1102, 1110, 1119, 1120, 5000, -1, -300 })
        rows.push_back({ x, 74, -1 });

    for (const auto& row : rows)
        EXPECT_EQ(grid->at({ row.x, row.y }), row.step) << row.x << ", " << row.y;
}

TEST_F(StripTest, TheLockRowAndTheBrushBoxesNameTheirBeatAndBrush)
{
    // The lock row spans y 24..39; x past the strip gives beat 3 and negative x beat 0, so only y
    // can miss.
    const struct
    {
        int x, y, beat;
    } locks[] { { 0, 24, 0 }, { 279, 39, 0 }, { 280, 30, 1 }, { 559, 30, 1 }, { 560, 30, 2 }, { 840, 30, 3 },
                { 1119, 30, 3 }, { 1500, 30, 3 }, { -20, 30, 0 }, { 300, 23, -1 }, { 300, 40, -1 } };
    for (const auto& row : locks)
        EXPECT_EQ(grid->lockBeat({ row.x, row.y }), row.beat) << row.x << ", " << row.y;

    // Each box covers x..x+86 and y 0..22; 87 units in is the gap before the next box.
    for (int i = 0; i < 8; ++i)
    {
        const int x = 193 + 92 * i;
        EXPECT_EQ(ChopGrid::brushAt({ x, 0 }), i);
        EXPECT_EQ(ChopGrid::brushAt({ x + 86, 22 }), i);
        EXPECT_EQ(ChopGrid::brushAt({ x + 87, 10 }), -1) << "the gap after brush " << i;
        EXPECT_EQ(ChopGrid::brushAt({ x + 10, 23 }), -1);
    }
    EXPECT_EQ(ChopGrid::brushAt({ 192, 10 }), -1);
}

// ---------------------------------------------------------------------------------------------
// Painting, the cycling click and the number keys.

TEST_F(StripTest, ABrushPaintsEveryStepTheDragCrosses)
{
    const auto start = atoms();
    ASSERT_EQ(start.pattern, prism::packChop(prism::chopTemplate(4))) << "the processor starts on template 4";

    // Brush indices match cut values, so brush 7 paints Tear.
    chooseBrush(7);
    EXPECT_EQ(grid->chosenBrush(), 7);
    EXPECT_EQ(atoms(), start) << "choosing a brush edits nothing";

    press(centre(0));
    for (int s = 1; s <= 3; ++s)
        drag(centre(s));
    release(centre(3));
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(cuts()[(size_t) s], prism::Tear) << s;
    // Shifting off the low 12 bits drops steps 0..3 and leaves the rest to compare.
    EXPECT_EQ(atoms().pattern >> 12, start.pattern >> 12) << "steps 4..15 untouched";
    EXPECT_EQ(atoms().details, start.details);
    // The anchor follows the last step the stroke painted.
    EXPECT_EQ(grid->anchorStep(), 3);

    // One drag event that jumps fills the steps in between; a backward drag fills in reverse.
    setCuts(prism::chopTemplate(4));
    press(centre(0));
    drag(centre(3));
    release(centre(3));
    EXPECT_EQ(atoms().pattern, prism::packChop({ prism::Tear, prism::Tear, prism::Tear, prism::Tear }) |
                                   (start.pattern & ~0xfffull));

    setCuts(prism::chopTemplate(4));
    auto expected = prism::chopTemplate(4);
    for (int s = 7; s <= 10; ++s)
        expected[(size_t) s] = prism::Tear;
    // A stroke from 10 back to 7 paints 7..10.
    press(centre(10));
    drag(centre(7));
    release(centre(7));
    EXPECT_EQ(cuts(), expected);

    // Over a gap nothing changes; the stroke goes on when it reaches a step again.
    setCuts(prism::chopTemplate(4));
    press(centre(3));
    const auto afterPress = atoms();
    // The gap between beats, the lock row and a point past the last cell each change nothing
    // mid-stroke.
    drag({ 270.0f, 74.0f });
    drag({ 270.0f, 30.0f });
    drag({ 1110.0f, 74.0f });
    EXPECT_EQ(atoms(), afterPress);
    drag(centre(4));
    release(centre(4));
    EXPECT_EQ(cuts()[4], prism::Tear);
    // Reaching step 4 from 3 paints only step 4, not anything beyond.
    EXPECT_EQ(cuts()[5], prism::chopTemplate(4)[5]);
}

TEST_F(StripTest, WithoutABrushAClickCyclesTheCutAndADragPaintsNothing)
{
    // set writes one step's cut directly.
    grid->set(2, prism::Raw);
    grid->set(9, prism::Tear);
    const auto before = cuts();
    // Without a brush a click advances the cut by one: Raw becomes Color, and Tear wraps round to
    // Raw.
    click(centre(2));
    click(centre(9));
    auto expected = before;
    expected[2] = prism::Color;
    expected[9] = prism::Raw;
    EXPECT_EQ(cuts(), expected);

    press(centre(2));
    drag(centre(3));
    drag(centre(8));
    release(centre(8));
    // Only the press cycles step 2 (Color to Tail); the drag over 3..8 paints nothing.
    expected[2] = prism::Tail;
    EXPECT_EQ(cuts(), expected);
    EXPECT_EQ(grid->chosenBrush(), -1);
}

TEST_F(StripTest, NumberKeysChooseTheEffectBrushes)
{
    const struct
    {
        int code;
        int brush;
    } rows[] { { '1', 5 }, { '2', 6 }, { '3', 7 } };
    for (const auto& row : rows)
    {
        EXPECT_TRUE(key(row.code, 0, (juce::juce_wchar) row.code));
        EXPECT_EQ(grid->chosenBrush(), row.brush);
        click(centre(12));
        EXPECT_EQ((int) cuts()[12], row.brush);
    }
    const auto before = atoms();
    EXPECT_FALSE(key('x', 0, 'x'));
    EXPECT_FALSE(key('4', 0, '4'));
    EXPECT_FALSE(key('z', 0, 'z')) << "undo needs the command key";
    EXPECT_EQ(atoms(), before);
    // The unused keys leave the brush from the last row in place.
    EXPECT_EQ(grid->chosenBrush(), 7);
}

// ---------------------------------------------------------------------------------------------
// Templates and beat locks.

TEST_F(StripTest, TemplatesFillOnlyTheUnlockedBeats)
{
    const struct
    {
        const char* name;
        int locks;
    } rows[] { { "Beats2And4Locked", 0b1010 }, { "AllLocked", 0b1111 }, { "NoneLocked", 0 }, { "FirstLocked", 0b0001 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh strip per row, so canUndo starts false for each lock mask.
        ChopGrid fresh(*processor);
        fresh.setBounds(0, 0, 1120, 144);
        setCuts(filled(prism::Tear));
        setDetails([](int) { return 5; });
        processor->cutLocks.store(row.locks);
        EXPECT_FALSE(fresh.canUndo());

        // Unlocked beats get the template's cuts and detail 0; with 0b1010, steps 4..7 and 12..15
        // keep Tear and detail 5.
        fresh.loadTemplate(0);
        EXPECT_TRUE(fresh.canUndo()) << "a template load is undoable even when it changes nothing";
        const auto source = prism::chopTemplate(0);
        for (int s = 0; s < 16; ++s)
        {
            const bool locked = ((row.locks >> (s / 4)) & 1) != 0;
            EXPECT_EQ(cuts()[(size_t) s], locked ? prism::Tear : source[(size_t) s]) << s;
            EXPECT_EQ(processor->cutDetails[(size_t) s].load(), locked ? 5 : 0) << s;
        }
        EXPECT_EQ(processor->cutLocks.load(), row.locks);
        expectClean();
    }
}

TEST_F(StripTest, TheLockRowTogglesItsBeat)
{
    // 0b1001 locks beats 0 and 3; x = 570 is in beat 2, so the click gives 0b1101 and a second
    // click restores it.
    processor->cutLocks.store(0b1001);
    const auto before = atoms();
    click({ 2.0f * 280.0f + 10.0f, 30.0f });
    EXPECT_EQ(processor->cutLocks.load(), 0b1101);
    click({ 2.0f * 280.0f + 10.0f, 30.0f });
    EXPECT_EQ(atoms(), before);
    // Lock toggles take no undo snapshot.
    EXPECT_FALSE(grid->canUndo()) << "lock toggles are not part of the undo";

    // A strip narrower than four units has no lock row to click, and does not divide by zero.
    ChopGrid narrow(*processor);
    // With a width of 3 the lock row has no beats, so lockBeat returns -1 and no gesture edits
    // anything.
    narrow.setBounds(0, 0, 3, 144);
    for (float x : { 0.0f, 1.0f, 2.0f, 2.6f })
    {
        press(narrow, { x, 30.0f });
        drag(narrow, { x + 50.0f, 74.0f });
        release(narrow, { x, 30.0f });
    }
    EXPECT_EQ(narrow.lockBeat({ 1, 30 }), -1);
    EXPECT_EQ(atoms(), before);
}

TEST_F(StripTest, GhostGridFromTheSurfaceTemplateBoxFillsTheUnlockedBeats)
{
    VexlaSurface surface(*processor);
    auto* box = vexlatest::findById<juce::ComboBox>(surface, "chopTemplates");
    ASSERT_NE(box, nullptr);
    setCuts(filled(prism::Tear));
    processor->cutLocks.store(0b0001);
    // Combo id 4 loads template 3; beat 0 is locked, so steps 0..3 keep Tear.
    box->setSelectedId(4, juce::sendNotificationSync);
    const auto ghostGrid = prism::chopTemplate(3);
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ(cuts()[(size_t) s], s < 4 ? prism::Tear : ghostGrid[(size_t) s]) << s;
    expectClean();
}

// ---------------------------------------------------------------------------------------------
// Gate drags.

TEST_F(StripTest, TheGateHandleSetsTheGateFrom12To100AndKeepsTheOtherBits)
{
    // The split bit, depth 40 and early ghost timing; the gate part is replaced by each row.
    const int others = (1 << 16) | (40 << 7) | (1 << 18);
    const int step = 5;
    // The handle sits near the cell's right edge: presses at 57, 58 and 61.4 units in grab it, 54
    // does not.
    const auto c = grid->cell(step);
    const float x = (float) c.getX();

    // Each expected gate is 100 × (pointer − cell left) / 62 rounded, held to 12..100: 31 gives
    // 50, 40.3 gives 65, 58 gives 93.5, which rounds to 94.
    const struct
    {
        const char* name;
        float pressAt;
        std::vector<float> dragTo;
        int gate;
    } rows[] {
        { "FarLeft", x + 58.0f, { x + 30.0f, x - 50.0f }, 12 },
        { "BeyondTheRight", x + 58.0f, { x + 200.0f }, 100 },
        { "Middle", x + 57.0f, { x + 120.0f, x + 31.0f }, 50 },
        { "PressWithoutMoving", x + 58.0f, {}, 94 },
        { "FractionalPosition", x + 61.4f, { x + 40.3f }, 65 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        setCuts(prism::chopTemplate(4));
        // Other steps hold their own index, so a write to the wrong step shows.
        setDetails([&](int s) { return s == step ? others | 77 : s; });
        const auto before = atoms();
        press({ row.pressAt, 74.0f });
        for (float to : row.dragTo)
            drag({ to, 74.0f });
        release({ row.dragTo.empty() ? row.pressAt : row.dragTo.back(), 74.0f });

        auto expected = before;
        expected.details[step] = others | row.gate;
        EXPECT_EQ(atoms(), expected);
        EXPECT_TRUE(grid->canUndo());
    }

    // Outside the handle the press paints instead (here: cycles the cut, no brush chosen).
    setDetails([](int) { return 0; });
    press({ x + 54.0f, 74.0f });
    drag({ x + 20.0f, 74.0f });
    release({ x + 20.0f, 74.0f });
    EXPECT_EQ(processor->cutDetails[step].load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Undo.

TEST_F(StripTest, CommandZUndoesTheLastGestureOnce)
{
    // Distinct details per step, so an undo that restores the wrong step's word shows.
    setDetails([](int s) { return s * 3 + 1; });
    const auto before = atoms();
    // Brush 3 paints Rest over steps 2..9.
    chooseBrush(3);
    press(centre(2));
    drag(centre(9));
    release(centre(9));
    ASSERT_NE(atoms(), before);

    // One Command-Z undoes the whole stroke; the snapshot is then gone.
    EXPECT_TRUE(key('z', command, 'z'));
    EXPECT_EQ(atoms(), before);
    EXPECT_FALSE(key('z', command, 'z')) << "the second press finds nothing to undo";
    EXPECT_EQ(atoms(), before);
}

TEST_F(StripTest, UndoNeverCrossesAProgramChangeOrAStateLoad)
{
    juce::MemoryBlock saved;
    // A pattern saved into the state, so the state load in the second row sets it again.
    processor->chopPattern.store(prism::decodeChop("7777000011112222"));
    processor->getStateInformation(saved);

    const struct
    {
        const char* name;
        std::function<void()> change;
    } rows[] {
        { "ProgramChange", [&] { processor->setCurrentProgram(3); } },
        { "StateLoad", [&] { processor->setStateInformation(saved.getData(), (int) saved.getSize()); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        chooseBrush(6);
        press(centre(0));
        drag(centre(15));
        release(centre(15));
        ASSERT_TRUE(grid->canUndo());

        row.change();
        const auto loaded = atoms();
        // After a program change or state load the old snapshot is dropped, so undo finds nothing.
        EXPECT_FALSE(key('z', command, 'z')) << "the snapshot belongs to the sound before";
        EXPECT_EQ(atoms(), loaded);
        EXPECT_FALSE(grid->canUndo());

        // An edit made after the load is undoable again.
        click(centre(4));
        EXPECT_TRUE(key('z', command, 'z'));
        EXPECT_EQ(atoms(), loaded);
    }
}

// ---------------------------------------------------------------------------------------------
// Selection, copy and paste, with the keys as they arrive on every platform.

struct KeyForm
{
    const char* name;
    // Some platforms deliver a command letter as its upper-case key code with no text character;
    // each test runs both forms.
    bool upperCodeWithoutText;
};

class StripKeyFormTest : public StripTest, public ::testing::WithParamInterface<KeyForm>
{
public:
    // Sends Command plus a letter in this row's key form.
    bool commandKey(char letter)
    {
        if (GetParam().upperCodeWithoutText)
            return key(juce::CharacterFunctions::toUpperCase((juce::juce_wchar) letter), command, 0);
        return key(letter, command, (juce::juce_wchar) letter);
    }
};

TEST_P(StripKeyFormTest, CopyAndPasteARunOfSteps)
{
    setCuts(prism::chopTemplate(5));
    setDetails([](int s) { return (s + 1) * 1000 + s; });
    const auto before = atoms();

    // Alt-click selects without editing; Shift-click moves only the anchor.
    click(centre(0), alt);
    EXPECT_EQ(grid->anchorStep(), 0);
    EXPECT_EQ(grid->selectionEndStep(), 0);
    click(centre(3), shift);
    EXPECT_EQ(grid->anchorStep(), 3);
    EXPECT_EQ(grid->selectionEndStep(), 0);
    EXPECT_EQ(atoms(), before) << "selecting edits nothing";

    EXPECT_TRUE(commandKey('c'));
    ASSERT_EQ(grid->copiedSteps().size(), 4u);
    // Pasting four steps from step 14 writes only 14 and 15; the rest falls past the strip's end.
    click(centre(14), shift);
    EXPECT_EQ(grid->anchorStep(), 14);
    EXPECT_TRUE(commandKey('v'));

    auto expected = before;
    auto expectedCuts = prism::unpackChop(before.pattern);
    for (int s : { 14, 15 })
    {
        expectedCuts[(size_t) s] = expectedCuts[(size_t) (s - 14)];
        expected.details[(size_t) s] = before.details[(size_t) (s - 14)];
    }
    expected.pattern = prism::packChop(expectedCuts);
    EXPECT_EQ(atoms(), expected);

    // The paste is one undo step.
    EXPECT_TRUE(commandKey('z'));
    EXPECT_EQ(atoms(), before);
    EXPECT_FALSE(commandKey('z'));

    // The selection made the other way round copies the same run.
    const auto copied = grid->copiedSteps();
    // Alt at 3 then Shift at 0 gives the same run as 0 then 3.
    click(centre(3), alt);
    click(centre(0), shift);
    EXPECT_TRUE(commandKey('c'));
    EXPECT_EQ(grid->copiedSteps(), copied);

    // Without the command key the letters are not the strip's.
    EXPECT_FALSE(key(GetParam().upperCodeWithoutText ? 'V' : 'v', 0, GetParam().upperCodeWithoutText ? 0 : 'v'));
    EXPECT_EQ(atoms(), before);
}

TEST_P(StripKeyFormTest, PasteWithAnEmptyClipboardIsNotTheStrips)
{
    const auto before = atoms();
    // With nothing copied, paste and undo are not used; copy always is; Command-X is not the
    // strip's.
    EXPECT_FALSE(commandKey('v'));
    EXPECT_FALSE(commandKey('z'));
    EXPECT_TRUE(commandKey('c')) << "a copy is always taken";
    EXPECT_EQ(atoms(), before);
    EXPECT_FALSE(commandKey('x'));
}

INSTANTIATE_TEST_SUITE_P(Keys, StripKeyFormTest,
                         ::testing::Values(KeyForm { "LowerCaseWithText", false }, KeyForm { "UpperCodeNoText", true }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Audition.

TEST_F(StripTest, AltHoldAuditionsAStepUntilTheMouseUp)
{
    const auto before = atoms();
    // Alt-press auditions the step; dragging does not move it, and the release clears it back to
    // -1.
    press(centre(5), alt);
    EXPECT_EQ(processor->auditionStep.load(), 5);
    drag(centre(9));
    EXPECT_EQ(processor->auditionStep.load(), 5);
    release(centre(9));
    EXPECT_EQ(atoms(), before);

    // With Shift too the step is auditioned, and the selection end stays.
    press(centre(2), alt | shift);
    EXPECT_EQ(processor->auditionStep.load(), 2);
    // Alt with Shift auditions without moving the selection end the previous Alt-press set to 5.
    EXPECT_EQ(grid->selectionEndStep(), 5);
    release(centre(2));
    EXPECT_EQ(atoms(), before);
}

TEST_F(StripTest, ClosingTheEditorDuringAnAuditionEndsIt)
{
    // With uiChop set, the editor shows the CHOP page holding the strip named "chopGrid".
    processor->uiChop.store(true);
    auto editor = std::make_unique<ZindoVexlaEditor>(*processor);
    auto* inEditor = vexlatest::findById<ChopGrid>(editor->getSurface(), "chopGrid");
    ASSERT_NE(inEditor, nullptr);
    press(*inEditor, centre(6), alt);
    EXPECT_EQ(processor->auditionStep.load(), 6);
    // Destroying the editor during an audition resets it to -1.
    editor.reset();
    EXPECT_EQ(processor->auditionStep.load(), -1);

    // A strip that never auditioned leaves someone else's audition alone.
    {
        ChopGrid idle(*processor);
        // Set after the strip is built; destroying a strip that never auditioned leaves it at 3.
        processor->auditionStep.store(3);
    }
    EXPECT_EQ(processor->auditionStep.load(), 3);
}

// ---------------------------------------------------------------------------------------------
// The shaping menu.

struct MenuEntry
{
    juce::String text;
    int id;
    bool ticked;
    bool submenu;
};

// Lists one level of the menu; submenus are only flagged, not entered.
std::vector<MenuEntry> entries(const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back({ item.text, item.itemID, item.isTicked, item.subMenu != nullptr });
    }
    return out;
}

// The first item with that text that has a submenu pointer, or null if no item matches.
const juce::PopupMenu* submenu(const juce::PopupMenu& menu, const juce::String& name)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text == name)
            return it.getItem().subMenu.get();
    return nullptr;
}

TEST_F(StripTest, TheShapingMenuListsItsItemsInOrderWithTicks)
{
    grid->set(7, prism::Ghost);
    // Bits 16 and 17 tick "Split into two hits" and "Reverse Ghost".
    processor->cutDetails[7].store((1 << 16) | (1 << 17));
    const auto menu = grid->shapingMenu(7);

    const auto top = entries(menu);
    const std::vector<std::pair<juce::String, int>> expectedTop {
        { "Slice type", 0 },           { "Slot depth", 0 },    { "Tone motion", 0 },
        { "Split into two hits", 220 }, { "Ghost timing", 0 }, { "Reverse Ghost", 240 },
        { "Reset slice shaping", 250 },
    };
    ASSERT_EQ(top.size(), expectedTop.size());
    for (size_t i = 0; i < top.size(); ++i)
    {
        EXPECT_EQ(top[i].text, expectedTop[i].first);
        // Top items with id 0 are submenus; the others are direct commands.
        EXPECT_EQ(top[i].submenu, expectedTop[i].second == 0) << top[i].text;
        if (expectedTop[i].second != 0)
            EXPECT_EQ(top[i].id, expectedTop[i].second);
    }
    EXPECT_TRUE(top[3].ticked);
    EXPECT_TRUE(top[5].ticked);
    EXPECT_FALSE(top[6].ticked);

    const struct
    {
        const char* name;
        std::vector<std::pair<juce::String, int>> items;
    } subs[] {
        { "Slice type",
          { { "RAW", 1 }, { "COLOR", 2 }, { "TAIL", 3 }, { "REST", 4 }, { "GHOST", 5 }, { "A / PUNCH", 6 },
            { "B / GLASS", 7 }, { "C / TEAR", 8 } } },
        { "Slot depth", { { "15%", 115 }, { "35%", 135 }, { "65%", 165 }, { "100%", 200 } } },
        { "Tone motion", { { "Rise", 210 }, { "Fall", 211 }, { "Steady", 212 } } },
        { "Ghost timing", { { "Late", 230 }, { "Early", 231 }, { "Middle", 232 } } },
    };
    for (const auto& sub : subs)
    {
        SCOPED_TRACE(sub.name);
        const auto* m = submenu(menu, sub.name);
        ASSERT_NE(m, nullptr);
        const auto items = entries(*m);
        ASSERT_EQ(items.size(), sub.items.size());
        for (size_t i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ(items[i].text, sub.items[i].first);
            EXPECT_EQ(items[i].id, sub.items[i].second);
            // Only the step's own cut is ticked; with bits 7..19 zero no depth, motion or timing
            // entry is.
            EXPECT_EQ(items[i].ticked, items[i].text == "GHOST") << items[i].text;
        }
    }

    // Without the bits nothing is ticked.
    processor->cutDetails[7].store(0);
    const auto plain = entries(grid->shapingMenu(7));
    EXPECT_FALSE(plain[3].ticked);
    EXPECT_FALSE(plain[5].ticked);
}

TEST_F(StripTest, ShapingResultsChangeOnlyTheirFields)
{
    // Gate 40, depth 20, steady motion, early ghost timing.
    const int start = 40 | (20 << 7) | (2 << 14) | (1 << 18); // gate 40, depth 20, steady, early ghost
    const int step = 9;

    const struct
    {
        const char* name;
        std::vector<int> ids;
        prism::Cut cut;
        int detail;
        bool applied;
    } rows[] {
        { "SliceTypeTail", { 3 }, prism::Tail, start, true },
        { "SliceTypeTear", { 8 }, prism::Tear, start, true },
        { "Depth65", { 165 }, prism::Raw, 40 | (65 << 7) | (2 << 14) | (1 << 18), true },
        { "Depth100", { 200 }, prism::Raw, 40 | (100 << 7) | (2 << 14) | (1 << 18), true },
        { "Fall", { 211 }, prism::Raw, 40 | (20 << 7) | (1 << 14) | (1 << 18), true },
        { "SplitTwice", { 220, 220 }, prism::Raw, start, true },
        { "SplitOnce", { 220 }, prism::Raw, start | (1 << 16), true },
        { "GhostMiddle", { 232 }, prism::Raw, 40 | (20 << 7) | (2 << 14) | (2 << 18), true },
        { "ReverseGhost", { 240 }, prism::Raw, start | (1 << 17), true },
        { "Reset", { 250 }, prism::Raw, 0, true },
        { "Dismissed", { 0 }, prism::Raw, start, false },
        { "NineIsNotAnItem", { 9 }, prism::Raw, start, false },
        { "ThreeHundred", { 300 }, prism::Raw, start, false },
        { "MinusOne", { -1 }, prism::Raw, start, false },
        { "BetweenDepths", { 150 }, prism::Raw, start, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh strip per row, so canUndo reflects only that row's ids.
        ChopGrid fresh(*processor);
        setCuts(prism::chopTemplate(4));
        grid->set(step, prism::Raw);
        setDetails([&](int s) { return s == step ? start : s; });
        const auto before = atoms();

        for (int id : row.ids)
            EXPECT_EQ(fresh.applyShaping(step, id), row.applied);

        auto expected = before;
        auto c = prism::unpackChop(before.pattern);
        c[(size_t) step] = row.cut;
        expected.pattern = prism::packChop(c);
        expected.details[(size_t) step] = row.detail;
        EXPECT_EQ(atoms(), expected);
        EXPECT_EQ(fresh.canUndo(), row.applied);
        expectClean();
    }

    // Steps outside the strip are refused.
    const auto before = atoms();
    // Steps outside 0..15 are refused, and their menu is empty.
    for (int s : { -1, 16, 1000 })
        EXPECT_FALSE(grid->applyShaping(s, 250));
    EXPECT_EQ(grid->shapingMenu(16).getNumItems(), 0);
    EXPECT_EQ(atoms(), before);
}

TEST_F(StripTest, AShapingResultAppliesToTheStepAsItStandsWhenItArrives)
{
    const int step = 3;
    processor->cutDetails[step].store(1 << 17);
    // The menu is built while bit 17 is set.
    const auto menu = grid->shapingMenu(step);  // opened with bit 17 set
    EXPECT_TRUE(entries(menu)[5].ticked);

    // A load lands while the menu is open; the result toggles the bit of the new word.
    processor->cutDetails[step].store(55 | (3 << 14));
    // The result toggles bit 17 in the word as it stands now, not in the word the menu was built
    // from.
    EXPECT_TRUE(grid->applyShaping(step, 240));
    EXPECT_EQ(processor->cutDetails[step].load(), 55 | (3 << 14) | (1 << 17));

    // Undo brings back the word loaded while the menu was open.
    EXPECT_TRUE(key('z', command, 'z'));
    EXPECT_EQ(processor->cutDetails[step].load(), 55 | (3 << 14));
}

TEST_F(StripTest, DisplayMenuClicksDoNotEditTheStepThemselves)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display (scripts/test starts a virtual one)";
    // Right button and control-click on a step open the menu; neither cycles the cut nor takes
    // an undo snapshot, and the drag after them paints nothing.
    chooseBrush(1);
    const auto before = atoms();
    // Right button and Control-left both open a real menu; messages are pumped so it appears, then
    // it is dismissed before the next row.
    for (int mods : { rightButton, leftButton | ModifierKeys::ctrlModifier })
    {
        press(centre(4), 0, mods);
        drag(centre(6));
        release(centre(6));
        vexlatest::pumpMessages();
        juce::PopupMenu::dismissAllActiveMenus();
        vexlatest::pumpMessages();
    }
    // Brush 1 was chosen, yet neither press nor the drag after it painted.
    EXPECT_EQ(atoms(), before);
    EXPECT_FALSE(grid->canUndo());
}

// ---------------------------------------------------------------------------------------------
// Every pointer position, modifier and drag keeps every index inside the strip.

TEST_F(StripTest, NoPointerPositionReachesOutsideTheSixteenSteps)
{
    // y values sit fractions either side of row edges so rounding lands on both sides; x moves
    // 0.35 from -40 to 1160, about 3429 points per row.
    const float rows[] { -5.0f, 11.0f, 23.65f, 24.35f, 31.0f, 39.65f, 40.65f, 41.35f, 74.0f, 106.65f, 107.35f, 150.0f };
    const float farAway[][2] { { -1.0e6f, 74.0f }, { 1.0e6f, 74.0f }, { 500.0f, -1.0e6f }, { 500.0f, 1.0e6f },
                               { -3.0e4f, -3.0e4f }, { 2000.0f, 30.0f } };
    const struct
    {
        const char* name;
        int brush;  // -1: none chosen
        int keys;
    } modes[] { { "NoBrush", -1, 0 }, { "Brush", 4, 0 }, { "Shift", 2, shift }, { "Alt", 2, alt },
                { "ShiftAlt", -1, shift | alt } };

    const float chopLevel = 0.375f;
    processor->chopLevel.store(chopLevel);
    for (const auto& mode : modes)
    {
        SCOPED_TRACE(mode.name);
        ChopGrid strip(*processor);
        strip.setBounds(0, 0, 1120, 144);
        // A brush is chosen by pressing in its box; the release at the corner ends that gesture.
        if (mode.brush >= 0)
            press(strip, { 193.0f + 92.0f * (float) mode.brush + 5.0f, 5.0f });
        release(strip, { 0.0f, 0.0f });

        int index = 0;
        for (float y : rows)
        {
            for (float x = -40.0f; x <= 1160.0f; x += 0.35f, ++index)
            {
                const juce::Point<float> p { x, y };
                const auto rounded = p.roundToInt();
                // Uses the rounded point, as the strip's own lookups take integer points.
                const bool onNothing = strip.at(rounded) < 0 && strip.lockBeat(rounded) < 0
                                       && ChopGrid::brushAt(rounded) < 0;
                const auto before = atoms();
                press(strip, p, mode.keys);
                drag(strip, p);
                // Now and then the drag leaves the strip far behind.
                if (index % 97 == 0)
                    for (const auto& far : farAway)
                        drag(strip, { far[0], far[1] });
                release(strip, p);
                const auto after = atoms();
                if (onNothing)
                    ASSERT_EQ(after, before) << x << ", " << y;
                ASSERT_GE(after.locks, 0);
                ASSERT_LE(after.locks, 15);
                // Alt-presses audition, so every release must clear the audition.
                ASSERT_EQ(after.audition, -1);
                ASSERT_GE(strip.anchorStep(), 0);
                ASSERT_LE(strip.anchorStep(), 15);
                ASSERT_GE(strip.selectionEndStep(), 0);
                ASSERT_LE(strip.selectionEndStep(), 15);
                ASSERT_GE(strip.chosenBrush(), -1);
                ASSERT_LE(strip.chosenBrush(), 7);
                for (int d : after.details)
                    ASSERT_EQ(d >> 20, 0) << "only the 20 detail bits";
            }
        }
        // chopLevel must come through unchanged, so no write reaches past the detail array.
        EXPECT_EQ(processor->chopLevel.load(), chopLevel) << "the atomic just before the details";
    }
}

// ---------------------------------------------------------------------------------------------
// What the edits sound like: the slicer reads the strip's pattern once per block.

double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    // Needs to > from, or this divides by zero.
    return std::sqrt(sum / (double) (to - from));
}

TEST(ChopStripSound, PaintingRestsSilencesTheSlicedSignalAndUndoBringsItBack)
{
    ASSERT_TRUE(vexlatest::guiReady());
    auto p = vexlatest::makeProcessor();
    // Full wet mix, the chopper on and its edge parameter at 1.
    p->setParameterValue("mix", 1.0f);
    p->setParameterValue("output", 0.0f);
    p->setParameterValue("chopEnabled", 1.0f);
    p->setParameterValue("chopEdge", 1.0f);
    ChopGrid strip(*p);
    strip.setBounds(0, 0, 1120, 144);

    // Clicks brush box brushIndex, then drags from cell from to cell to in one jump; the strip
    // fills the steps between.
    const auto stroke = [&](int brushIndex, int from, int to, int keys = 0) {
        const auto now = juce::Time::getCurrentTime();
        const auto ev = [&](juce::Point<float> at, int mods, bool dragged) {
            return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, ModifierKeys(mods),
                                    juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, 0.0f, 0.0f, 0.0f, &strip, &strip,
                                    now, at, now, 1, dragged);
        };
        const juce::Point<float> box { 193.0f + 92.0f * (float) brushIndex + 40.0f, 11.0f };
        strip.mouseDown(ev(box, leftButton | keys, false));
        strip.mouseUp(ev(box, keys, false));
        const juce::Point<float> a { (float) strip.cell(from).getX() + 31.0f, 74.0f };
        const juce::Point<float> b { (float) strip.cell(to).getX() + 31.0f, 74.0f };
        strip.mouseDown(ev(a, leftButton, false));
        strip.mouseDrag(ev(b, leftButton, true));
        strip.mouseUp(ev(b, 0, true));
    };

    // Two bars at the slicer's own clock (120 BPM when the host gives none): 96000 samples.
    const int length = 96000 + 2048;
    const auto listen = [&] {
        const auto out = vexlatest::render(*p, { vexlatest::noise(length, 7), vexlatest::noise(length, 8) }, { 512 });
        // RMS over the second half, from 49024 to 98048, after the slicer has settled.
        return rms(out[0], (size_t) length / 2, (size_t) length);
    };

    stroke(0, 0, 15);
    ASSERT_EQ(p->chopPattern.load(), prism::packChop(filled(prism::Raw)));
    const double open = listen();

    // Rest painted back from step 15 to 0 covers all 16 steps.
    stroke(3, 15, 0);
    ASSERT_EQ(p->chopPattern.load(), prism::packChop(filled(prism::Rest)));
    const double rested = listen();

    EXPECT_TRUE(strip.keyPressed(juce::KeyPress('z', ModifierKeys(command), 'z')));
    const double undone = listen();

    // The RMS the input noise is expected to have, the reference for the dB figures.
    const double input = 0.3 / std::sqrt(3.0);
    std::printf("second bar against the input: RAW %.2f dB, REST %.1f dB, after undo %.2f dB\n",
                20.0 * std::log10(open / input), 20.0 * std::log10(std::max(rested, 1e-12) / input),
                20.0 * std::log10(undone / input));
    EXPECT_NEAR(20.0 * std::log10(open / input), 0.0, 1.0) << "RAW steps with full gates pass the input";
    EXPECT_LT(rested, open * 0.001) << "REST steps are silent";
    // Undo must bring the output back within 0.5 dB of the all-Raw level.
    EXPECT_NEAR(20.0 * std::log10(undone / open), 0.0, 0.5);
}

// ---------------------------------------------------------------------------------------------
// Painting.

class StripPaintTest : public StripTest
{
public:
    juce::Image picture() const
    {
        // Paints the strip onto the panel colour, as it stands on the CHOP page.
        return vexlatest::draw(grid->getWidth(), grid->getHeight(), [this](juce::Graphics& g) { grid->paint(g); },
                               panel);
    }

    // Cell fills are ground blended toward the cut's tint by an amount that depends on state.
    static juce::Colour mix(juce::Colour tint, float amount) { return ground.interpolatedWith(tint, amount); }
};

TEST_F(StripPaintTest, StepFillsShowPlayingHoverAndRest)
{
    const auto tear = cutTint(prism::Tear), rest = cutTint(prism::Rest);
    grid->set(2, prism::Tear);
    grid->set(6, prism::Rest);
    const juce::Point<int> inside2 { grid->cell(2).getX() + 4, 50 }, inside6 { grid->cell(6).getX() + 4, 50 };

    // The playing step is filled with its full tint.
    processor->chopStep.store(2);
    EXPECT_EQ(vexlatest::pixel(picture(), inside2.x, inside2.y).getARGB(), tear.getARGB());

    processor->chopStep.store(-1);
    auto image = picture();
    // Idle, a Tear step is 13 % of its tint over ground and a Rest step 3 %.
    EXPECT_TRUE(vexlatest::near(vexlatest::pixel(image, inside2.x, inside2.y), mix(tear, 0.13f), 1));
    EXPECT_TRUE(vexlatest::near(vexlatest::pixel(image, inside6.x, inside6.y), mix(rest, 0.03f), 1));

    // Hovering raises the fill to 25 %; the gap and mouseExit clear the hover.
    grid->mouseMove(event(*grid, centre(2), 0, false));
    EXPECT_EQ(grid->hoveredStep(), 2);
    EXPECT_TRUE(vexlatest::near(vexlatest::pixel(picture(), inside2.x, inside2.y), mix(tear, 0.25f), 1));
    grid->mouseMove(event(*grid, { 270.0f, 74.0f }, 0, false));
    EXPECT_EQ(grid->hoveredStep(), -1);
    grid->mouseMove(event(*grid, centre(6), 0, false));
    EXPECT_TRUE(vexlatest::near(vexlatest::pixel(picture(), inside6.x, inside6.y), mix(rest, 0.25f), 1));
    grid->mouseExit(event(*grid, { -5.0f, 74.0f }, 0, false));
    EXPECT_EQ(grid->hoveredStep(), -1);
    EXPECT_TRUE(vexlatest::near(vexlatest::pixel(picture(), inside6.x, inside6.y), mix(rest, 0.03f), 1));

    // A playing step outside 0..15 lights nothing.
    processor->chopStep.store(16);
    EXPECT_TRUE(vexlatest::sameArea(picture(), image, { 0, 0, 1120, 144 }));
}

TEST_F(StripPaintTest, OutlinesBrushesAndLockCaptions)
{
    setCuts(prism::chopTemplate(4));
    const auto c = cuts();
    auto image = picture();
    // The default selection is step 0 alone.
    EXPECT_TRUE(vexlatest::near(vexlatest::pixel(image, grid->cell(0).getX(), 70), cutTint(c[0]), 2));
    EXPECT_TRUE(vexlatest::near(vexlatest::pixel(image, grid->cell(1).getX(), 70), edge, 2));

    // A selection from step 9 to 6 outlines 6..9.
    click(centre(9), alt);
    click(centre(6), shift);
    image = picture();
    for (int s = 0; s < 16; ++s)
        EXPECT_TRUE(vexlatest::near(vexlatest::pixel(image, grid->cell(s).getX(), 70),
                                    s >= 6 && s <= 9 ? cutTint(c[(size_t) s]) : edge, 2))
            << s;

    chooseBrush(6);
    image = picture();
    for (int i = 0; i < 8; ++i)
    {
        const auto tint = cutTint((prism::Cut) i);
        // The chosen brush shows its full tint, the others 16 % of it over panel.
        const auto expected = i == 6 ? tint : panel.interpolatedWith(tint, 0.16f);
        EXPECT_TRUE(vexlatest::near(vexlatest::pixel(image, 193 + 92 * i + 5, 5), expected, 2)) << i;
    }

    processor->cutLocks.store(0b0010);
    image = picture();
    // Only beat 1's caption, locked by 0b0010, comes near lockedBeat.
    EXPECT_GT(vexlatest::strongestBlend(image, { 280, 24, 150, 15 }, panel, lockedBeat), 0.8f);
    for (int beat : { 0, 2, 3 })
        EXPECT_LT(vexlatest::strongestBlend(image, { beat * 280, 24, 150, 15 }, panel, lockedBeat), 0.3f) << beat;
}

TEST_F(StripPaintTest, GateAndSplitLinesStayInTheirCell)
{
    setCuts(filled(prism::Raw));
    const int step = 5;
    const auto c = grid->cell(step);
    const auto fill = mix(cutTint(prism::Raw), 0.13f);
    // Measures where the gate line ends along y 103 inside the cell; it spans 53 units times gate
    // / 100 from 4 past the box, so 50 ends 26.5 in and gate 0 is drawn full length.
    const auto lineEnd = [&](int detail) {
        processor->cutDetails[step].store(detail);
        return vexlatest::inkBounds(picture(), { c.getX() + 2, 103, c.getWidth() - 4, 1 }, fill).getRight();
    };
    const float boxX = (float) c.getX() + 0.5f;
    EXPECT_NEAR(lineEnd(50), boxX + 4.0f + 53.0f * 0.5f, 1.5f);
    EXPECT_NEAR(lineEnd(0), boxX + 4.0f + 53.0f, 1.5f);
    EXPECT_NEAR(lineEnd(12), boxX + 4.0f + 53.0f * 0.12f, 1.5f);

    // Saved states may carry gates above 100: they are drawn as the 100 % they play.
    processor->cutDetails[step].store(100);
    const auto full = picture();
    processor->cutDetails[step].store(127);
    const auto over = picture();
    // Gate 127 draws the same as 100, and nothing leaks past the cell's 62 units.
    EXPECT_TRUE(vexlatest::sameArea(full, over, { 0, 0, 1120, 144 }));
    EXPECT_EQ(vexlatest::pixel(over, c.getX() + 64, 103).getARGB(), panel.getARGB());

    // The split line runs down the middle of the cell only with the split bit.
    const juce::Rectangle<int> upper { c.getX() + 26, 46, 10, 8 };
    processor->cutDetails[step].store(0);
    // The split line appears only with bit 16 and is centred 31 units in.
    EXPECT_TRUE(vexlatest::inkBounds(picture(), upper, fill).isEmpty());
    processor->cutDetails[step].store(1 << 16);
    const auto split = vexlatest::inkBounds(picture(), upper, fill);
    EXPECT_FALSE(split.isEmpty());
    EXPECT_NEAR(split.getCentreX(), c.getX() + 31, 1);
}

TEST_F(StripPaintTest, SnapshotsOfTheStrip)
{
    const auto write = [&](const char* name) {
        // writePng returns the written file; each snapshot must exist on disk.
        EXPECT_TRUE(vexlatest::writePng(picture(), juce::String("chop-strip-") + name).existsAsFile());
    };
    write("default-template");

    Cuts everyKind {};
    for (int s = 0; s < 16; ++s)
        everyKind[(size_t) s] = (prism::Cut) (s % 8);
    setCuts(everyKind);
    processor->chopStep.store(3);
    write("every-cut-step-3-playing");
    processor->chopStep.store(-1);

    click(centre(5), alt);
    click(centre(10), shift);
    chooseBrush(2);
    write("selection-5-to-10-brush-tail");

    processor->cutLocks.store(0b0100);
    write("beat-3-locked");

    setCuts(filled(prism::Punch));
    const int gates[] { 0, 12, 25, 50, 75, 100, 127, 90, 0, 40, 60, 30, 0, 100, 20, 66 };
    // A gate per step, with the split bit on every third step.
    setDetails([&](int s) { return gates[s] | (s % 3 == 0 ? 1 << 16 : 0); });
    write("gates-and-splits");
}

TEST_F(StripPaintTest, ThePlayingStepShowsOnTheChopPageOfTheSurface)
{
    processor->uiChop.store(true);
    VexlaSurface surface(*processor);
    ASSERT_EQ(surface.shownPage(), VexlaSurface::Page::chop);
    grid->set(2, prism::Tear);
    processor->chopStep.store(2);
    // The timer callback brings the playing step into the painted surface.
    surface.timerCallback();
    const auto image = vexlatest::render(surface);
    // The strip sits at (32, 638) in the surface.
    const juce::Point<int> at { 32 + grid->cell(2).getX() + 4, 638 + 50 };
    EXPECT_EQ(vexlatest::pixel(image, at.x, at.y).getARGB(), cutTint(prism::Tear).getARGB());
    vexlatest::writePng(image.getClippedImage({ 0, 600, 1180, 200 }), "chop-strip-on-surface");
}

// ---------------------------------------------------------------------------------------------
// On the display: the editor at its scale, JUCE's hit-testing and a real menu.

class OnScreen
{
public:
    OnScreen(ZindoVexlaProcessor& p, float scale)
    {
        p.uiChop.store(true);
        editor = std::make_unique<ZindoVexlaEditor>(p);
        // Sets the editor's scale before showing it, so JUCE's scaling takes part in hit-testing.
        editor->setUiScale(scale, false);
        editor->setTopLeftPosition(40, 40);
        editor->addToDesktop(0);
        editor->setVisible(true);
        editor->toFront(true);
        peer = editor->getPeer();
        grid = vexlatest::findById<ChopGrid>(editor->getSurface(), "chopGrid");
        // Waits up to 5000 ms for the editor and strip to be showing, then takes keyboard focus.
        vexlatest::pumpUntil([this] { return editor->isShowing() && grid != nullptr && grid->isShowing(); }, 5000);
        editor->grabKeyboardFocus();
        vexlatest::pumpMessages(30);
    }

    ~OnScreen() { close(); }

    void close()
    {
        // Clears the modifiers set by send, so later tests see no held keys; the editor leaves the
        // desktop before it is destroyed.
        ModifierKeys::currentModifiers = ModifierKeys();
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
    }

    // A pointer event at a point in the strip's own coordinates, delivered through the window.
    void send(juce::Point<float> inGrid, int mods)
    {
        // Converts strip coordinates to editor and screen coordinates, moves the mouse there and
        // delivers the event through the window peer, 30 ms after the previous one.
        const auto inEditor = editor->getLocalPoint(grid, inGrid);
        juce::Desktop::setMousePosition(editor->localPointToGlobal(inEditor).roundToInt());
        ModifierKeys::currentModifiers = ModifierKeys(mods);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inEditor, ModifierKeys(mods),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               time += 30);
    }

    void clickAt(juce::Point<float> inGrid, int button = leftButton)
    {
        // Move with no button, press, release, then let the messages run.
        send(inGrid, 0);
        send(inGrid, button);
        send(inGrid, 0);
        vexlatest::pumpMessages(10);
    }

    std::unique_ptr<ZindoVexlaEditor> editor;
    juce::ComponentPeer* peer = nullptr;
    ChopGrid* grid = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};

bool haveDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// The showing desktop window named "menu", or null.
juce::Component* openMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c != nullptr && c->getName() == "menu" && c->isShowing())
            return c;
    return nullptr;
}

TEST_F(StripTest, DisplayAtScale07ABrushAndADragPaintExactlyTheStepsUnderThePointer)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (scripts/test starts a virtual one)";
    OnScreen screen(*processor, 0.7f);
    ASSERT_NE(screen.grid, nullptr);
    ASSERT_NE(screen.peer, nullptr);
    // The scale is confirmed through the processor's stored value.
    ASSERT_NEAR(processor->uiScale.load(), 0.7f, 0.002f);

    const auto before = cuts();
    // Brush 2 paints Tail.
    screen.clickAt({ 193.0f + 92.0f * 2.0f + 40.0f, 11.0f });
    EXPECT_EQ(screen.grid->chosenBrush(), 2);

    const auto from = centre(4), to = centre(7);
    screen.send(from, 0);
    screen.send(from, leftButton);
    // 30 moves from step 4 to 7 with the button held.
    for (int k = 1; k <= 30; ++k)
        screen.send(from + (to - from) * ((float) k / 30.0f), leftButton);
    screen.send(to, 0);
    vexlatest::pumpMessages(10);

    auto expected = before;
    for (int s = 4; s <= 7; ++s)
        expected[(size_t) s] = prism::Tail;
    EXPECT_EQ(cuts(), expected);
    expectClean();
}

TEST_F(StripTest, DisplayARightClickOpensTheShapingMenuAndKeysChooseReset)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (scripts/test starts a virtual one)";
    // Gate 77, the split bit and depth 30, which the reset must clear.
    processor->cutDetails[5].store(77 | (1 << 16) | (30 << 7));
    OnScreen screen(*processor, 1.0f);
    ASSERT_NE(screen.grid, nullptr);
    const auto before = atoms();

    screen.clickAt(centre(5), rightButton);
    ASSERT_TRUE(vexlatest::pumpUntil([] { return openMenuWindow() != nullptr; }, 5000)) << "no menu window";
    auto* menu = openMenuWindow();
    EXPECT_EQ(&menu->getLookAndFeel(), &screen.grid->getLookAndFeel()) << "the menu has the strip's look";
    EXPECT_EQ(atoms(), before) << "opening the menu edits nothing";

    // Up from nothing highlights the last item, "Reset slice shaping"; return chooses it.
    screen.peer->handleKeyPress(juce::KeyPress(juce::KeyPress::upKey));
    screen.peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    // The choice arrives asynchronously, so the test waits for the word to become 0.
    EXPECT_TRUE(vexlatest::pumpUntil([&] { return processor->cutDetails[5].load() == 0; }, 5000));
    auto expected = before;
    expected.details[5] = 0;
    EXPECT_EQ(atoms(), expected);
    EXPECT_TRUE(screen.grid->canUndo());
}

TEST_F(StripTest, DisplayClosingTheEditorWithTheMenuOpenChangesNothing)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (scripts/test starts a virtual one)";
    processor->cutDetails[8].store(12345);
    auto screen = std::make_unique<OnScreen>(*processor, 1.0f);
    ASSERT_NE(screen->grid, nullptr);
    const auto before = atoms();

    screen->clickAt(centre(8), rightButton);
    ASSERT_TRUE(vexlatest::pumpUntil([] { return openMenuWindow() != nullptr; }, 5000)) << "no menu window";
    // The editor closes while the menu is up; dismissing afterwards must leave every atomic as it
    // was.
    screen->close();
    vexlatest::pumpMessages(50);
    juce::PopupMenu::dismissAllActiveMenus();
    vexlatest::pumpMessages(50);
    EXPECT_EQ(openMenuWindow(), nullptr);
    EXPECT_EQ(atoms(), before);
}

} // namespace
