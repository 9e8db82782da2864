#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/Chop.h"

#include <utility>
#include <vector>

class ZindoVexlaProcessor;

// The display colour of each cut kind, shared by the rhythm strip and the surface's painting.
// A kind outside 0..7 shows as RAW.
juce::Colour cutTint(prism::Cut cut) noexcept;

// The rhythm strip of the chop page: sixteen step cells (four beats of four sixteenths) that
// edit the slicer's pattern. The user paints cut kinds with eight brushes, drags each step's
// gate, shapes a step through its menu, locks beats against template loads, auditions a step,
// selects, copies and pastes runs of steps and undoes the last edit.
//
// The strip keeps no copy of the pattern: it reads and writes the processor's atomics
// (chopPattern, cutDetails, cutLocks, auditionStep) and shows chopStep, so whatever changes them
// elsewhere shows at the next repaint. Message thread only.
class ChopGrid : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ChopGrid(ZindoVexlaProcessor& processor);
    ~ChopGrid() override;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void focusGained(FocusChangeType cause) override;

    // Takes the one-level undo snapshot: the pattern, the 16 detail words and the state
    // generation they belong to.
    void remember();

    // Loads rhythm template `index` (clamped to 0..5) into the unlocked beats, whose detail words
    // are cleared; locked beats keep their cuts and details. Undoable.
    void loadTemplate(int index);

    // Sets one step's cut kind (a step outside 0..15 or a kind outside 0..7 changes nothing).
    void set(int step, prism::Cut cut);

    // Opens the step's shaping menu, aimed at its cell; the choice is applied when it arrives.
    void editDetails(int step);

    // The shaping menu of a step as it would open now (the ticks read the processor).
    juce::PopupMenu shapingMenu(int step) const;

    // Applies a shaping menu result to the step as it stands now. Ids that the menu does not
    // hold, and steps outside 0..15, change nothing; returns whether something was applied.
    bool applyShaping(int step, int itemId);

    // Geometry, in component coordinates.
    static juce::Rectangle<int> brushBox(int brushIndex) noexcept;
    juce::Rectangle<int> cell(int step) const noexcept;
    int at(juce::Point<int> point) const noexcept;        // the step whose cell holds the point, else -1
    int lockBeat(juce::Point<int> point) const noexcept;  // beat 0..3 of the lock row, else -1
    static int brushAt(juce::Point<int> point) noexcept;  // brush 0..7 whose box holds the point, else -1

    // What the strip is holding, for the surface and for tests.
    int chosenBrush() const noexcept { return brush; }
    int anchorStep() const noexcept { return anchor; }
    int selectionEndStep() const noexcept { return selectionEnd; }
    int hoveredStep() const noexcept { return hover; }
    bool canUndo() const noexcept { return undoAvailable; }
    const std::vector<std::pair<prism::Cut, unsigned int>>& copiedSteps() const noexcept { return clipboard; }

private:
    // Takes the keyboard focus for a press on the strip, so that the next key is the strip's.
    void takeFocusFromClick();
    bool undo();
    void copySelection();
    bool paste();
    void dragGate(float x);
    void paintRun(int from, int to);
    void endAudition();

    ZindoVexlaProcessor& processor;
    int hover = -1;
    int brush = -1;
    int anchor = 0;
    int selectionEnd = 0;
    int painted = -1;
    int gateStep = -1;
    bool painting = false;
    bool undoAvailable = false;
    std::uint64_t undoPattern = 0;
    int undoDetails[16] {};
    std::vector<std::pair<prism::Cut, unsigned int>> clipboard;
    // The processor's state generation when the snapshot was taken: a program change or state
    // load in between makes the snapshot belong to another sound, so undo no longer applies.
    int undoGeneration = 0;
    // This strip's press set auditionStep and no mouse up has ended it yet.
    bool auditioning = false;
    // A shaping menu of this strip is open.
    bool menuOpen = false;
    // The keyboard focus came to the strip with a press that its mouseDown has not handled yet.
    bool focusFromPress = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChopGrid)
};
