// The main surface's pop-up menus (mutation scope, performance-macro map, gesture menu), the
// sample chooser and file drops, and the pick-always-acts combo box.

#include "editor/PickBox.h"
#include "editor/VexlaSurface.h"

#include "engine/Gestures.h"
#include "processor/Processor.h"

#include <array>

namespace
{
// The performance macro's three targets, in menu order, and the depths offered for each.
constexpr std::array<const char*, 3> macroTargets { "performanceScan", "performanceGlass", "performanceBed" };
constexpr std::array<const char*, 3> macroTitles { "Color Wave Scan", "Cutvexla Glass", "Ambience Level" };
constexpr std::array<int, 8> macroDepths { -100, -70, -50, 0, 50, 60, 72, 100 };

constexpr int clearMacroId = 30;
constexpr int firstMacroLengthId = 40;
constexpr int clearGestureId = 10;

// "gestureBars" 0..3 means 1, 2, 4 or 8 bars of four beats.
constexpr std::array<const char*, 4> lengthNames { "1 bar", "2 bars", "4 bars", "8 bars" };

// The four record lengths with ids firstId.., the one in force ticked.
void addLengths(juce::PopupMenu& menu, int firstId, float bars)
{
    const int ticked = juce::roundToInt(bars);
    for (int i = 0; i < (int) lengthNames.size(); ++i)
        menu.addItem(firstId + i, lengthNames[(size_t) i], true, i == ticked);
}
} // namespace

const char* const VexlaSurface::sampleExtensions = "wav;aif;aiff;flac;mp3;ogg";

// ---------------------------------------------------------------------------------------------
// Mutation scope

juce::PopupMenu VexlaSurface::mutationMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader("MUTATE SCOPE");
    const int scope = processor.mutationScope.load();
    int id = 1;
    for (const auto* name : { "All", "Texture", "Rhythm" })
    {
        menu.addItem(id, name, true, scope == id - 1);
        ++id;
    }
    return menu;
}

void VexlaSurface::applyMutationChoice(int result)
{
    if (result >= 1 && result <= 3)
        processor.mutationScope.exchange(result - 1);
}

// ---------------------------------------------------------------------------------------------
// Performance-macro map

juce::PopupMenu VexlaSurface::macroMapMenu() const
{
    auto& params = processor.parameters;
    juce::PopupMenu menu;
    for (size_t t = 0; t < macroTargets.size(); ++t)
    {
        const int shown = juce::roundToInt(100.0f * params.getRawParameterValue(macroTargets[t])->load());
        juce::PopupMenu depths;
        for (size_t d = 0; d < macroDepths.size(); ++d)
            depths.addItem((int) (8 * t + d + 1), juce::String(macroDepths[d]) + "%", true, shown == macroDepths[d]);
        menu.addSubMenu(macroTitles[t], depths);
    }
    menu.addSeparator();
    menu.addItem(clearMacroId, "Clear macro recording", processor.gestures.status(2).hasClip, false);

    juce::PopupMenu lengths;
    addLengths(lengths, firstMacroLengthId, params.getRawParameterValue("gestureBars")->load());
    menu.addSubMenu("Record length", lengths);
    return menu;
}

void VexlaSurface::applyMacroMapChoice(int result)
{
    if (result >= firstMacroLengthId && result < firstMacroLengthId + (int) lengthNames.size())
    {
        processor.setParameterValue("gestureBars", (float) (result - firstMacroLengthId));
    }
    else if (result == clearMacroId)
    {
        sendGestureCommand(2, prism::Clear);
    }
    else if (result >= 1 && result <= (int) (macroTargets.size() * macroDepths.size()))
    {
        const auto target = (size_t) (result - 1) / macroDepths.size();
        const auto depth = (size_t) (result - 1) % macroDepths.size();
        processor.setParameterValue(macroTargets[target], (float) macroDepths[depth] * 0.01f);
    }
    // Any other id is not in the menu: nothing.
}

// ---------------------------------------------------------------------------------------------
// Gesture menu

juce::PopupMenu VexlaSurface::gestureMenu(int lane) const
{
    juce::PopupMenu menu;
    menu.addSectionHeader("RECORD LENGTH / 4 BEATS PER BAR");
    addLengths(menu, 1, processor.parameters.getRawParameterValue("gestureBars")->load());
    menu.addSeparator();
    bool clearable = false;
    if (lane >= 0 && lane < prism::Gestures::laneCount)
    {
        const auto status = processor.gestures.status(lane);
        clearable = status.recording || status.hasClip;
    }
    menu.addItem(clearGestureId, "Clear this gesture", clearable, false);
    return menu;
}

void VexlaSurface::applyGestureChoice(int result, int lane)
{
    if (result >= 1 && result <= (int) lengthNames.size())
        processor.setParameterValue("gestureBars", (float) (result - 1));
    else if (result == clearGestureId && lane >= 0 && lane < prism::Gestures::laneCount)
        sendGestureCommand(lane, prism::Clear);
}

