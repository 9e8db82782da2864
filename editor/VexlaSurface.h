#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ChopGrid.h"
#include "editor/ColorWaveEditor.h"
#include "editor/PickBox.h"
#include "editor/PresetLibrary.h"
#include "editor/SurfacePaint.h"
#include "editor/VexlaLook.h"
#include "editor/VexlaMenuButton.h"
#include "editor/VexlaTransition.h"
#include "engine/Granular.h"
#include "engine/SampleStore.h"

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class ZindoVexlaProcessor;

// The whole interface of the editor: one component in a fixed 1180 x 892 design space that the
// editor shows scaled. Every control of the four pages (COLOR, GRAINS, SPACE, CHOP) is a direct
// child, placed once; a page change only shows and hides controls. Most controls are bound to
// the processor's parameters through attachments; the rest act on the processor directly.
class VexlaSurface : public juce::Component, private juce::Timer, public juce::FileDragAndDropTarget
{
public:
    explicit VexlaSurface(ZindoVexlaProcessor& processor);
    ~VexlaSurface() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // Called by the size box with the chosen interface scale (10 for "Fit screen").
    std::function<void(float)> onScaleChosen;

    // Shows the page: 0 the COLOR page, anything above 0 the GRAINS page; leaves SPACE and CHOP.
    void selectPage(int page);
    // Applies the page named by the page flags: tab states, visibility, layout.
    void updatePage();
    // Shows the interface scale in the size box without notifying.
    void setScaleLabel(float scale);

    // The surface's own text for the main slider `index` and grain slider `index`; empty when
    // that slider shows its parameter's own text.
    static juce::String mainSliderText(int index, double value);
    static juce::String grainSliderText(int index, double value);

    // The poll: reads what the processor and the engine publish, follows page and world changes
    // (layout, palette, page transition), refreshes live captions, states and colours, advances
    // the smoothed values that painting reads and repaints. Runs from the surface's timer and
    // directly from the page handlers; safe to call at any time on the message thread. It never
    // triggers a control's handler.
    void timerCallback() override;

    // The poll's clock in milliseconds; empty means juce::Time::getMillisecondCounterHiRes. Tests
    // step it per poll so that an animation's progress does not depend on the machine's speed.
    std::function<double()> clock;

    enum class Page
    {
        color,
        grains,
        space,
        chop
    };

    // The page laid out now (the CHOP page wins over the SPACE page).
    Page shownPage() const noexcept;

    // The look with the palette in force; the editor fills its margins with its paper.
    const VexlaLook& getLook() const noexcept { return look; }
    juce::Colour paperColour() const noexcept { return look.paper; }

    // The flower's animation phase (kept within one period of its motion).
    float animationPhase() const noexcept { return phase; }

    // Every text that paint draws passes through here; tests attach a recorder to collect them.
    struct PaintedText
    {
        juce::String text;
        juce::Rectangle<float> area;
        juce::Colour colour;
        float size = 0.0f;
        bool bold = false;
        juce::Justification justification { juce::Justification::centredLeft };
    };
    std::function<void(const PaintedText&)> textRecorder;

    // Period of the poll's timer in milliseconds (0 while stopped).
    int pollIntervalMs() const noexcept { return getTimerInterval(); }

    // The three pop-up menus. Each is built by one function and its choice carried out by
    // another, so that what a menu holds and what a choice does can be used without a popup.
    // The apply functions act only on the ids of their own menu; 0 (dismissed) does nothing.
    juce::PopupMenu mutationMenu() const;        // target "+": the scope of the next MUTATE
    void applyMutationChoice(int result);
    juce::PopupMenu macroMapMenu() const;        // target MAP: the performance macro's depths
    void applyMacroMapChoice(int result);
    juce::PopupMenu gestureMenu(int lane) const; // target REC: record length, clear the lane
    void applyGestureChoice(int result, int lane);

    // Open the menus over their buttons (asynchronous; the result arrives later, if ever).
    void showMutationMenu();
    void showMacroMap();
    void showGestureMenu();

