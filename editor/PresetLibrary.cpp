#include "editor/PresetLibrary.h"

namespace
{
juce::File defaultPresetFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Zindo Audio")
        .getChildFile("Zindo Vexla")
        .getChildFile("Presets");
}
} // namespace

PresetLibrary::PresetLibrary(ZindoVexlaProcessor& p) : PresetLibrary(p, defaultPresetFolder()) {}

PresetLibrary::PresetLibrary(ZindoVexlaProcessor& p, juce::File presetFolder)
    : processor(p), folder(std::move(presetFolder))
{
    juce::ignoreUnused(processor);
}

PresetLibrary::~PresetLibrary() = default;

void PresetLibrary::open()
{
    // The browser itself (listing, search, load and save) is not in this build yet: the panel
    // stays closed so that it never covers the surface with an empty page.
}
