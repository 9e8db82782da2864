/*
 * Edits the slicer's sixteen-step rhythm through the processor's atomics. Each edit loads the
 * packed pattern, unpacks it into sixteen cuts, changes some of them and packs it back with one
 * exchange, while each step's shaping lives in its own detail word in cutDetails. mouseDown routes
 * a press by region: the brush row, the lock row, then the step cells, where modifiers choose
 * selection, audition, the shaping menu, a gate drag or painting. mouseDrag continues the gate
 * drag or paint run the press started, and mouseUp ends them. Every undoable path calls remember()
 * before it writes, so undo restores only the state from just before the latest edit.
 */
#include "editor/ChopGrid.h"

#include "editor/VexlaLook.h"
#include "processor/Processor.h"

#include <algorithm>
#include <cmath>
#include <utility>

juce::Colour cutTint(prism::Cut cut) noexcept
{
    static constexpr juce::uint32 tints[8] { 0xffecf0ff, 0xffaec1ff, 0xff86ccff, 0xffa0aaca,
                                             0xffffe77d, 0xfffdb387, 0xff89e7e8, 0xffe4a1f2 };
    const int k = (int) cut;
    return juce::Colour(tints[k >= 0 && k < 8 ? k : 0]);
}

namespace
{
const juce::Colour text(0xffedf1ff);
const juce::Colour muted(0xff98a5c7);
const juce::Colour edge(0xff3a4c81);
const juce::Colour ground(0xff14234d);
const juce::Colour lockedBeat(0xffffe77d);

// Brush i paints cut kind i (see the casts in mouseDown and paintRun), so the brush count is also
// the number of slice items in the menu.
constexpr int stepCount = 16;
constexpr int brushCount = 8;
// The low seven bits of a detail word hold the gate percent; the other shaping fields sit above
// them (see applyShaping).
constexpr int gateBits = 0x7f;

// Shaping menu item ids.
constexpr int sliceTypeFirst = 1;       // 1..8: cut kind id - 1
// Each id minus 100 is the depth percent shown and stored, so 115 gives 15 % and 200 gives 100 %;
// every id lies clear of the other item ranges.
constexpr int depthIds[] { 115, 135, 165, 200 };
constexpr int toneFirst = 210;          // 210..212: tone motion id - 210
constexpr int splitId = 220;
constexpr int ghostTimingFirst = 230;   // 230..232: ghost timing id - 230
constexpr int reverseGhostId = 240;
constexpr int resetId = 250;

bool validStep(int step) noexcept { return step >= 0 && step < stepCount; }

void label(juce::Graphics& g, const juce::String& s, juce::Rectangle<int> area, juce::Colour colour, float size,
           juce::Justification justification)
{
    g.setColour(colour);
    g.setFont(font(size, true));
    g.drawFittedText(s, area, justification, 1, 0.0f);
}

// The glyph of a cut kind in a step box, as a stroke path.
juce::Path glyph(prism::Cut cut, juce::Rectangle<float> box)
{
    // x maps a fraction 0..1 across the box, less eight units on each side; the y values are
    // absolute, fitted to the fixed 41..107 band that cell() gives every step.
    const float x0 = box.getX() + 8.0f, w0 = box.getWidth() - 16.0f;
    const auto x = [&](float f) { return x0 + f * w0; };
    juce::Path p;
    switch (cut)
    {
        case prism::Color:
            p.startNewSubPath(x(0.0f), 66.5f);
            p.cubicTo(x(0.3f), 50.5f, x(0.65f), 82.5f, x(1.0f), 66.5f);
            break;
        case prism::Tail:
            p.startNewSubPath(x(0.0f), 58.5f);
            p.quadraticTo(x(0.25f), 72.5f, x(1.0f), 72.5f);
            break;
        case prism::Rest:
            p.startNewSubPath(x(0.32f), 66.5f);
            p.lineTo(x(0.68f), 66.5f);
            break;
        case prism::Ghost:
            p.startNewSubPath(x(0.0f), 71.5f);
            p.lineTo(x(0.3f), 71.5f);
            p.lineTo(x(0.4f), 57.5f);
            p.lineTo(x(0.54f), 71.5f);
            p.lineTo(x(1.0f), 71.5f);
            break;
        case prism::Punch:
            p.startNewSubPath(x(0.0f), 72.5f);
            p.lineTo(x(0.17f), 57.5f);
            p.quadraticTo(x(0.36f), 70.5f, x(1.0f), 71.5f);
            break;
        case prism::Glass:
            p.startNewSubPath(x(0.0f), 72.5f);
            p.quadraticTo(x(0.5f), 49.5f, x(1.0f), 72.5f);
            break;
        case prism::Tear:
            p.startNewSubPath(x(0.0f), 71.5f);
            p.lineTo(x(0.23f), 59.5f);
            p.lineTo(x(0.4f), 70.5f);
            p.lineTo(x(0.54f), 61.5f);
            p.lineTo(x(1.0f), 71.5f);
            break;
        case prism::Raw:
        // Any kind not listed draws as the flat line of Raw.
        default:
            p.startNewSubPath(x(0.0f), 66.5f);
            p.lineTo(x(1.0f), 66.5f);
            break;
    }
    return p;
}

// A popup-menu click: the right button, or any button with the control key held (the same rule
// on every platform, as the surface's menu buttons use).
bool isMenuClick(const juce::ModifierKeys& mods) noexcept
{
    return mods.isPopupMenu() || mods.isRightButtonDown() || mods.isCtrlDown();
}
} // namespace