// ---------------------------------------------------------------------------------------------
// Showing the menus. JUCE's popup menus do not take the look of their target component, so each
// is given the surface's look, which keeps the popup colours of the world in force. A result
// arriving after the surface is gone, or a dismissed menu (0), does nothing.

void VexlaSurface::showMenu(juce::PopupMenu menu, juce::Component& target, std::function<void(int)> apply)
{
    menu.setLookAndFeel(&look);
    ++menusOpen;
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&target),
                       [safe = juce::Component::SafePointer<VexlaSurface>(this), apply = std::move(apply)](int result) {
                           if (safe == nullptr)
                               return;
                           --safe->menusOpen;
                           if (result != 0)
                               apply(result);
                       });
}

void VexlaSurface::showMutationMenu()
{
    showMenu(mutationMenu(), scopeButton, [this](int r) { applyMutationChoice(r); });
}

void VexlaSurface::showMacroMap()
{
    showMenu(macroMapMenu(), macroMap, [this](int r) { applyMacroMapChoice(r); });
}

void VexlaSurface::showGestureMenu()
{
    // The lane of the page on show when the menu opens, whatever page is shown when it closes.
    const int lane = gestureLane ? 1 : 0;
    showMenu(gestureMenu(lane), gestureRecord, [this, lane](int r) { applyGestureChoice(r, lane); });
}

// ---------------------------------------------------------------------------------------------
// Sample chooser and drops. Nothing here reads the file: the store decodes it on its own thread
// through the user-audio reader and reports the outcome in its status.

prism::SampleStore& VexlaSurface::pageSampleStore() noexcept
{
    return spaceShown ? processor.spaceSampleStore : processor.sampleStore;
}

void VexlaSurface::chooseSample()
{
    // The store is the one of the page shown when the chooser opens.
    const bool ambience = spaceShown;
    chooser = std::make_unique<juce::FileChooser>(ambience ? "Import an ambience sample" : "Import a Color / Grain sample",
                                                  juce::File(), "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg", true, false,
                                                  nullptr);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [safe = juce::Component::SafePointer<VexlaSurface>(this), ambience](const juce::FileChooser& fc) {
                             if (safe != nullptr)
                                 safe->loadChosenSample(fc.getResult(), ambience);
                         });
}

void VexlaSurface::loadChosenSample(const juce::File& file, bool ambience)
{
    // A cancelled chooser gives no file; a folder or a vanished file is not loaded either.
    if (file == juce::File() || ! file.existsAsFile())
        return;
    (ambience ? processor.spaceSampleStore : processor.sampleStore).loadAsync(file);
    infoTick = 0;
}

bool VexlaSurface::isInterestedInFileDrag(const juce::StringArray& files)
{
    // The preset library lies over the whole surface but takes no drops; a drop there would
    // replace the sample behind it unseen.
    if (library.isVisible() || files.isEmpty())
        return false;
    // Only the first file counts, and only its name is looked at here.
    return juce::File::createFileWithoutCheckingPath(files[0]).hasFileExtension(sampleExtensions);
}

void VexlaSurface::filesDropped(const juce::StringArray& files, int, int)
{
    if (files.isEmpty())
        return;
    pageSampleStore().loadAsync(juce::File::createFileWithoutCheckingPath(files[0]));
    // The label shows "Loading ..." at the next poll instead of up to ten polls later.
    infoTick = 0;
}

// ---------------------------------------------------------------------------------------------
// PickBox

void PickBox::showPopup()
{
    auto menu = *getRootMenu();
    const int selected = getSelectedId();
    if (menu.getNumItems() > 0)
    {
        for (juce::PopupMenu::MenuItemIterator iterator(menu, true); iterator.next();)
        {
            auto& item = iterator.getItem();
            if (item.itemID != 0)
                item.isTicked = item.itemID == selected;
        }
    }
    else
    {
        menu.addItem(1, getTextWhenNoChoicesAvailable(), false, false);
    }

    auto& lf = getLookAndFeel();
    menu.setLookAndFeel(&lf);

    // The box's text label sizes the items, as for JUCE's own popup.
    juce::Label* textLabel = nullptr;
    for (auto* child : getChildren())
        if ((textLabel = dynamic_cast<juce::Label*>(child)) != nullptr)
            break;
    const auto options = textLabel != nullptr ? lf.getOptionsForComboBoxPopupMenu(*this, *textLabel)
                                              : juce::PopupMenu::Options()
                                                    .withTargetComponent(this)
                                                    .withItemThatMustBeVisible(selected)
                                                    .withInitiallySelectedItem(selected)
                                                    .withMinimumWidth(getWidth())
                                                    .withMaximumNumColumns(1);

    menu.showMenuAsync(options, [safe = juce::Component::SafePointer<PickBox>(this)](int result) {
        if (safe == nullptr)
            return;
        safe->hidePopup();
        safe->pick(result);
    });
}

void PickBox::pick(int itemId)
{
    if (itemId == 0 || indexOfItemId(itemId) < 0)
        return;
    setSelectedId(itemId, juce::dontSendNotification);
    if (onChange != nullptr)
        onChange();
}
