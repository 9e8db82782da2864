#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ZindoVexlaProcessor;

// The panel in which the user draws or imports the Custom colour wavetable. It lies hidden over
// the surface's whole area until `open` is called; `palette` gives it the surface's current
// colours.
class ColorWaveEditor : public juce::Component
{
public:
    explicit ColorWaveEditor(ZindoVexlaProcessor& processor);
    ~ColorWaveEditor() override;

    // Shows the panel on the frame that "colorWavePosition" selects (called by the EDIT button).
    void open();

    // The four drawing colours: panel fill, text, lines and accent.
    void palette(juce::Colour fill, juce::Colour text, juce::Colour line, juce::Colour accent);

    juce::Colour fillColour, textColour, lineColour, accentColour;

private:
    ZindoVexlaProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColorWaveEditor)
};
