#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/VexlaSurface.h"

#include <functional>

class ZindoVexlaProcessor;

// The plug-in editor: shows the main surface, which is always laid out in its fixed 1180 x 892
// design space, through a centred scale transform, so the whole interface grows and shrinks in
// proportion. It keeps the interface scale between 0.7 and 1.3, fits it to the screen and
// records the scale actually shown in the processor's uiScale (saved with the state).
class ZindoVexlaEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = 1180;
    static constexpr int designHeight = 892;
    static constexpr float minimumScale = 0.7f;
    static constexpr float maximumScale = 1.3f;
    static constexpr float defaultScale = 0.85f;
    static constexpr int minimumWidth = 826, minimumHeight = 624;
    static constexpr int maximumWidth = 1534, maximumHeight = 1160;
    static constexpr double aspectRatio = (double) designWidth / (double) designHeight;
    // Room left on the screen around a fitted editor (window frame, menu bar, dock).
    static constexpr int screenMarginWidth = 64, screenMarginHeight = 120;

    explicit ZindoVexlaEditor(ZindoVexlaProcessor& processor);
    ~ZindoVexlaEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // Sizes the editor for an interface scale: clamped to 0.7..1.3 and, when asked, reduced to
    // what fits the primary display's user area.
    void setUiScale(float scale, bool fitToScreen);

    // 0.7..1.3; a value that is not finite gives the default 0.85.
    static float clampScale(float scale) noexcept;

    VexlaSurface& getSurface() noexcept { return surface; }

    // Called with the editor's width and height in pixels after every relayout (empty unless
    // somebody assigns it; the standalone player does).
    std::function<void(int, int)> onSizeChanged;

private:
    ZindoVexlaProcessor& vexlaProcessor;
    VexlaSurface surface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZindoVexlaEditor)
};
