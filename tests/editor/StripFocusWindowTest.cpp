// Keyboard focus through a real window: after a pick from a popup list (the rhythm templates, the
// programs), one click on the rhythm strip gives it the keys (brushes 1/2/3, undo, copy, paste).
// The pointer and the keys are the display's own (xdotool's synthetic input goes through the X
// server like a user's), so the window system's focus handling takes part: the popup's window, the
// focus it leaves behind and the window manager, when there is one. tests/editor/tools/
// with-window-manager.sh runs these cases once more on a display of their own under twm.
// Every test here skips without a display or without xdotool.

#include "EditorHarness.h"
#include "ProcessorFixture.h"

#include "editor/ChopGrid.h"
#include "editor/Editor.h"
#include "editor/VexlaSurface.h"
#include "engine/Chop.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace
{
using Page = VexlaSurface::Page;

// Runs xdotool with the given arguments while the message loop keeps running (the window answers
// the server while the tool waits for it); true when it ran and succeeded.
bool xdotool(const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray(arguments);
    juce::ChildProcess tool;
    if (! tool.start(command, 0))
        return false;
    vexlatest::pumpUntil([&] { return ! tool.isRunning(); }, 20000);
    return ! tool.isRunning() && tool.getExitCode() == 0;
}

bool haveXdotool()
{
    return juce::File("/usr/bin/xdotool").existsAsFile() || xdotool({ "version" });
}

class FocusWindowTest : public vexlatest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "needs a display (scripts/test starts a virtual one)";
        if (! haveXdotool())
            GTEST_SKIP() << "needs xdotool";
    }

    void closeViews() override
    {
        editor.reset();
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        vexlatest::pumpUntil([] { return juce::Component::getNumCurrentlyModalComponents() == 0; }, 5000);
    }

public:
    // The editor on the desktop, on the chop page, in front, with the pointer over it and the
    // keyboard focus in its window; the strip does not hold the focus yet.
    void open()
    {
        processor->uiPage.store(0);
        processor->uiSpace.store(0);
        processor->uiChop.store(1);
        editor = std::make_unique<ZindoVexlaEditor>(*processor);
        editor->setUiScale(0.85f, false);
        editor->setTopLeftPosition(40, 40);
        editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible(true);
        editor->toFront(true);
        peer = editor->getPeer();
        ASSERT_NE(peer, nullptr);
        // A window manager maps and places the window in its own time.
        ASSERT_TRUE(vexlatest::pumpUntil([this] { return editor->isShowing(); }, 10000));
        vexlatest::pumpMessages(300);   // and its placement arrives as events
        surface().timerCallback();
        ASSERT_EQ(surface().shownPage(), Page::chop);
        grid = vexlatest::findById<ChopGrid>(surface(), "chopGrid");
        ASSERT_NE(grid, nullptr);
        ASSERT_TRUE(grid->isShowing());

        // Into the window as a user would: pointer over it, one click on a plain part of the page.
        // A window manager may still be busy with the new window; the window asks for the focus
        // until it has it, as it does when it is first shown on a desktop.
        ASSERT_TRUE(clickOn(surface(), { 200.0f, 8.0f }));
        ASSERT_TRUE(vexlatest::pumpUntil([this] {
            peer->grabFocus();
            return peer->isFocused();
        }, 10000)) << "the window has no focus";
    }

    VexlaSurface& surface() { return editor->getSurface(); }

    // The screen point (the display's pixels) of a point of a component.
    juce::Point<int> screenPoint(juce::Component& c, juce::Point<float> local)
    {
        return c.localPointToGlobal(local).roundToInt();
    }

    // A real click: the pointer moves there, the left button goes down and up.
    bool clickOn(juce::Component& c, juce::Point<float> local)
    {
        const auto p = screenPoint(c, local);
        const bool done = xdotool({ "mousemove", "--sync", juce::String(p.x), juce::String(p.y) })
                          && xdotool({ "click", "1" });
        vexlatest::pumpMessages(80);
        return done;
    }

    bool clickCentre(juce::Component& c) { return clickOn(c, c.getLocalBounds().toFloat().getCentre()); }

    // A real key (an X key name, e.g. "2" or "ctrl+z"), delivered to whichever window has the focus.
    bool press(const juce::String& keys)
    {
        const bool done = xdotool({ "key", keys });
        vexlatest::pumpMessages(80);
        return done;
    }

    static juce::Component* openMenu()
    {
        auto* m = juce::Component::getCurrentlyModalComponent(0);
        return m != nullptr && m->getName() == "menu" ? m : nullptr;
    }

    // Opens the box's list with a click and picks its `index`th item (from the top) with a click.
    void pickFromList(juce::ComboBox& box, int index)
    {
        ASSERT_TRUE(box.isShowing());
        ASSERT_TRUE(clickCentre(box));
        ASSERT_TRUE(vexlatest::pumpUntil([] { return openMenu() != nullptr; }, 10000)) << "the list did not open";
        auto* menu = openMenu();
        // The list's items are the menu window's children, in order, below its top border.
        std::vector<juce::Component*> items;
        for (auto* child : menu->getChildren())
            if (child->isVisible() && child->getHeight() > 0)
                items.push_back(child);
        ASSERT_GT((int) items.size(), index);
        // As a hand does: the pointer comes to rest on the item, then clicks (a menu takes no
        // click in its first quarter second, and picks what the pointer has been over).
        vexlatest::pumpMessages(400);
        auto& item = *items[(size_t) index];
        const auto p = screenPoint(item, item.getLocalBounds().toFloat().getCentre());
        ASSERT_TRUE(xdotool({ "mousemove", "--sync", juce::String(p.x), juce::String(p.y) }));
        vexlatest::pumpMessages(200);
        ASSERT_TRUE(xdotool({ "click", "1" }));
        ASSERT_TRUE(vexlatest::pumpUntil([] { return juce::Component::getNumCurrentlyModalComponents() == 0; }, 10000))
            << "the list did not close";
        vexlatest::pumpMessages(100);
    }

    std::unique_ptr<ZindoVexlaEditor> editor;
    juce::ComponentPeer* peer = nullptr;
    ChopGrid* grid = nullptr;
};