ChopGrid::ChopGrid(ZindoVexlaProcessor& p) : processor(p)
{
    setComponentID("chopGrid");
    setTitle("Cutvexla rhythm editor");
    // Keyboard focus lets keyPressed receive the brush keys and the copy, paste and undo
    // shortcuts.
    setWantsKeyboardFocus(true);
    setTooltip("Choose a brush, then drag across steps. Right-click a step for gate, tone, and ghost options.");
}

ChopGrid::~ChopGrid()
{
    // A press that auditions a step normally ends at its mouse up; when the strip goes away during
    // the press no mouse up comes, and the slicer would keep auditioning that step.
    if (auditioning)
        processor.auditionStep.exchange(-1);
    // A shaping menu still open would outlive the look it was drawn with; its result would be
    // ignored anyway.
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
}

// ---- geometry ---------------------------------------------------------------------------------

juce::Rectangle<int> ChopGrid::brushBox(int brushIndex) noexcept
{
    // Brush boxes sit in a fixed row that ignores the strip's width: brush 0 starts at x 193 and
    // each next one 92 units on, so brush 7 spans 837..923.
    return { 193 + 92 * brushIndex, 0, 87, 23 };
}

juce::Rectangle<int> ChopGrid::cell(int step) const noexcept
{
    // Each beat gets a quarter of the width; its four cells share beat - 13 units, which leaves a
    // 13-unit gap before the next beat. For width 1000: beat is 250, and step 5 starts at 250 +
    // 237 / 4 = 309 and is 237 / 4 - 4 = 55 wide.
    const int beat = getWidth() / 4;
    const int x = (step / 4) * beat + ((step % 4) * (beat - 13)) / 4;
    return { x, 41, (beat - 13) / 4 - 4, 66 };
}

int ChopGrid::at(juce::Point<int> point) const noexcept
{
    // Points outside the cells' vertical band (y 41..106) are rejected before the sixteen cells
    // are tested one by one; points in the gaps between cells return -1.
    if (point.y < 41 || point.y >= 107)
        return -1;
    for (int s = 0; s < stepCount; ++s)
        if (cell(s).contains(point))
            return s;
    return -1;
}

int ChopGrid::lockBeat(juce::Point<int> point) const noexcept
{
    const int beat = getWidth() / 4;
    // A strip narrower than four units has no beats to lock (and nothing to divide by).
    if (beat < 1 || point.y < 24 || point.y > 39)
        return -1;
    // The clamp folds the remainder of a width not divisible by four into beat 3: width 1003 gives
    // a beat of 250, and x 1001 yields 4, clamped to 3.
    return juce::jlimit(0, 3, point.x / beat);
}

