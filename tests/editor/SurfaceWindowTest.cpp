// The surface's menus, chooser, drops and drags through a real editor window on the display:
// JUCE's own hit-testing, the scale transform, popup windows and the file dialog take part.
// Every test here skips without a display (scripts/test starts a virtual one).

#include "EditorHarness.h"
#include "support/HeldLoader.h"
#include "ProcessorFixture.h"

#include "editor/Editor.h"
#include "editor/ColorWaveEditor.h"
#include "editor/PickBox.h"
#include "editor/PresetLibrary.h"
#include "editor/VexlaSurface.h"
#include "engine/Gestures.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using Page = VexlaSurface::Page;
using juce::ModifierKeys;

using vexlatest::HeldLoader;

class WindowTest : public vexlatest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "needs a display (scripts/test starts a virtual one)";
    }

    void closeViews() override
    {
        editor.reset();
        ModifierKeys::currentModifiers = ModifierKeys();
        vexlatest::pumpUntil([] { return juce::Component::getNumCurrentlyModalComponents() == 0; }, 5000);
    }

public:
    // An editor on the desktop at `scale`, in front and with keyboard focus: JUCE closes an open
    // popup menu when no window of the application has the focus.
    void open(float scale = 0.85f)
    {
        editor = std::make_unique<ZindoVexlaEditor>(*processor);
        editor->setUiScale(scale, false);
        editor->setTopLeftPosition(30, 30);
        editor->addToDesktop(0);
        editor->setVisible(true);
        editor->toFront(true);
        peer = editor->getPeer();
        ASSERT_NE(peer, nullptr);
        peer->grabFocus();
        ASSERT_TRUE(vexlatest::pumpUntil([this] { return peer->isFocused(); }, 5000)) << "no keyboard focus";
        surface().timerCallback();
    }

    VexlaSurface& surface() { return editor->getSurface(); }

    void showPage(Page page)
    {
        processor->uiPage.store(page == Page::grains ? 1 : 0);
        processor->uiSpace.store(page == Page::space);
        processor->uiChop.store(page == Page::chop);
        surface().timerCallback();
        ASSERT_EQ(surface().shownPage(), page);
    }

    template <typename ComponentType>
    ComponentType& find(const juce::String& key)
    {
        auto* c = dynamic_cast<ComponentType*>(vexlatest::findChildBy(surface(), key));
        if (c == nullptr)
            ADD_FAILURE() << "no control " << key;
        return *c;
    }

    // A point of the surface's design space in the window's coordinates.
    juce::Point<float> windowPoint(juce::Point<float> design) { return editor->getLocalPoint(&surface(), design); }
    juce::Point<float> centreOf(juce::Component& c)
    {
        return editor->getLocalPoint(&c, c.getLocalBounds().toFloat().getCentre());
    }

    // One mouse event at a window point with the given buttons held, as the system sends it.
    void mouse(juce::Point<float> position, int buttons)
    {
        juce::Desktop::setMousePosition(editor->localPointToGlobal(position).roundToInt());
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, ModifierKeys(buttons),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               time += 30);
    }

    void clickAt(juce::Point<float> position, int button = ModifierKeys::leftButtonModifier)
    {
        mouse(position, 0);
        mouse(position, button);
        mouse(position, 0);
        ModifierKeys::currentModifiers = ModifierKeys();
    }

    void key(int code) { peer->handleKeyPress(juce::KeyPress(code)); }

    static juce::Component* modal() { return juce::Component::getCurrentlyModalComponent(0); }

    // Waits for a popup menu window to be the top modal component.
    juce::Component* waitForMenu()
    {
        vexlatest::pumpUntil([] { return modal() != nullptr && modal()->getName() == "menu"; }, 5000);
        auto* m = modal();
        return m != nullptr && m->getName() == "menu" ? m : nullptr;
    }

    static bool noModal() { return juce::Component::getNumCurrentlyModalComponents() == 0; }

    void snapshotMenu(juce::Component& menu, const juce::String& name)
    {
        vexlatest::writePng(menu.createComponentSnapshot(menu.getLocalBounds()), name);
    }

    std::unique_ptr<ZindoVexlaEditor> editor;
    juce::ComponentPeer* peer = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};

