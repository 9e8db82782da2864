#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class ZindoVexlaProcessor;

// The panel in which the user draws or imports the Custom colour wavetable. It lies hidden over
// the surface's whole area until `open` is called; `palette` gives it the surface's current
// colours.
//
// It never keeps a table of its own: every change is made on a copy of the store's newest table
// and installed whole, and only if nobody else installed one since the copy was taken (a state or
// preset load on another thread wins; the editor then shows what was loaded).
class ColorWaveEditor : public juce::Component,
                        public juce::Timer,
                        public juce::FileDragAndDropTarget
{
public:
    explicit ColorWaveEditor(ZindoVexlaProcessor& processor);
    ~ColorWaveEditor() override;

    // Shows the panel on the frame that "colorWavePosition" selects (called by the EDIT button).
    void open();

    // The four drawing colours: panel fill, text, lines and accent.
    void palette(juce::Colour fill, juce::Colour text, juce::Colour line, juce::Colour accent);

    // Shows the current frame of the store's table (or the preview of the chosen wave when the
    // table is empty) and updates the buttons.
    void loadFrame();
    // Shows frame `index` (clamped) and points "colorWave" and "colorWavePosition" at it.
    void chooseFrame(int index);
    // Puts the drawn cycle into the table: as a new frame after the current one, or over it.
    void saveFrame(bool addNew);
    // Imports a table from the file on the import thread; the result arrives on the message thread.
    void importFile(const juce::File& file);
    // Opens the file chooser for an import.
    void chooseFile();

    void resized() override;
    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    // "DRAFT CYCLE" while the user table is empty, else "FRAME 04 / 06" for frame 4 of 6.
    juce::String frameLabel() const;
    // 15 Hz while shown: follows tables installed by others (restores, preset loads).
    void timerCallback() override;

    // The text shown when an import finished after the table was changed by someone else.
    static constexpr const char* discardedText = "Import discarded: the wavetable changed meanwhile.";

    ZindoVexlaProcessor& processor;
    juce::TextButton doneButton { "DONE" }, importButton { "IMPORT AUDIO" }, addButton { "ADD FRAME" },
        removeButton { "REMOVE" }, previousButton { "<" }, nextButton { ">" };
    juce::ComboBox splitBox;
    juce::Colour fillColour, textColour, lineColour, accentColour;
    juce::Rectangle<int> panelBounds, drawArea;
    juce::String status;
    std::array<float, 1024> editCycle {};
    int frameIndex = 0;
    int lastIndex = -1;
    float lastValue = 0.0f;
    int seenVersion = 0;
    int importGeneration = 0;
    bool drawing = false;
    std::unique_ptr<juce::FileChooser> chooser;
    // Declared last so that it goes first: no import job outlives the members it reports to.
    juce::ThreadPool importPool { 1 };

private:
    void removeFrame();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColorWaveEditor)
};