    // Opens the sample chooser (asynchronous) for the ambience bed on the SPACE page, else for
    // the colour-layer and grain sample; a new chooser replaces an open one.
    void chooseSample();
    // What the chooser's result does: an existing file starts loading into the ambience store
    // when `ambience` is set, else into the colour / grain store; anything else changes nothing.
    void loadChosenSample(const juce::File& file, bool ambience);
    // The chooser opened last (null when none was opened).
    juce::FileChooser* openChooser() const noexcept { return chooser.get(); }

    // File types offered by the chooser and taken by a drop (the store reads the content).
    static const char* const sampleExtensions; // "wav;aif;aiff;flac;mp3;ogg"

private:
    // The GRAINS page's own drawing, the envelope strip (sample strip or grain field), the
    // flower, and the one place where painted text is drawn.
    void paintGrains(juce::Graphics& g);
    void paintWaveform(juce::Graphics& g, juce::Rectangle<float> area, bool live);
    void paintFlower(juce::Graphics& g);
    void drawCaption(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour,
                     float size, bool bold, juce::Justification justification) const;

    void strokeInto(juce::Graphics& g, const juce::Path& path, float thickness);

    // The status line's text: the first that applies of held texture, chord, page and world.
    juce::String statusText() const;
    // What the flower is drawn from now.
    FlowerInputs flowerInputs() const;

    // The end of every poll: repaints each live part of the drawing whose inputs differ from those
    // it was last repainted with (the whole surface after a page, world or palette change), and
    // the children whose drawing follows live state without their knowing.
    void repaintChanged();
    // Repaints an area so that its pixels come out exactly as in a repaint of the whole surface.
    void repaintExactly(juce::Rectangle<int> area);
    // Set when the whole surface must be repainted at the end of the poll.
    bool repaintAllDue = true;
    // Per live part, the bytes of the inputs it was last repainted with; `partKey` collects the
    // current ones (kept storage, so that a poll does not allocate).
    std::vector<std::vector<char>> paintedParts;
    std::vector<char> partKey;
    juce::Rectangle<int> paintedFlower;   // where the flower's strokes reached when last repainted
    FlowerShape flowerShape;              // the petals of the flower's latest inputs
    std::pair<int, int> paintedRing { -2, -2 }; // the rhythm ring's step and cut when last repainted

    // Path storage kept from frame to frame so that a repaint does not allocate: the curves, the
    // stroke outlines made from them, and the logo's petal (built on the first paint).
    juce::Path flowerPath, envelopePath, strokePath, logoPetal;

    // Re-colours the controls that follow the palette, after a world switch.
    void applyPalette();
    // The live texts and colours of the sample label, from the last sample information.
    void showSampleInfo();

    // Sliders shown as a short horizontal bar with an editable value to its right, hidden until
    // their page shows them, and bound to `parameterID`, which is also their component ID.
    void setUpLinearSlider(juce::Slider& slider, const char* parameterID);
    void attach(juce::Slider& slider, const char* parameterID);
    void attach(juce::ComboBox& box, const char* parameterID);
    void attach(juce::Button& button, const char* parameterID);

    // Gesture lane requests: 0 the COLOR knob, 1 the grain position, 2 the performance macro.
    void sendGestureCommand(int lane, unsigned command);
    // REC ends a recording in progress, else starts one; PLAY pauses a replay, else plays.
    void pressGestureRecord(int lane);
    void pressGesturePlay(int lane);
    // The click handlers of IMPORT SAMPLE, "+", MAP, MUTATE, UNDO and REC's menu click.
    void installCommandHandlers();
    // The store of the page on show: the ambience store on the SPACE page, else the colour /
    // grain store.
    prism::SampleStore& pageSampleStore() noexcept;
    // Shows a menu over `target` in the surface's look; `apply` gets a chosen id while the
    // surface exists.
    void showMenu(juce::PopupMenu menu, juce::Component& target, std::function<void(int)> apply);
    int menusOpen = 0; // menus shown and not yet answered

    ZindoVexlaProcessor& processor;
    VexlaLook look;
    VexlaTransition transition;
    PresetLibrary library;
    ColorWaveEditor waveEditor;
    ChopGrid chopGrid;