int ChopGrid::brushAt(juce::Point<int> point) noexcept
{
    for (int i = 0; i < brushCount; ++i)
        if (brushBox(i).contains(point))
            return i;
    return -1;
}

// ---- edits ------------------------------------------------------------------------------------

void ChopGrid::remember()
{
    // Overwrites any earlier snapshot, so undo holds only the state before the most recent edit; a
    // whole paint stroke or gate drag shares the one snapshot taken at its press.
    undoGeneration = processor.stateGeneration.load();
    undoPattern = processor.chopPattern.load();
    for (int s = 0; s < stepCount; ++s)
        undoDetails[s] = processor.cutDetails[(size_t) s].load();
    undoAvailable = true;
}

void ChopGrid::loadTemplate(int index)
{
    remember();
    // Only the four steps of each unlocked beat take the template, and the pattern is written back
    // once. With locks 0b0101, beats 0 and 2 keep everything, while steps 4..7 and 12..15 are
    // replaced and their detail words cleared.
    auto cuts = prism::unpackChop(processor.chopPattern.load());
    const auto source = prism::chopTemplate(index);
    const int locks = processor.cutLocks.load();
    for (int beat = 0; beat < 4; ++beat)
    {
        if ((locks >> beat) & 1)
            continue;
        for (int s = beat * 4; s < beat * 4 + 4; ++s)
        {
            cuts[(size_t) s] = source[(size_t) s];
            processor.cutDetails[(size_t) s].exchange(0);
        }
    }
    processor.chopPattern.exchange(prism::packChop(cuts));
    repaint();
}

void ChopGrid::set(int step, prism::Cut cut)
{
    if (! validStep(step) || (int) cut < 0 || (int) cut >= brushCount)
        return;
    // Takes no undo snapshot; the callers that make this edit undoable call remember() first.
    auto cuts = prism::unpackChop(processor.chopPattern.load());
    cuts[(size_t) step] = cut;
    processor.chopPattern.exchange(prism::packChop(cuts));
    repaint();
}

void ChopGrid::paintRun(int from, int to)
{
    if (! validStep(from) || ! validStep(to) || brush < 0 || brush >= brushCount)
        return;
    auto cuts = prism::unpackChop(processor.chopPattern.load());
    // Fills the inclusive range in either direction with the current brush; the caller repaints.
    for (int s = std::min(from, to); s <= std::max(from, to); ++s)
        cuts[(size_t) s] = (prism::Cut) brush;
    processor.chopPattern.exchange(prism::packChop(cuts));
}

void ChopGrid::dragGate(float x)
{
    if (! validStep(gateStep))
        return;
    const auto box = cell(gateStep);
    if (box.getWidth() <= 0)
        return;
    // Ties round to even (the default rounding mode); the far left stores 12, never 0 (full).
    const double v = std::nearbyint(((double) x - box.getX()) * 100.0 / box.getWidth());
    const int gate = (int) juce::jlimit(12.0, 100.0, v);
    // The base word is the snapshot remember() took at the press, not the live word, so only the
    // gate bits change and the other fields stay as they were then. Example: with cell x 309,
    // width 55 and the pointer at 336.5, the gate is 27.5 * 100 / 55 = 50.
    processor.cutDetails[(size_t) gateStep].exchange((undoDetails[gateStep] & ~gateBits) | gate);
    repaint();
}

bool ChopGrid::undo()
{
    // A false result, with nothing restored, tells keyPressed the key went unused; a successful
    // restore also consumes the snapshot, so undo is one level deep.
    if (! undoAvailable)
        return false;
    if (processor.stateGeneration.load() != undoGeneration)
    {
        // The sound changed underneath the snapshot: restoring it would write the previous
        // sound's rhythm into the new one.
        undoAvailable = false;
        return false;
    }
    processor.chopPattern.exchange(undoPattern);
    for (int s = 0; s < stepCount; ++s)
        processor.cutDetails[(size_t) s].exchange(undoDetails[s]);
    undoAvailable = false;
    repaint();
    return true;
}

