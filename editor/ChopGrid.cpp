#include "editor/ChopGrid.h"

juce::Colour cutTint(prism::Cut cut) noexcept
{
    static constexpr juce::uint32 tints[8] { 0xffecf0ff, 0xffaec1ff, 0xff86ccff, 0xffa0aaca,
                                             0xffffe77d, 0xfffdb387, 0xff89e7e8, 0xffe4a1f2 };
    const int k = (int) cut;
    return juce::Colour(tints[k >= 0 && k < 8 ? k : 0]);
}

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
