#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/PresetStore.h"

#include <array>
#include <functional>
#include <vector>

class ZindoVexlaProcessor;

// The full-window preset browser that opens over the main surface: a FACTORY tab with the
// factory programs (filtered by sound type), a MY PRESETS tab with the user's preset files, a
// search field, the list, a detail column with the selected sound and a save area. It lies
// hidden over the surface's whole 1180 x 892 area until `open`, and closes itself (CLOSE or
// Escape) with a short fade. It keeps its own light palette whatever the surface's world.
//
// Message thread only. Loading a user preset goes through the processor's checked state reader:
// a file that does not hold a state of ours changes nothing and says so.
class PresetLibrary : public juce::Component, public juce::ListBoxModel, public juce::Timer
{
public:
    // Uses the user's preset folder "Zindo Audio/Zindo Vexla/Presets" in the application data
    // directory.
    explicit PresetLibrary(ZindoVexlaProcessor& processor);
    PresetLibrary(ZindoVexlaProcessor& processor, juce::File folder);
    ~PresetLibrary() override;

    // juce::Component
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;

    // juce::Timer: one animation step (60 Hz while open; `open` runs one at once).
    void timerCallback() override;

    // Shows the panel over the surface (called by the LIBRARY button): lists the folder again,
    // selects the current program (FACTORY) and fades in.
    void open();
    // Starts the 240 ms fade out, unless it already runs (CLOSE, Escape).
    void dismiss();
    // Lists the folder again and shows the tab in force, selecting `select` on MY PRESETS.
    void refresh(const juce::File& select = {});
    // Rebuilds the rows from the tab, the type filter and the search, selecting the row that
    // holds `selectIndex` (a program or an entry index) or else the first.
    void filter(int selectIndex);
    // The program or entry index of the selected row, -1 when none.
    int selectedIndex();
    // The selected entry's name or program's full name; empty when nothing is selected.
    juce::String selectedName();
    // LOAD and double-click: the selected program, or the selected user preset.
    void load();
    // SAVE CURRENT (false): the current sound as a new preset; RENAME (true): the selected one.
    void save(bool rename);

    const juce::File& getFolder() const noexcept { return store.folder; }

    // The animation clock in milliseconds; empty means juce::Time::getMillisecondCounterHiRes.
    // Tests set it to step the fades without waiting.
    std::function<double()> clock;

    // ---- state (read by the tests) -----------------------------------------------------------
    ZindoVexlaProcessor& processor;
    PresetStore store;
    std::vector<PresetStore::Entry> entries;   // the last listing
    std::vector<int> rows;                     // program indices (FACTORY) or entry indices (MY PRESETS)
    int typeFilter = 0;                        // 0 all types, else a program category
    bool showingUser = false;
    bool closing = false;
    double openedAt = 0.0, closingAt = 0.0, selectedAt = 0.0, listedAt = 0.0;
    float openEase = 1.0f, selectEase = 1.0f, listEase = 1.0f;
    float elapsed = 0.0f;                      // seconds since the last open
    float tabSlide = 0.0f;                     // 0 FACTORY .. 1 MY PRESETS
    float wobble = 0.0f;                       // shapes the ring figure
    juce::String status;

    juce::LookAndFeel_V4 look;
    juce::ListBox list;
    juce::TextEditor nameEditor, searchEditor;
    std::array<juce::TextButton, 7> typeButtons;
    juce::TextButton factoryButton { "FACTORY" }, userButton { "MY PRESETS" }, closeButton { "CLOSE" },
        loadButton { "LOAD" }, saveButton { "SAVE CURRENT" }, renameButton { "RENAME" };

private:
    double now() const;
    void showTab(bool user);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetLibrary)
};
