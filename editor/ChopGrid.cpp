#include "editor/ChopGrid.h"

ChopGrid::ChopGrid(ZindoVexlaProcessor& p) : processor(p)
{
    setComponentID("chopGrid");
    setTitle("Cutvexla rhythm editor");
    setWantsKeyboardFocus(true);
    setTooltip("Choose a brush, then drag across steps. Right-click a step for gate, tone, and ghost options.");
    juce::ignoreUnused(processor);
}

ChopGrid::~ChopGrid() = default;

void ChopGrid::loadTemplate(int index)
{
    // Step editing is not in this build yet; the pattern stays as it is.
    juce::ignoreUnused(index);
}