void ChopGrid::copySelection()
{
    clipboard.clear();
    const auto cuts = prism::unpackChop(processor.chopPattern.load());
    // The selection is the inclusive range between anchor and selectionEnd, in either order.
    // Anchor 6 and end 3 copy steps 3..6: four entries, each pairing the cut with its detail word.
    const int from = juce::jlimit(0, stepCount - 1, std::min(anchor, selectionEnd));
    const int to = juce::jlimit(0, stepCount - 1, std::max(anchor, selectionEnd));
    for (int s = from; s <= to; ++s)
        clipboard.emplace_back(cuts[(size_t) s], (unsigned int) processor.cutDetails[(size_t) s].load());
}

bool ChopGrid::paste()
{
    // Pasting starts at the anchor and keeps the clipboard's order; entries past step 15 are
    // dropped, so four entries pasted at step 14 fill only steps 14 and 15.
    if (clipboard.empty() || ! validStep(anchor))
        return false;
    remember();
    auto cuts = prism::unpackChop(processor.chopPattern.load());
    int s = anchor;
    for (const auto& [cut, detail] : clipboard)
    {
        if (s >= stepCount)
            break;
        // The mask keeps a stored kind within the eight cut kinds.
        cuts[(size_t) s] = (prism::Cut) ((int) cut & 7);
        processor.cutDetails[(size_t) s].exchange((int) detail);
        ++s;
    }
    processor.chopPattern.exchange(prism::packChop(cuts));
    repaint();
    return true;
}

void ChopGrid::endAudition()
{
    // Runs on every mouse up, so auditionStep is reset to -1 even when no audition was started.
    auditioning = false;
    processor.auditionStep.exchange(-1);
}

// ---- shaping menu -----------------------------------------------------------------------------

juce::PopupMenu ChopGrid::shapingMenu(int step) const
{
    juce::PopupMenu menu;
    // A step outside 0..15 gets an empty menu.
    if (! validStep(step))
        return menu;
    const auto cut = prism::unpackChop(processor.chopPattern.load())[(size_t) step];
    const int d = processor.cutDetails[(size_t) step].load();

    juce::PopupMenu slice;
    for (int k = 0; k < brushCount; ++k)
        slice.addItem(sliceTypeFirst + k, prism::cutNames[k], true, (int) cut == k);
    menu.addSubMenu("Slice type", slice);

    juce::PopupMenu depth;
    for (const int id : depthIds)
        depth.addItem(id, juce::String(id - 100) + "%");
    menu.addSubMenu("Slot depth", depth);

    juce::PopupMenu tone;
    tone.addItem(toneFirst, "Rise");
    tone.addItem(toneFirst + 1, "Fall");
    tone.addItem(toneFirst + 2, "Steady");
    menu.addSubMenu("Tone motion", tone);

    menu.addItem(splitId, "Split into two hits", true, prism::chopDetail::split(d));

    juce::PopupMenu timing;
    timing.addItem(ghostTimingFirst, "Late");
    timing.addItem(ghostTimingFirst + 1, "Early");
    timing.addItem(ghostTimingFirst + 2, "Middle");
    menu.addSubMenu("Ghost timing", timing);

    menu.addItem(reverseGhostId, "Reverse Ghost", true, prism::chopDetail::reverseGhost(d));
    menu.addItem(resetId, "Reset slice shaping");
    return menu;
}