    juce::TextButton chopTab { "CHOP" };
    juce::ToggleButton chopFx { "CUT FX" };
    juce::ToggleButton chopSub { "SUB LOCK" };
    PickBox chopTemplates;
    std::array<juce::Slider, 3> chopSliders;
    std::array<juce::Slider, 3> cutSliders;
    juce::ComboBox glassWaveBox;
    bool chopShown = false;
    int shownStep = -1;
    float hitLevel = 0.0f;
    int shownCut = 1;

    juce::ComboBox colorWaveSelect;
    juce::Slider colorWaveScan;
    juce::TextButton editColorWave { "EDIT" };
    std::array<float, 1024> wavePreview {};
    int previewWave = -1;
    int previewFrames = 0;
    int previewVersion = 0;
    float previewPosition = -1.0f;

    juce::TextButton libraryButton { "LIBRARY" };
    PickBox programBox;
    juce::ComboBox rootBox, scaleBox, materialBox, patternBox;

    juce::TextButton spaceTab { "SPACE" };
    juce::ToggleButton spaceFx { "SPACE FX" };
    std::array<juce::Slider, 6> spaceDials;
    std::array<juce::Slider, 4> bedSliders;
    bool spaceShown = false;

    juce::Slider echoAmount;
    juce::Label echoLabel;
    juce::ComboBox echoStyleBox, sizeBox, sampleRootBox, grainSource, grainGateBox, grainWindowBox, layerMode;

    juce::TextButton colorTab { "COLOR" };
    juce::TextButton grainTab { "GRAINS" };
    juce::TextButton importSample { "IMPORT SAMPLE" };
    juce::TextButton clearSample { "CLEAR" };
    juce::ToggleButton grainEnable { "ENABLED" };
    juce::ToggleButton grainFreeze { "FREEZE" };
    juce::Label sampleLabel;
    std::unique_ptr<juce::FileChooser> chooser;
    prism::SampleInfo sampleInfo;
    prism::GrainView grainView;
    bool gestureLane = false;
    int infoTick = 0;

    juce::ToggleButton midiChord { "MIDI CHORD" };
    juce::ToggleButton bypassToggle { "BYPASS" };
    juce::ToggleButton ruinToggle { "RUIN" };
    juce::ToggleButton holdToggle { "HOLD" };
    juce::ToggleButton syncToggle { "SYNC" };
    juce::TextButton mutateButton { "MUTATE" };
    juce::TextButton scopeButton { "+" };
    juce::TextButton undoButton { "UNDO" };
    juce::TextButton gesturePlay { "PLAY" };
    VexlaMenuButton gestureRecord { "REC" };
    juce::MidiKeyboardComponent keyboard;
    std::array<juce::Slider, 16> mainSliders;
    std::array<juce::Label, 16> mainLabels;
    std::array<juce::Slider, 8> grainSliders;
    std::array<juce::ToggleButton, 3> statusToggles;
    juce::Label ambienceLabel;
    juce::TextButton referenceCompare { "A / MATCH" };
    juce::TextButton macroMap { "MAP" };
    juce::TextButton performanceRec { "REC" };
    juce::TextButton performancePlay { "PLAY" };
    PickBox layerMonitor;
    juce::Slider performanceSlider;
    std::array<juce::Label, 8> grainLabels;

    // Declared after every control, so that they are destroyed before the controls they bind.
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>> comboAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;

    juce::TooltipWindow tooltipWindow { this, 700 };

    // Smoothed values that painting reads, advanced by the poll.
    float phase = 0.0f;
    float activity = 0.0f;
    float inputMeter = 0.0f;
    float outputMeter = 0.0f;
    float smoothMorph = 0.0f;
    float smoothSpace = 0.0f;
    float smoothColor = 0.94f;
    bool primed = false;
    double lastPollMs = 0.0;
    int shownProgram = -1;
    // Set while the poll that started a transition runs, so that a relayout later in the same
    // poll does not hide the animation it has just begun.
    bool transitionBegunThisPoll = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VexlaSurface)
};
