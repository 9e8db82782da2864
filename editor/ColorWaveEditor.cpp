#include "editor/ColorWaveEditor.h"

ColorWaveEditor::ColorWaveEditor(ZindoVexlaProcessor& p) : processor(p)
{
    setComponentID("colorWaveEditor");
    setTitle("Color Wavetable Editor");
    juce::ignoreUnused(processor);
}

ColorWaveEditor::~ColorWaveEditor() = default;

void ColorWaveEditor::open()
{
    // Drawing and importing are not in this build yet: the panel stays closed so that it never
    // covers the surface with an empty page.
}

void ColorWaveEditor::palette(juce::Colour fill, juce::Colour text, juce::Colour line, juce::Colour accent)
{
    fillColour = fill;
    textColour = text;
    lineColour = line;
    accentColour = accent;
    repaint();
}