bool ChopGrid::applyShaping(int step, int id)
{
    if (! validStep(step))
        return false;

    const bool slice = id >= sliceTypeFirst && id < sliceTypeFirst + brushCount;
    const bool depth = std::find(std::begin(depthIds), std::end(depthIds), id) != std::end(depthIds);
    const bool tone = id >= toneFirst && id <= toneFirst + 2;
    const bool timing = id >= ghostTimingFirst && id <= ghostTimingFirst + 2;
    // Unknown ids return before remember(), so they leave the undo snapshot of the previous edit
    // in place.
    if (! (slice || depth || tone || timing || id == splitId || id == reverseGhostId || id == resetId))
        return false;

    remember();
    // A slice choice changes only the pattern, through set(), and leaves the detail word alone.
    if (slice)
    {
        set(step, (prism::Cut) (id - sliceTypeFirst));
        return true;
    }

    // The word as it stands now: whatever changed it while the menu was open is kept.
    int d = processor.cutDetails[(size_t) step].load();
    // Detail word fields as written here: bits 7..13 depth percent, bits 14..15 tone motion (0
    // rise, 1 fall, 2 steady), bit 16 split, bit 17 reverse ghost, bits 18..19 ghost timing (0
    // late, 1 early, 2 middle). Reset clears the whole word, gate included. Example: id 135 on a
    // word of 50 stores 50 | 35 << 7 = 4530.
    if (depth)
        d = (d & ~(0x7f << 7)) | ((id - 100) << 7);
    else if (tone)
        d = (d & ~(3 << 14)) | ((id - toneFirst) << 14);
    else if (id == splitId)
        d ^= 1 << 16;
    else if (timing)
        d = (d & ~(3 << 18)) | ((id - ghostTimingFirst) << 18);
    else if (id == reverseGhostId)
        d ^= 1 << 17;
    else
        d = 0;
    processor.cutDetails[(size_t) step].exchange(d);
    repaint();
    return true;
}

void ChopGrid::editDetails(int step)
{
    if (! validStep(step))
        return;
    auto menu = shapingMenu(step);
    menu.setLookAndFeel(&getLookAndFeel());
    const auto options = juce::PopupMenu::Options().withTargetScreenArea(localAreaToGlobal(cell(step)));
    // Tells the destructor that a menu is still open and must be dismissed.
    menuOpen = true;
    // The result arrives later on the message thread. The SafePointer drops it if the strip has
    // gone, the step is captured by value so the choice applies to the step pressed, and 0
    // (dismissed) changes nothing.
    menu.showMenuAsync(options, [safe = juce::Component::SafePointer<ChopGrid>(this), step](int result) {
        if (safe == nullptr)
            return;
        safe->menuOpen = false;
        if (result != 0)
            safe->applyShaping(step, result);
    });
}

// ---- mouse and keys ---------------------------------------------------------------------------