// The strip's brush boxes: a click there chooses a brush and edits nothing.
juce::Point<float> brushCentre(int brush)
{
    return ChopGrid::brushBox(brush).toFloat().getCentre();
}

struct ListRow
{
    const char* name;
    const char* boxId;
    int item;   // the item picked, from the top of the list
};

// The case's name for the test listing.
void PrintTo(const ListRow& row, std::ostream* out)
{
    *out << row.name;
}

class FocusAfterList : public FocusWindowTest, public ::testing::WithParamInterface<ListRow>
{
};

// One click on the strip after a pick from a list: the very next key is the strip's.
TEST_P(FocusAfterList, OneClickOnTheStripGivesItTheNextKey)
{
    open();
    if (GetParam().boxId != nullptr)
    {
        auto* box = vexlatest::findById<juce::ComboBox>(surface(), GetParam().boxId);
        ASSERT_NE(box, nullptr);
        pickFromList(*box, GetParam().item);
    }
    // A program brings its own page: back to the rhythm strip without a click.
    processor->uiPage.store(0);
    processor->uiSpace.store(0);
    processor->uiChop.store(1);
    surface().timerCallback();
    ASSERT_EQ(surface().shownPage(), Page::chop);

    // A busy machine may take longer than the usual pause to deliver an event after a program
    // load: each step waits (up to 10 s) for what it should bring.
    const auto brushBecomes = [this](int brush)
    { return vexlatest::pumpUntil([this, brush] { return grid->chosenBrush() == brush; }, 10000); };
    ASSERT_TRUE(clickOn(*grid, brushCentre(0)));
    EXPECT_TRUE(brushBecomes(0)) << "the click did not reach the strip";
    EXPECT_TRUE(vexlatest::pumpUntil([this] { return grid->hasKeyboardFocus(false); }, 10000))
        << "the strip did not take the keyboard focus on its click";
    ASSERT_TRUE(press("2"));
    EXPECT_TRUE(brushBecomes(6)) << "key 2 did not reach the strip";
    ASSERT_TRUE(press("3"));
    EXPECT_TRUE(brushBecomes(7)) << "key 3 did not reach the strip";
}

INSTANTIATE_TEST_SUITE_P(Lists, FocusAfterList,
                         ::testing::Values(ListRow { "NoList", nullptr, 0 },
                                           ListRow { "RhythmTemplates", "chopTemplates", 1 },
                                           ListRow { "Programs", "palette", 2 }),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+Z right after a template pick (one click on the strip between) takes the template back.
TEST_F(FocusWindowTest, UndoRightAfterATemplatePickTakesItBack)
{
    open();
    const auto before = processor->chopPattern.load();
    const auto offbeat = prism::packChop(prism::chopTemplate(1));
    ASSERT_NE(before, offbeat);

    auto* box = vexlatest::findById<juce::ComboBox>(surface(), "chopTemplates");
    ASSERT_NE(box, nullptr);
    pickFromList(*box, 1);
    ASSERT_EQ(processor->chopPattern.load(), offbeat) << "the pick did not load the template";
    ASSERT_TRUE(grid->canUndo());

    ASSERT_TRUE(clickOn(*grid, brushCentre(2)));
    EXPECT_TRUE(vexlatest::pumpUntil([this] { return grid->chosenBrush() == 2 && grid->hasKeyboardFocus(false); }, 10000))
        << "the click did not reach the strip";
    ASSERT_TRUE(press("ctrl+z"));
    vexlatest::pumpUntil([this, before] { return processor->chopPattern.load() == before; }, 10000);
    EXPECT_EQ(processor->chopPattern.load(), before) << "Ctrl+Z did not reach the strip";
}

} // namespace
