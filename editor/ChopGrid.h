#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/Chop.h"

class ZindoVexlaProcessor;

// The display colour of each cut kind, shared by the rhythm strip and the surface's painting.
// A kind outside 0..7 shows as RAW.
juce::Colour cutTint(prism::Cut cut) noexcept;

// The rhythm strip of the chop page: sixteen step cells that edit the slicer's pattern. The
// surface shows it on the chop page; the template box calls `loadTemplate`.
class ChopGrid : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ChopGrid(ZindoVexlaProcessor& processor);
    ~ChopGrid() override;

    // Loads rhythm template `index` (0..5) into the unlocked beats.
    void loadTemplate(int index);

private:
    ZindoVexlaProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChopGrid)
};
