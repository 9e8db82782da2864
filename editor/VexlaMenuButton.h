#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A text button with a second action on its popup-menu click (the right button, or a click with
// the control key held). When `onRightClick` is set, that click runs it and nothing else: the
// button neither lights up nor clicks, also when the pointer wanders a little before release.
// Without `onRightClick` every click is an ordinary button click.
class VexlaMenuButton : public juce::TextButton
{
public:
    explicit VexlaMenuButton(const juce::String& caption = {});
    ~VexlaMenuButton() override;

    std::function<void()> onRightClick;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

private:
    // Set while a press that ran `onRightClick` is held: its drags and its release belong to the
    // menu, not to the button, so they must not press or click it.
    bool menuPressHeld = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VexlaMenuButton)
};
