#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ZindoVexlaProcessor;

// The full-window preset browser that opens over the main surface. It lies hidden over the
// surface's whole area until `open` is called.
class PresetLibrary : public juce::Component
{
public:
    // Uses the user's preset folder "Zindo Audio/Zindo Vexla/Presets" in the application data
    // directory.
    explicit PresetLibrary(ZindoVexlaProcessor& processor);
    PresetLibrary(ZindoVexlaProcessor& processor, juce::File folder);
    ~PresetLibrary() override;

    // Shows the panel over the surface (called by the LIBRARY button).
    void open();

    const juce::File& getFolder() const noexcept { return folder; }

private:
    ZindoVexlaProcessor& processor;
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetLibrary)
};