// ---------------------------------------------------------------------------------------------
// Menus

TEST_F(WindowTest, ScopeMenuDrawsInTheWorldsLookAndTakesKeys)
{
    open();
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE(dark ? "dark" : "bright");
        setRaw("morph", dark ? 1.0f : 0.0f);
        surface().timerCallback();
        ASSERT_EQ(surface().getLook().isDark(), dark);

        processor->mutationScope.store(0);
        clickAt(centreOf(find<juce::Button>("text:+")));
        auto* menu = waitForMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->findColour(juce::PopupMenu::backgroundColourId), surface().getLook().paper);
        EXPECT_NE(menu->findColour(juce::PopupMenu::backgroundColourId),
                  juce::LookAndFeel_V4().findColour(juce::PopupMenu::backgroundColourId));
        // The section header reads on the paper of either world: drawn in the world's ink.
        EXPECT_EQ(menu->findColour(juce::PopupMenu::headerTextColourId), surface().getLook().ink);
        const auto image = menu->createComponentSnapshot(menu->getLocalBounds());
        const juce::Rectangle<int> header { 0, 0, menu->getWidth(), 24 };
        EXPECT_GT(vexlatest::strongestBlend(image, header, surface().getLook().paper, surface().getLook().ink), 0.8f)
            << "header text not drawn in ink";
        snapshotMenu(*menu, dark ? "menu-scope-dark" : "menu-scope-bright");

        // Down to "Rhythm" (past the header: All, Texture, Rhythm), then Return.
        for (int i = 0; i < 3; ++i)
            key(juce::KeyPress::downKey);
        key(juce::KeyPress::returnKey);
        ASSERT_TRUE(vexlatest::pumpUntil([this] { return processor->mutationScope.load() == 2; }, 5000));
        ASSERT_TRUE(vexlatest::pumpUntil(noModal, 5000));
    }
}

TEST_F(WindowTest, MacroMapSubmenuByKeysAndEscapeChangesNothing)
{
    open();
    setRaw("morph", 0.0f);
    surface().timerCallback();
    clickAt(centreOf(find<juce::Button>("text:MAP")));
    auto* menu = waitForMenu();
    ASSERT_NE(menu, nullptr);
    snapshotMenu(*menu, "menu-macro-map");

    // "Cutvexla Glass" is the second item; its 72 % is the seventh.
    key(juce::KeyPress::downKey);
    key(juce::KeyPress::downKey);
    key(juce::KeyPress::rightKey);
    ASSERT_TRUE(vexlatest::pumpUntil([&] { return modal() != menu && modal() != nullptr; }, 5000)) << "no submenu";
    snapshotMenu(*modal(), "menu-macro-map-glass");
    for (int i = 0; i < 6; ++i)
        key(juce::KeyPress::downKey);
    key(juce::KeyPress::returnKey);
    ASSERT_TRUE(vexlatest::pumpUntil([this] { return std::abs(raw("performanceGlass") - 0.72f) < 1e-6f; }, 5000));
    ASSERT_TRUE(vexlatest::pumpUntil(noModal, 5000));

    // Escape closes it and changes nothing.
    const auto before = allRaw();
    clickAt(centreOf(find<juce::Button>("text:MAP")));
    ASSERT_NE(waitForMenu(), nullptr);
    key(juce::KeyPress::downKey);
    key(juce::KeyPress::escapeKey);
    ASSERT_TRUE(vexlatest::pumpUntil(noModal, 5000));
    vexlatest::pumpMessages(20);
    EXPECT_EQ(movedIds(before, allRaw()), juce::StringArray());
}

// A right-click on REC opens its menu and is not also a REC press.
TEST_F(WindowTest, RightClickOnRecOpensTheGestureMenuOnly)
{
    open();
    showPage(Page::color);
    setRaw("gesturePlay", 0.0f);
    for (auto& word : processor->gestures.commands)
        word.store(0);
    clickAt(centreOf(find<juce::Button>("id:gestureRecord")), ModifierKeys::rightButtonModifier);
    auto* menu = waitForMenu();
    ASSERT_NE(menu, nullptr);
    snapshotMenu(*menu, "menu-gesture");
    for (auto& word : processor->gestures.commands)
        EXPECT_EQ(word.load(), 0u);
    EXPECT_EQ(raw("gesturePlay"), 0.0f);
    key(juce::KeyPress::escapeKey);
    ASSERT_TRUE(vexlatest::pumpUntil(noModal, 5000));
    EXPECT_EQ(raw("gesturePlay"), 0.0f);
}