void ChopGrid::mouseMove(const juce::MouseEvent& e)
{
    const int s = at(e.getPosition());
    // Repaints only when the hovered step changes, not on every move.
    if (s != hover)
    {
        hover = s;
        repaint();
    }
    setMouseCursor(s >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ChopGrid::mouseExit(const juce::MouseEvent&)
{
    hover = -1;
    repaint();
}

void ChopGrid::focusGained(FocusChangeType cause)
{
    // Records whether this focus arrived by a mouse click; takeFocusFromClick reads and clears it
    // during the same press.
    focusFromPress = cause == focusChangedByMouseClick;
}

void ChopGrid::takeFocusFromClick()
{
    if (! isShowing())
        return;
    grabKeyboardFocus();   // (a press has usually given it already)
    // The flag is cleared here whatever happens next, so the workaround below runs at most once
    // per focusing press.
    if (! std::exchange(focusFromPress, false) || ! hasKeyboardFocus(false))
        return;
    // The keys came to the strip with this press. After a popup (a list picked from, a menu) the
    // window's focus-in event from the window system may arrive only after the press; the window
    // then hands the keys to the component it remembers from when it lost the focus (the list's
    // box), and the press seems to have missed. Make the window remember this strip instead, so
    // that the event hands the keys back to it.
    if (auto* peer = getPeer())
    {
        peer->handleFocusLoss();
        grabKeyboardFocus();
        focusFromPress = false;
    }
}

void ChopGrid::mouseDown(const juce::MouseEvent& e)
{
    takeFocusFromClick();

    const auto point = e.getPosition();
    // Regions are tried in order: the brush row, the lock row, then the step cells; a press on
    // none of them does nothing.
    if (const int b = brushAt(point); b >= 0)
    {
        brush = b;
        repaint();
        return;
    }
    if (const int beat = lockBeat(point); beat >= 0)
    {
        // Toggles only this beat's bit in the shared lock mask, which loadTemplate consults.
        processor.cutLocks.fetch_xor(1 << beat);
        repaint();
        return;
    }
    const int s = at(point);
    if (s < 0)
        return;

    anchor = s;
    const bool shift = e.mods.isShiftDown(), alt = e.mods.isAltDown();
    // Shift alone moves only the anchor, so the selection stretches from the earlier selectionEnd
    // to this step and nothing is edited; with Alt as well, the audition below keeps that
    // selection.
    if (shift && ! alt)
    {
        repaint();
        return;
    }
    if (! shift)
        selectionEnd = s;
    if (alt)
    {
        auditioning = true;
        processor.auditionStep.exchange(s);
        repaint();
        return;
    }
    // Checked after Alt, so Ctrl+Alt auditions rather than opening the menu. The menu path takes
    // no snapshot here; applyShaping takes one when a choice arrives.
    if (isMenuClick(e.mods))
    {
        repaint();
        editDetails(s);
        return;
    }

    remember();
    // The rightmost seven units of a cell start a gate drag: for a cell spanning 309..363, that is
    // x 357 and beyond.
    if (e.x >= cell(s).getRight() - 7)
    {
        gateStep = s;
        dragGate(e.position.x);
        return;
    }

    // With no brush chosen (the initial -1), a press cycles the step to the next kind, with 7
    // wrapping to 0, and painting stays off, so dragging paints nothing.
    if (brush >= 0 && brush < brushCount)
    {
        set(s, (prism::Cut) brush);
    }
    else
    {
        const auto cut = prism::unpackChop(processor.chopPattern.load())[(size_t) s];
        set(s, (prism::Cut) (((int) cut + 1) % brushCount));
    }
    painting = brush >= 0;
    painted = s;
}

void ChopGrid::mouseDrag(const juce::MouseEvent& e)
{
    // A gate drag, once started, holds until mouse up, even when the pointer leaves the cell.
    if (gateStep >= 0)
    {
        dragGate(e.position.x);
        return;
    }
    if (! painting)
        return;
    const int s = at(e.getPosition());
    if (s < 0 || s == painted || ! validStep(painted))
        return;
    // Fills from the last painted step to the one under the pointer, so a fast drag that skips
    // cells leaves no gaps; the anchor follows the stroke.
    paintRun(painted, s);
    anchor = painted = s;
    repaint();
}

void ChopGrid::mouseUp(const juce::MouseEvent&)
{
    // Clears every kind of press state, whichever one the press started.
    painting = false;
    painted = -1;
    gateStep = -1;
    endAudition();
}

bool ChopGrid::keyPressed(const juce::KeyPress& key)
{
    // The key code, not the text character: with control or the command key held some platforms
    // deliver a control character or no text at all.
    const int code = key.getKeyCode();
    // Folding to lower case lets the Shift and Caps Lock variants match; codes outside the Unicode
    // range fold to 0 and match nothing.
    const auto folded = (code > 0 && code < 0x110000) ? juce::CharacterFunctions::toLowerCase((juce::juce_wchar) code)
                                                      : (juce::juce_wchar) 0;
    // In JUCE this is the command key on macOS and Ctrl elsewhere.
    const bool command = key.getModifiers().isCommandDown();

    if (! command && folded >= '1' && folded <= '3')
    {
        // Keys 1..3 pick brushes 5..7: '1' gives 5 and '3' gives 7.
        brush = 5 + (int) (folded - '1');
        repaint();
        return true;
    }
    if (! command)
        return false;
    if (folded == 'z')
        return undo();
    if (folded == 'c')
    {
        copySelection();
        return true;
    }
    if (folded == 'v')
        return paste();
    return false;
}

// ---- painting ---------------------------------------------------------------------------------

void ChopGrid::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int beat = width / 4;

    label(g, "RHYTHM STRIP", { 0, 0, 217, 21 }, text, 14.0f, juce::Justification::centredLeft);

    for (int i = 0; i < brushCount; ++i)
    {
        const auto tint = cutTint((prism::Cut) i);
        const bool chosen = i == brush;
        // The chosen brush is filled solid and labelled in the ground colour; the others show a
        // faint fill with tinted text.
        g.setColour(tint.withAlpha(chosen ? 1.0f : 0.16f));
        g.fillRoundedRectangle(brushBox(i).toFloat(), 3.0f);
        label(g, prism::cutNames[i], brushBox(i), chosen ? ground : tint, 9.0f, juce::Justification::centred);
    }

    label(g, "16 / 4 BEATS", { 1000, 0, width - 1000, 21 }, muted, 10.0f, juce::Justification::centredRight);

    const auto cuts = prism::unpackChop(processor.chopPattern.load());
    // A playing step outside 0..15 highlights no cell.
    const int playing = processor.chopStep.load();
    const int locks = processor.cutLocks.load();
    // The selection uses anchor and selectionEnd unclamped, the same inclusive range copySelection
    // takes.
    const int selectFrom = std::min(anchor, selectionEnd), selectTo = std::max(anchor, selectionEnd);

    for (int s = 0; s < stepCount; ++s)
    {
        const auto cut = cuts[(size_t) s];
        const auto tint = cutTint(cut);
        const auto c = cell(s);
        // The half-unit inset and a width one unit smaller keep the one-unit outline inside the
        // cell.
        const juce::Rectangle<float> box((float) c.getX() + 0.5f, 41.5f, (float) std::max(c.getWidth() - 1, 0), 65.0f);
        const bool isPlaying = s == playing;
        const bool rest = cut == prism::Rest;

        // Each beat's label is drawn with its first step, at the left edge of the beat, and names
        // the beat's lock state.
        if (s % 4 == 0)
        {
            const int b = s / 4;
            const bool locked = ((locks >> b) & 1) != 0;
            label(g, "BEAT  " + juce::String(b + 1) + (locked ? "  /  LOCKED" : "  /  LOCK"), { b * beat, 24, 150, 15 },
                  locked ? lockedBeat : muted, 10.0f, juce::Justification::centredLeft);
        }

        // A playing step is filled with its full tint. Otherwise hover outranks rest in the blend
        // from the ground colour: 0.25 when hovered, 0.03 for a rest, 0.13 for any other step.
        if (isPlaying)
            g.setColour(tint);
        else
            g.setColour(ground.interpolatedWith(tint, s == hover ? 0.25f : rest ? 0.03f : 0.13f));
        g.fillRoundedRectangle(box, 4.0f);

        const bool selected = s >= selectFrom && s <= selectTo;
        g.setColour(isPlaying || selected ? tint : edge);
        g.drawRoundedRectangle(box, 4.0f, 1.0f);

        auto glyphColour = isPlaying ? ground : tint;
        if (rest && ! isPlaying)
            glyphColour = glyphColour.withAlpha(0.45f);
        g.setColour(glyphColour);
        g.strokePath(glyph(cut, box), juce::PathStrokeType(1.5f));

        label(g, prism::cutNames[(int) cut], { c.getX(), 84, c.getWidth(), 17 }, glyphColour, 10.0f,
              juce::Justification::centred);

        // Saved states may carry gates above 100, which play as 100 %: the line stays in its cell.
        const int d = processor.cutDetails[(size_t) s].load();
        const int gate = prism::chopDetail::gatePercent(d);
        // Gate 0 means full length. Example: gate 50 in a box 54 wide draws a line of (54 - 8) *
        // 0.5 = 23 units.
        const float share = gate == 0 ? 1.0f : (float) std::min(gate, 100) / 100.0f;
        g.setColour(glyphColour.withAlpha(0.63f));
        const float lineStart = box.getX() + 4.0f;
        g.drawLine(lineStart, 103.5f, lineStart + std::max(box.getWidth() - 8.0f, 0.0f) * share, 103.5f, 1.0f);

        // A split step gets a vertical mark at the middle of its cell, in the gate line's colour.
        if (prism::chopDetail::split(d))
        {
            const float middle = (float) c.getX() + (float) c.getWidth() / 2.0f;
            g.drawLine(middle, 45.5f, middle, 100.5f, 1.0f);
        }
    }

    label(g,
          "DRAG TO PAINT   /   RIGHT EDGE: GATE   /   RIGHT-CLICK: SHAPE   /   ALT-HOLD: AUDITION   /   SHIFT: SELECT   "
          "/   CTRL+C/V/Z",
          { 0, 118, width, 22 }, muted, 10.0f, juce::Justification::centredLeft);
}
