// The main surface's remaining command handlers and its two drag areas: the grain field of the
// GRAINS page and the sample strip of the COLOR and SPACE pages.

#include "editor/VexlaSurface.h"

#include "engine/Gestures.h"
#include "processor/Processor.h"

namespace
{
// Design-space areas, inclusive of their last unit: the grain field spans x 32..1151,
// y 220..465; the sample strip x 32..413, y 407..443.
const juce::Rectangle<int> grainField { 32, 220, 1120, 246 };
const juce::Rectangle<int> sampleStrip { 32, 407, 382, 37 };
} // namespace

void VexlaSurface::installCommandHandlers()
{
    importSample.onClick = [this] { chooseSample(); };
    scopeButton.onClick = [this] { showMutationMenu(); };
    macroMap.onClick = [this] { showMacroMap(); };
    gestureRecord.onRightClick = [this] { showGestureMenu(); };
    mutateButton.onClick = [this] { processor.mutate(); };
    // The poll enables UNDO exactly while the processor has something to undo.
    undoButton.onClick = [this] { processor.undoMutate(); };
}

// Hit tests use the event's rounded position, values its exact position, so a press at
// x 1151.6 (rounded 1152) lies outside the field while one at 33.6 gives (33.6 - 32) / 1120.
void VexlaSurface::mouseDown(const juce::MouseEvent& e)
{
    // Grabbing the field stops a replaying grain-position gesture, so the hand takes over.
    if (shownPage() == Page::grains && grainField.contains(e.getPosition()))
        sendGestureCommand(1, prism::TakeOver);
    mouseDrag(e);
}

void VexlaSurface::mouseDrag(const juce::MouseEvent& e)
{
    const auto at = e.getPosition();
    const float x = e.position.x;
    switch (shownPage())
    {
        case Page::grains:
            if (grainField.contains(at))
                processor.setParameterValue("grainPosition", juce::jlimit(0.0f, 1.0f, (x - 32.0f) / 1120.0f));
            break;
        case Page::color:
        case Page::space:
            // A drag that leaves the strip keeps the last value inside it.
            if (sampleStrip.contains(at))
                processor.setParameterValue(shownPage() == Page::space ? "spaceStart" : "layerPosition",
                                            juce::jlimit(0.0f, 1.0f, (x - 32.0f) / 382.0f));
            break;
        case Page::chop:
            break;
    }
}