// The gesture menu acts on the lane of the page it was opened on. The page changes through the
// tab's click handler: a real click outside an open popup menu closes the menu, as it should.
TEST_F(WindowTest, GestureMenuClearsTheLaneOfThePageItWasOpenedOn)
{
    open();
    showPage(Page::grains);
    processor->gestures.statuses[1].has.store(true);
    for (auto& word : processor->gestures.commands)
        word.store(0);
    clickAt(centreOf(find<juce::Button>("id:gestureRecord")), ModifierKeys::rightButtonModifier);
    ASSERT_NE(waitForMenu(), nullptr);

    vexlatest::click(find<juce::Button>("id:colorTab"), 10);
    ASSERT_EQ(surface().shownPage(), Page::color);
    ASSERT_NE(modal(), nullptr);

    // 1 bar, 2 bars, 4 bars, 8 bars, then "Clear this gesture".
    for (int i = 0; i < 5; ++i)
        key(juce::KeyPress::downKey);
    key(juce::KeyPress::returnKey);
    ASSERT_TRUE(vexlatest::pumpUntil([this] { return processor->gestures.commands[1].load() != 0; }, 5000));
    EXPECT_EQ(processor->gestures.commands[1].load(), (unsigned) prism::Clear);
    EXPECT_EQ(processor->gestures.commands[0].load(), 0u);
    EXPECT_EQ(processor->gestures.commands[2].load(), 0u);
}

