#include "editor/VexlaMenuButton.h"

VexlaMenuButton::VexlaMenuButton(const juce::String& caption) : juce::TextButton(caption) {}

VexlaMenuButton::~VexlaMenuButton() = default;

void VexlaMenuButton::mouseDown(const juce::MouseEvent& event)
{
    // A popup-menu click: the right button, or any button with the control key held (the same
    // rule on every platform, so that a control-click opens the menu off the Mac too).
    const bool menuClick = event.mods.isPopupMenu() || event.mods.isRightButtonDown() || event.mods.isCtrlDown();

    if (menuClick && onRightClick)
    {
        menuPressHeld = true;
        // Taking the keyboard focus on this press has already lit the button as pressed (the
        // base class does that on focus while a mouse button is down): show it merely hovered.
        setState(juce::Button::buttonOver);
        // The handler may open a menu or even remove this button: nothing here runs after it.
        auto handler = onRightClick;
        handler();
        return;
    }

    menuPressHeld = false;
    juce::TextButton::mouseDown(event);
}

void VexlaMenuButton::mouseDrag(const juce::MouseEvent& event)
{
    // The base class would press the button on any drag over it, and a press released over the
    // button clicks it: a menu press must never get there.
    if (menuPressHeld)
        return;

    juce::TextButton::mouseDrag(event);
}

void VexlaMenuButton::mouseUp(const juce::MouseEvent& event)
{
    if (menuPressHeld)
    {
        menuPressHeld = false;
        setState(isMouseOver() ? juce::Button::buttonOver : juce::Button::buttonNormal);
        return;
    }

    juce::TextButton::mouseUp(event);
}
