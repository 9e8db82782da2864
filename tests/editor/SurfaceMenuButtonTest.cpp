// The gesture REC button's second action: a popup-menu click (right button, or a click with the
// control key held) opens its menu and never also clicks the button, even when the hand moves a
// little between press and release; an ordinary click still clicks.

#include "EditorHarness.h"

#include "editor/VexlaMenuButton.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

namespace
{
using juce::ModifierKeys;

// A bare virtual display lacks the atoms JUCE's windows need; intern them before any window.
[[maybe_unused]] const bool windowManagerAtoms = (internWindowManagerAtoms(), true);

struct Counts
{
    int clicks = 0;
    int menus = 0;
};

void wire(VexlaMenuButton& button, Counts& counts, bool withMenu)
{
    button.onClick = [&counts] { ++counts.clicks; };
    if (withMenu)
        button.onRightClick = [&counts] { ++counts.menus; };
}

struct GestureRow
{
    const char* name;
    int button;        // ModifierKeys flag of the pressed mouse button
    int keys;          // keyboard modifiers held throughout
    float dragX, dragY; // how far the pointer moves while pressed (inside the button)
    bool withMenu;     // onRightClick assigned
    int clicks;
    int menus;
};

const GestureRow gestureRows[] {
    { "LeftClick", ModifierKeys::leftButtonModifier, 0, 0.0f, 0.0f, true, 1, 0 },
    { "LeftClickWithSmallDrag", ModifierKeys::leftButtonModifier, 0, 4.0f, 2.0f, true, 1, 0 },
    { "RightClick", ModifierKeys::rightButtonModifier, 0, 0.0f, 0.0f, true, 0, 1 },
    { "RightClickWithSmallDrag", ModifierKeys::rightButtonModifier, 0, 4.0f, 2.0f, true, 0, 1 },
    { "RightClickDraggedBackAndForth", ModifierKeys::rightButtonModifier, 0, -6.0f, 3.0f, true, 0, 1 },
    { "ControlClickWithSmallDrag", ModifierKeys::leftButtonModifier, ModifierKeys::ctrlModifier, 3.0f, -2.0f, true, 0, 1 },
    { "RightClickWithoutMenuIsAClick", ModifierKeys::rightButtonModifier, 0, 4.0f, 2.0f, false, 1, 0 },
};

// Plays one gesture through a real window, as the operating system does: JUCE works out which
// component is under the pointer, and a button only presses while the pointer is over it.
void playGesture(const GestureRow& row)
{
    juce::Component window;
    VexlaMenuButton button("REC");
    Counts counts;
    wire(button, counts, row.withMenu);
    window.setBounds(80, 80, 240, 160);
    window.addAndMakeVisible(button);
    button.setBounds(60, 60, 80, 30);
    window.addToDesktop(0);
    window.setVisible(true);
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);

    const auto savedModifiers = ModifierKeys::currentModifiers;
    ModifierKeys::currentModifiers = ModifierKeys(row.keys);
    auto time = juce::Time::currentTimeMillis();
    const auto send = [&](juce::Point<float> position, int keys, int buttons) {
        // JUCE reads the pointer's screen position from the system while a button is held.
        juce::Desktop::setMousePosition(window.localPointToGlobal(position).roundToInt());
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, ModifierKeys(keys | buttons),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               time += 20);
    };

    const juce::Point<float> start { 95.0f, 72.0f }; // inside the button, in window coordinates
    const juce::Point<float> drag { row.dragX, row.dragY };
    send(start, row.keys, 0);
    send(start, row.keys, row.button);
    bool wasDown = button.isDown();
    for (int step = 1; step <= 4; ++step)
    {
        send(start + drag * ((float) step / 4.0f), row.keys, row.button);
        wasDown = wasDown || button.isDown();
    }
    send(start + drag, row.keys, 0);
    vexlatest::pumpMessages(20);
    ModifierKeys::currentModifiers = savedModifiers;

    EXPECT_EQ(counts.clicks, row.clicks);
    EXPECT_EQ(counts.menus, row.menus);
    if (row.menus > 0)
        EXPECT_FALSE(wasDown) << "a menu click must not light the button up";
    EXPECT_FALSE(button.isDown());

    // The next ordinary click after the gesture is an ordinary click.
    counts = {};
    ModifierKeys::currentModifiers = ModifierKeys();
    const juce::Point<float> again { 100.0f, 75.0f };
    time += 400;
    send(again, 0, 0);
    send(again, 0, ModifierKeys::leftButtonModifier);
    send(again, 0, 0);
    vexlatest::pumpMessages(10);
    ModifierKeys::currentModifiers = savedModifiers;
    EXPECT_EQ(counts.clicks, 1);
    EXPECT_EQ(counts.menus, 0);

    window.removeFromDesktop();
}

// One test for the whole table: the pointer is shared by every program on the display, so the
// gestures must not run in parallel processes.
TEST(SurfaceMenuButton, OnlyOrdinaryClicksClickThroughARealWindow)
{
    ASSERT_TRUE(vexlatest::guiReady());
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display (scripts/test starts a virtual one)";

    for (const auto& row : gestureRows)
    {
        SCOPED_TRACE(row.name);
        playGesture(row);
    }
}

// The same rule with events handed straight to the button (no window needed).
TEST(SurfaceMenuButton, MenuPressNeitherPressesNorClicksWhileHeld)
{
    ASSERT_TRUE(vexlatest::guiReady());
    VexlaMenuButton button("REC");
    Counts counts;
    wire(button, counts, true);
    button.setBounds(0, 0, 80, 30);

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto event = [&](juce::Point<float> position, ModifierKeys mods, bool dragged) {
        return juce::MouseEvent(source, position, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, 0.0f, 0.0f, 0.0f, &button, &button, now,
                                { 10.0f, 10.0f }, now, 1, dragged);
    };

    const ModifierKeys right(ModifierKeys::rightButtonModifier);
    button.mouseDown(event({ 10.0f, 10.0f }, right, false));
    EXPECT_EQ(counts.menus, 1);
    EXPECT_FALSE(button.isDown());
    button.mouseDrag(event({ 14.0f, 12.0f }, right, true));
    EXPECT_FALSE(button.isDown());
    button.mouseUp(event({ 14.0f, 12.0f }, ModifierKeys(), true));
    vexlatest::pumpMessages(5);
    EXPECT_EQ(counts.clicks, 0);
    EXPECT_EQ(counts.menus, 1);

    // Without a menu function the right button is an ordinary button press.
    button.onRightClick = nullptr;
    button.mouseDown(event({ 10.0f, 10.0f }, right, false));
    EXPECT_EQ(counts.menus, 1);
}

// A menu function that removes its own button (for instance by closing the editor) is safe.
TEST(SurfaceMenuButton, MenuFunctionMayDeleteTheButton)
{
    ASSERT_TRUE(vexlatest::guiReady());
    auto button = std::make_unique<VexlaMenuButton>("REC");
    bool ran = false;
    button->onRightClick = [&] {
        ran = true;
        button.reset();
    };
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    auto* target = button.get();
    target->mouseDown(juce::MouseEvent(source, { 5.0f, 5.0f }, ModifierKeys(ModifierKeys::rightButtonModifier),
                                       juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation, 0.0f, 0.0f, 0.0f, target, target,
                                       now, { 5.0f, 5.0f }, now, 1, false));
    EXPECT_TRUE(ran);
    EXPECT_EQ(button, nullptr);
}

} // namespace