// Closing the editor with a menu open: the menu goes, nothing changes, nothing crashes.
TEST_F(WindowTest, ClosingTheEditorWithAMenuOpenChangesNothing)
{
    for (const char* button : { "text:+", "text:MAP" })
    {
        SCOPED_TRACE(button);
        open();
        const auto before = allRaw();
        const int scope = processor->mutationScope.load();
        clickAt(centreOf(find<juce::Button>(button)));
        ASSERT_NE(waitForMenu(), nullptr);
        key(juce::KeyPress::downKey);
        editor.reset();
        ModifierKeys::currentModifiers = ModifierKeys();
        ASSERT_TRUE(vexlatest::pumpUntil(noModal, 5000));
        vexlatest::pumpMessages(30);
        EXPECT_EQ(movedIds(before, allRaw()), juce::StringArray());
        EXPECT_EQ(processor->mutationScope.load(), scope);
        for (auto& word : processor->gestures.commands)
            EXPECT_EQ(word.load(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// A pick from the real popup list acts, also on the item shown.

TEST_F(WindowTest, ReturnOnTheShownFullMixLeavesTheReference)
{
    open();
    processor->monitorMode.store(1);
    surface().timerCallback();
    auto& box = find<PickBox>("id:layerMonitor");
    ASSERT_EQ(box.getText(), "FULL MIX");
    clickAt(centreOf(box));
    auto* menu = waitForMenu();
    ASSERT_NE(menu, nullptr);
    snapshotMenu(*menu, "menu-listen-mode");
    key(juce::KeyPress::returnKey);
    ASSERT_TRUE(vexlatest::pumpUntil([this] { return processor->monitorMode.load() == 0; }, 5000));
}

// ---------------------------------------------------------------------------------------------
// Drops through the window: wherever they land on the surface, they go to the page's store.

TEST_F(WindowTest, DropsGoToThePagesStoreWhereverTheyLand)
{
    open();
    const auto file = vexlatest::writeSampleFile("window-drop.wav");
    for (const auto page : { Page::color, Page::grains, Page::space, Page::chop })
    {
        showPage(page);
        auto& store = page == Page::space ? processor->spaceSampleStore : processor->sampleStore;
        auto& other = page == Page::space ? processor->sampleStore : processor->spaceSampleStore;
        auto* slider = vexlatest::findChild<juce::Slider>(surface(), [](juce::Slider& s) { return s.isVisible(); });
        ASSERT_NE(slider, nullptr);
        const juce::Point<float> points[] { windowPoint({ 200.0f, 425.0f }), centreOf(*slider),
                                            centreOf(*vexlatest::findChildBy(surface(), "type:keyboard")) };
        for (const auto& point : points)
        {
            SCOPED_TRACE(juce::String((int) page) + " at " + point.toString());
            processor->sampleStore.clear();
            processor->spaceSampleStore.clear();
            surface().timerCallback();
            HeldLoader held(store);
            juce::ComponentPeer::DragInfo drag;
            drag.files = { file.getFullPathName() };
            drag.position = point.roundToInt();
            EXPECT_TRUE(peer->handleDragMove(drag));
            EXPECT_TRUE(peer->handleDragDrop(drag));
            vexlatest::pumpUntil([&] { return store.info().loading; }, 2000);
            EXPECT_TRUE(store.info().loading);
            EXPECT_EQ(store.info().status, "Loading window-drop.wav");
            EXPECT_FALSE(other.info().loading);
            EXPECT_TRUE(other.info().status.isEmpty());
            surface().timerCallback();
            EXPECT_NE(vexlatest::findChildBy(surface(), "label:Loading window-drop.wav"), nullptr);
        }
    }
}

// Over the open preset library a drop is refused (it would replace the sample behind the panel
// unseen); over the open colour wavetable editor the editor takes it, not the surface.
TEST_F(WindowTest, NoSampleDropLandsBehindAnOpenPanel)
{
    open();
    showPage(Page::color);
    const auto file = vexlatest::writeSampleFile("panel-drop.wav");
    juce::ComponentPeer::DragInfo drag;
    drag.files = { file.getFullPathName() };
    drag.position = windowPoint({ 590.0f, 446.0f }).roundToInt();

    auto* library = vexlatest::findChild<PresetLibrary>(surface());
    ASSERT_NE(library, nullptr);
    library->setVisible(true);
    EXPECT_FALSE(peer->handleDragMove(drag));
    EXPECT_FALSE(peer->handleDragDrop(drag));
    library->setVisible(false);

    auto* waveEditor = vexlatest::findChild<ColorWaveEditor>(surface());
    ASSERT_NE(waveEditor, nullptr);
    waveEditor->open();
    ASSERT_TRUE(waveEditor->isVisible());
    peer->handleDragMove(drag);
    peer->handleDragDrop(drag);
    vexlatest::pumpMessages(50);
    waveEditor->setVisible(false);

    for (auto* store : { &processor->sampleStore, &processor->spaceSampleStore })
    {
        EXPECT_FALSE(store->info().loading);
        EXPECT_TRUE(store->info().status.isEmpty());
        EXPECT_FALSE(store->info().hasSample);
    }
}

// ---------------------------------------------------------------------------------------------
// The grain field through the scale transform.

TEST_F(WindowTest, GrainFieldFollowsThePointerAtEveryScale)
{
    for (const float scale : { 0.7f, 0.85f, 1.3f })
    {
        SCOPED_TRACE(scale);
        open(scale);
        showPage(Page::grains);
        const auto middle = windowPoint({ 592.0f, 300.0f }).roundToInt().toFloat();
        mouse(middle, 0);
        mouse(middle, ModifierKeys::leftButtonModifier);
        EXPECT_NEAR(raw("grainPosition"), 0.5f, 1.0f / (1120.0f * scale) + 1e-6f);

        float x = middle.x;
        const float beyond = windowPoint({ 1200.0f, 300.0f }).x;
        float highest = raw("grainPosition");
        while (x < beyond)
        {
            x += 1.0f;
            mouse({ x, middle.y }, ModifierKeys::leftButtonModifier);
            highest = std::max(highest, raw("grainPosition"));
        }
        mouse({ x, middle.y }, 0);
        ModifierKeys::currentModifiers = ModifierKeys();
        EXPECT_LE(highest, 1.0f);
        EXPECT_NEAR(raw("grainPosition"), 1.0f, 2.0f / (1120.0f * scale) + 1e-6f);
        editor.reset();
        vexlatest::pumpMessages(10);
    }
}

// ---------------------------------------------------------------------------------------------
// The sample chooser: JUCE's own dialog (where no platform dialog program is installed).

juce::FileChooserDialogBox* openDialog()
{
    for (int i = 0; i < juce::Component::getNumCurrentlyModalComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent(i)))
            return box;
    return nullptr;
}

template <typename ComponentType>
ComponentType* findInside(juce::Component& root, const std::function<bool(ComponentType&)>& matches = {})
{
    if (auto* typed = dynamic_cast<ComponentType*>(&root))
        if (! matches || matches(*typed))
            return typed;
    for (auto* child : root.getChildren())
        if (auto* found = findInside<ComponentType>(*child, matches))
            return found;
    return nullptr;
}

TEST_F(WindowTest, ChooserLoadsIntoTheStoreOfThePageItWasOpenedOn)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a platform dialog program is installed; JUCE's own dialog is not used";
    open();
    const auto file = vexlatest::writeSampleFile("chooser-pick.wav");
    showPage(Page::space);
    vexlatest::click(find<juce::Button>("text:LOAD AMBIENCE"), 10);
    ASSERT_TRUE(vexlatest::pumpUntil([] { return openDialog() != nullptr; }, 5000));
    auto* dialog = openDialog();
    EXPECT_EQ(dialog->getName(), "Import an ambience sample");
    vexlatest::writePng(dialog->createComponentSnapshot(dialog->getLocalBounds()), "chooser-ambience");

    // A real click outside a modal dialog does not reach the surface; the tab's handler does.
    vexlatest::click(find<juce::Button>("id:colorTab"), 10);
    ASSERT_EQ(surface().shownPage(), Page::color);

    auto* browser = findInside<juce::FileBrowserComponent>(*dialog);
    ASSERT_NE(browser, nullptr);
    browser->setFileName(file.getFullPathName());
    auto* openButton = findInside<juce::TextButton>(*dialog, [](juce::TextButton& b) { return b.getButtonText() == "Open"; });
    ASSERT_NE(openButton, nullptr);
    ASSERT_TRUE(vexlatest::pumpUntil([&] { return openButton->isEnabled(); }, 5000));
    HeldLoader held(processor->spaceSampleStore);
    vexlatest::click(*openButton, 10);
    ASSERT_TRUE(vexlatest::pumpUntil([this] { return processor->spaceSampleStore.info().loading; }, 5000));
    EXPECT_EQ(processor->spaceSampleStore.info().status, "Loading chooser-pick.wav");
    EXPECT_FALSE(processor->sampleStore.info().loading);
    EXPECT_TRUE(processor->sampleStore.info().status.isEmpty());
    ASSERT_TRUE(vexlatest::pumpUntil([] { return openDialog() == nullptr; }, 5000));

    // On the COLOR page it is the colour / grain sample's dialog; a second press replaces it.
    vexlatest::click(find<juce::Button>("text:IMPORT SAMPLE"), 10);
    ASSERT_TRUE(vexlatest::pumpUntil([] { return openDialog() != nullptr; }, 5000));
    EXPECT_EQ(openDialog()->getName(), "Import a Color / Grain sample");
    // Marked, since the new dialog may well be built at the old one's address.
    openDialog()->getProperties().set("first", true);
    vexlatest::click(find<juce::Button>("text:IMPORT SAMPLE"), 10);
    ASSERT_TRUE(vexlatest::pumpUntil([] { return openDialog() != nullptr && ! openDialog()->getProperties().contains("first"); },
                                     5000));
    int dialogs = 0;
    for (int i = 0; i < juce::Component::getNumCurrentlyModalComponents(); ++i)
        if (dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent(i)) != nullptr)
            ++dialogs;
    EXPECT_EQ(dialogs, 1);

    // Closing the editor with the dialog open loads nothing.
    processor->sampleStore.clear();
    editor.reset();
    ASSERT_TRUE(vexlatest::pumpUntil([] { return openDialog() == nullptr; }, 5000));
    vexlatest::pumpMessages(30);
    EXPECT_FALSE(processor->sampleStore.info().loading);
    EXPECT_TRUE(processor->sampleStore.info().status.isEmpty());
}

} // namespace
