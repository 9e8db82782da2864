#include "editor/VexlaSurface.h"

#include "engine/Chop.h"
#include "engine/ColorWave.h"
#include "processor/Processor.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{
constexpr int designWidth = 1180;
constexpr int designHeight = 892;

constexpr float rotaryStart = 1.2f * juce::MathConstants<float>::pi;
constexpr float rotaryEnd = 2.8f * juce::MathConstants<float>::pi;

constexpr juce::uint32 lightKey = 0xffe0e3d6;
// Note names on the surface count octaves so that MIDI note 60 is "C4".
constexpr int sampleRootMiddleCOctave = 4;

enum class MainKind
{
    rotary,
    linear
};

struct MainSliderRow
{
    const char* caption;
    const char* parameterID;
    MainKind kind;
    const char* tooltip;
};

// Index order matters: the handlers, the layout and the painting refer to main sliders by index.
constexpr std::array<MainSliderRow, 16> mainRows { {
    { "COLOR", "colour", MainKind::rotary,
      "Drag the vexla vertically. 0%: original character. 100%: replace the high band with tuned spectral and "
      "harmonic reconstruction." },
    { "PRISM", "spectral", MainKind::rotary,
      "Blend modal/additive harmonic body into phase-locked spectral coloring. Both ends create tuned color." },
    { "DECAY", "decay", MainKind::rotary,
      "Damping of the resonant body and release of the input-driven harmonic voices." },
    { "ATTACK", "transient", MainKind::rotary,
      "Restore the original leading edge of each hit. Color returns as the attack settles." },
    { "MOTION", "motion", MainKind::rotary, "Harmonic movement and an input-ducked stereo echo." },
    { "RATE", "rate", MainKind::rotary, "Free-running motion rate in Hz." },
    { "SUB PROTECT", "lowcut", MainKind::linear,
      "Low band crossover in Hz. Raise to keep more of the original bass foundation." },
    { "WIDTH", "width", MainKind::rotary,
      "Width of the effect difference. The dry sound keeps its original stereo image." },
    { "MIX", "mix", MainKind::linear,
      "Parallel dry / processed balance. Start near 90% to hear the full color." },
    { "OUTPUT", "output", MainKind::linear, "Final output gain in dB. Bypass keeps this gain for comparison." },
    { "LIFE", "life", MainKind::linear,
      "Input-reactive brightness, slow drift and breathing stereo movement. Zero preserves the v0.2 character." },
    { "DRIVE", "drive", MainKind::linear,
      "Saturation and wavefold character of the Ruin layer. Audible as MORPH moves towards Ruin." },
    { "FRACTURE", "fracture", MainKind::linear,
      "Slice repetition, reverse, dropouts and digital reduction in the Ruin layer. Choose a gesture above." },
    { "MORPH", "morph", MainKind::linear,
      "0% Vexla; 100% Ruin. Crossfades the sound smoothly; the interface inverts at the midpoint." },
    { "LAYER", "layer", MainKind::linear,
      "Add an input-driven harmonic grain layer from your imported sample. Follows Color and the selected "
      "harmony." },
    { "TUNE", "layerTune", MainKind::linear, "Transpose the custom Color layer in semitones." },
} };

struct GrainSliderRow
{
    const char* caption;
    const char* parameterID;
};

constexpr std::array<GrainSliderRow, 8> grainRows { {
    { "SIZE", "grainSize" },
    { "DENSITY", "grainDensity" },
    { "SPRAY", "grainSpray" },
    { "PITCH", "grainPitch" },
    { "WIDTH", "grainSpread" },
    { "REVERSE", "grainReverse" },
    { "SCAN", "grainScan" },
    { "GRAIN MIX", "granMix" },
} };

struct IdAndTip
{
    const char* parameterID;
    const char* tooltip;
};

constexpr std::array<IdAndTip, 6> spaceDialRows { {
    { "spaceWash", "Reverb return level" },
    { "spaceEcho", "Delay return level" },
    { "spaceTime", "Base repeat time in milliseconds" },
    { "spaceFeedback", "Delay feedback" },
    { "spaceRoom", "Reverb algorithm" },
    { "spacePattern", "Delay algorithm" },
} };

constexpr std::array<IdAndTip, 3> chopSliderRows { {
    { "chopEdge", "Smooth the transitions between slices" },
    { "chopSwing", "Delay the offbeat 16th notes" },
    { "chopGhost", "Level of the captured ghost hit" },
} };

constexpr std::array<const char*, 3> cutSliderIDs { "cutPunch", "cutGlass", "cutTear" };
constexpr std::array<const char*, 4> bedSliderIDs { "spaceBed", "spaceDuck", "spaceTone", "spaceSend" };

struct StatusRow
{
    const char* text;
    const char* parameterID;
};

constexpr std::array<StatusRow, 3> statusRows { {
    { "GRAINS", "granEnabled" },
    { "SPACE", "spaceMode" },
    { "CUT", "chopEnabled" },
} };

const char* const colourWaveNames[] { "Classic", "Velvet", "Prism Saw", "Pulse", "Formant", "Custom" };

void fill(juce::ComboBox& box, std::initializer_list<const char*> items)
{
    int id = 1;
    for (const auto* item : items)
        box.addItem(item, id++);
}

void fillColourWaves(juce::ComboBox& box)
{
    int id = 1;
    for (const auto* name : colourWaveNames)
        box.addItem(name, id++);
}

// The value with exactly `decimals` digits after the point.
juce::String fixed(double value, int decimals)
{
    return juce::String(value, decimals);
}

// Reads the leading decimal number of a typed text, ignoring a unit after it; the slider then
// limits and snaps the value as usual.
double leadingNumber(const juce::String& text)
{
    return text.getDoubleValue();
}
} // namespace

juce::String VexlaSurface::mainSliderText(int index, double value)
{
    switch (index)
    {
        case 5: return fixed(value, value < 1.0 ? 2 : 1) + " Hz";
        case 6: return juce::String(juce::roundToInt(value)) + " Hz";
        case 9: return fixed(value, 1) + " dB";
        case 15: return fixed(value, 1) + " st";
        default: return {};
    }
}

juce::String VexlaSurface::grainSliderText(int index, double value)
{
    switch (index)
    {
        case 0: return fixed(value, 1) + " ms";
        case 1: return fixed(value, 1) + " /s";
        case 3: return fixed(value, 2) + " st";
        case 6: return fixed(value, 2);
        default: return {};
    }
}

VexlaSurface::VexlaSurface(ZindoVexlaProcessor& p)
    : processor(p),
      library(p),
      waveEditor(p),
      chopGrid(p),
      keyboard(p.keyboardState, juce::KeyboardComponentBase::horizontalKeyboard)
{
    setLookAndFeel(&look);
    setSize(designWidth, designHeight);

    // Size box, page tabs, the sample buttons and the GRAINS page's choices and switches.
    fill(sizeBox, { "70%", "85%", "100%", "115%", "130%", "Fit screen" });
    sizeBox.setTooltip("Choose a size, or drag the bottom-right corner. The complete interface scales "
                       "proportionally.");
    sizeBox.onChange = [this] {
        const int id = sizeBox.getSelectedId();
        if (id > 0 && onScaleChosen)
            onScaleChosen(id == 6 ? 10.0f : 0.7f + 0.15f * (float) (id - 1));
    };
    colorTab.setComponentID("colorTab");
    grainTab.setComponentID("grainTab");
    colorTab.onClick = [this] { selectPage(0); };
    grainTab.onClick = [this] { selectPage(1); };
    importSample.setComponentID("importSample");
    // CLEAR empties the ambience sample on the SPACE page and the colour-layer / grain sample
    // elsewhere; the next poll shows the change at once.
    clearSample.onClick = [this] {
        if (spaceShown)
            processor.spaceSampleStore.clear();
        else
            processor.sampleStore.clear();
        infoTick = 0;
    };

    for (int note = 36; note <= 84; ++note)
        sampleRootBox.addItem(juce::MidiMessage::getMidiNoteName(note, true, true, sampleRootMiddleCOctave), note - 35);
    sampleRootBox.setTooltip("Original pitch of your sample. Color Layer and MIDI grains transpose relative to "
                             "this note; this is not automatic pitch detection.");
    grainSource.setComponentID("grainSource");
    fill(grainSource, { "LIVE INPUT", "IMPORTED SAMPLE" });
    fill(grainGateBox, { "INPUT FOLLOW", "MIDI NOTES", "DRONE" });
    fill(grainWindowBox, { "Hann", "Soft", "Triangle" });

    addAndMakeVisible(sizeBox);
    addAndMakeVisible(colorTab);
    addAndMakeVisible(grainTab);
    addAndMakeVisible(importSample);
    addAndMakeVisible(clearSample);
    sampleLabel.setFont(font(10.0f, false));
    sampleLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(sampleLabel);
    addAndMakeVisible(sampleRootBox);
    addAndMakeVisible(grainSource);
    addAndMakeVisible(grainGateBox);
    addAndMakeVisible(grainWindowBox);
    addAndMakeVisible(grainEnable);
    addAndMakeVisible(grainFreeze);
    attach(sampleRootBox, "sampleRoot");
    attach(grainSource, "granSource");
    attach(grainGateBox, "grainGate");
    attach(grainWindowBox, "grainWindow");
    attach(grainEnable, "granEnabled");
    attach(grainFreeze, "grainFreeze");

    // The page transition lies over everything while it runs and never takes the mouse.
    transition.setInterceptsMouseClicks(false, false);
    addChildComponent(transition);

    // Programs, harmony and gesture choices.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        programBox.addItem(processor.getProgramName(i), i + 1);
    programBox.setComponentID("palette");
    programBox.setColour(juce::ComboBox::textColourId, look.paper);
    programBox.onChange = [this] {
        const int id = programBox.getSelectedId();
        if (id > 0)
            processor.setCurrentProgram(id - 1);
    };

    fill(rootBox, { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" });
    fill(scaleBox, { "Minor", "Major", "Minor pentatonic", "Dorian", "Minor 7", "Major 7", "Sus 2", "Chromatic" });
    fill(materialBox, { "Crystal", "Wood", "Metal", "Membrane" });
    fill(patternBox, { "Scatter", "Ratchet", "Reverse", "Dropout" });
    addAndMakeVisible(programBox);
    addAndMakeVisible(rootBox);
    addAndMakeVisible(scaleBox);
    addAndMakeVisible(materialBox);
    addAndMakeVisible(patternBox);

    // Switches of the top bar and the mutation buttons.
    for (auto* toggle : { &midiChord, &bypassToggle, &ruinToggle, &holdToggle, &syncToggle })
    {
        addAndMakeVisible(*toggle);
        toggle->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    }
    ruinToggle.setComponentID("world");
    // Switching the world also returns to the COLOR or GRAINS page that uiPage names.
    ruinToggle.onClick = [this] {
        processor.setParameterValue("morph", ruinToggle.getToggleState() ? 1.0f : 0.0f);
        processor.uiSpace.exchange(false);
        processor.uiChop.exchange(false);
        timerCallback();
    };
    mutateButton.setComponentID("mutate");
    addAndMakeVisible(mutateButton);
    addAndMakeVisible(scopeButton);
    undoButton.setComponentID("mutationUndo");
    addAndMakeVisible(undoButton);
    scopeButton.setTooltip("Choose which part of the sound Mutate changes: All, Texture or Rhythm.");
    undoButton.setTooltip("Undo the last Mutate. Controls you edited afterwards keep their new values.");

    fill(layerMode, { "LAYER", "MATERIAL" });
    addAndMakeVisible(layerMode);
    layerMode.setComponentID("layerMode");
    layerMode.setTooltip("LAYER adds tuned grains from your sample. MATERIAL transfers its spectral character to "
                         "incoming audio; drag the wave to explore its timbre.");
    attach(layerMode, "layerMode");

    // The look draws a status dot on the toggle with this name.
    midiChord.setName("midi");

    attach(rootBox, "root");
    attach(scaleBox, "scale");
    attach(materialBox, "material");
    attach(patternBox, "pattern");
    attach(midiChord, "midi");
    attach(bypassToggle, "bypass");
    attach(holdToggle, "freeze");
    attach(syncToggle, "sync");

    // The sixteen main sliders: the COLOR dial, the rotary row and the linear sliders.
    for (int i = 0; i < (int) mainRows.size(); ++i)
    {
        const auto& row = mainRows[(size_t) i];
        auto& slider = mainSliders[(size_t) i];
        auto& label = mainLabels[(size_t) i];
        const bool rotary = row.kind == MainKind::rotary;

        slider.setName(row.caption);
        label.setText(row.caption, juce::dontSendNotification);
        slider.setColour(juce::Slider::trackColourId, look.orange);
        slider.setMouseDragSensitivity(i == 0 ? 260 : 225);
        slider.setRotaryParameters(rotaryStart, rotaryEnd, true);

        if (rotary)
        {
            slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
            if (i == 0)
                slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
            else
                slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 100, 23);
            label.setColour(juce::Label::textColourId, look.paper);
            label.setJustificationType(juce::Justification::centred);
        }
        else
        {
            slider.setSliderStyle(juce::Slider::LinearHorizontal);
            slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 70, 23);
            slider.setColour(juce::Slider::textBoxTextColourId, look.ink);
            label.setColour(juce::Label::textColourId, look.ink);
            label.setJustificationType(juce::Justification::centredLeft);
        }

        slider.setColour(juce::Slider::rotarySliderFillColourId,
                         i == 0 ? look.orange : (i == 1 || i == 4) ? look.acid : look.paper);
        label.setFont(font(11.0f, true));
        slider.setTooltip(row.tooltip);

        addAndMakeVisible(slider);
        addAndMakeVisible(label);
        attach(slider, row.parameterID);

        if (mainSliderText(i, 0.0).isNotEmpty())
        {
            // Replaces the parameter's texts that the attachment installed.
            slider.textFromValueFunction = [i](double value) { return mainSliderText(i, value); };
            slider.valueFromTextFunction = [](const juce::String& text) { return leadingNumber(text); };
            slider.updateText();
        }
    }

    // The eight grain dials of the GRAINS page.
    for (int i = 0; i < (int) grainRows.size(); ++i)
    {
        const auto& row = grainRows[(size_t) i];
        auto& slider = grainSliders[(size_t) i];
        auto& label = grainLabels[(size_t) i];

        slider.setComponentID(row.parameterID);
        slider.setName(row.caption);
        slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 110, 23);
        slider.setMouseDragSensitivity(225);
        slider.setRotaryParameters(rotaryStart, rotaryEnd, true);
        slider.setColour(juce::Slider::rotarySliderFillColourId,
                         (i == 0 || i == 3 || i == 6) ? look.acid : look.paper);
        label.setText(row.caption, juce::dontSendNotification);
        label.setColour(juce::Label::textColourId, look.paper);
        label.setJustificationType(juce::Justification::centred);
        label.setFont(font(11.0f, true));

        addAndMakeVisible(slider);
        addAndMakeVisible(label);
        attach(slider, row.parameterID);

        if (grainSliderText(i, 0.0).isNotEmpty())
        {
            slider.textFromValueFunction = [i](double value) { return grainSliderText(i, value); };
            slider.valueFromTextFunction = [](const juce::String& text) { return leadingNumber(text); };
            slider.updateText();
        }
    }

    grainFreeze.setTooltip("Freeze the LIVE recording buffer and scan position. Imported sample audio is already "
                           "immutable. Disable to resume capture and scanning.");
    grainEnable.setTooltip("Enable the granular engine. Changing tabs does not bypass its sound.");
    grainGateBox.setTooltip("INPUT follows source dynamics; MIDI triggers sample grains at played pitches; DRONE "
                            "plays continuously. The sample root must be correct for MIDI tuning.");
    // The look draws this slider as the large COLOR dial with its own caption.
    mainSliders[0].setComponentID("vexla");
    mainLabels[0].setVisible(false);
    // Grabbing the dial stops the COLOR lane's replay, so the hand takes over.
    mainSliders[0].onDragStart = [this] { sendGestureCommand(0, prism::TakeOver); };

    // Gesture recording of the page's lane.
    gestureRecord.setComponentID("gestureRecord");
    gesturePlay.setComponentID("gesturePlay");
    addAndMakeVisible(gestureRecord);
    addAndMakeVisible(gesturePlay);
    gestureRecord.onClick = [this] { pressGestureRecord(gestureLane ? 1 : 0); };
    gesturePlay.onClick = [this] { pressGesturePlay(gestureLane ? 1 : 0); };
    gestureRecord.setTooltip("Record movement of Color or the grain waveform position. Click END to finish early. "
                             "Right-click: loop length / clear. Uses host BPM, or 140 BPM in the Player.");
    gesturePlay.setTooltip("Play / pause this page's recorded movement. Dragging its control takes over; PLAY "
                           "resumes the loop. Recordings are stored in the project.");
    midiChord.setTooltip("Held MIDI notes define the color. With no held notes, the selected harmony returns.");
    bypassToggle.setTooltip("Latency-matched dry comparison. Output gain stays active.");
    ruinToggle.setTooltip("Switch between bright Vexla and dark Ruin. Also switches the sound, not just the "
                          "colors.");
    holdToggle.setTooltip("Capture the recent colored texture and sustain it. On a fresh session, waits for "
                          "incoming audio before capturing. The protected sub remains live.");
    syncToggle.setTooltip("Lock glitch gestures to host sixteenth notes. Without host transport, use an internal "
                          "140 BPM clock; off uses a free clock related to Rate.");
    mutateButton.setTooltip("Make a new variation of the texture and gesture seed. Preserves harmony, Color, "
                            "Morph, Mix, Output and Hold.");

    // The on-screen keyboard: three octaves from MIDI note 48. Its key names count octaves like
    // the sample-root box (note 60 is "C4"), so one key never carries two names on the surface.
    keyboard.setOctaveForMiddleC(sampleRootMiddleCOctave);
    keyboard.setAvailableRange(48, 84);
    keyboard.setLowestVisibleKey(48);
    keyboard.setKeyWidth(31.7f);
    keyboard.setScrollButtonsVisible(false);
    keyboard.setWantsKeyboardFocus(false);
    keyboard.setColour(juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour(lightKey));
    keyboard.setColour(juce::MidiKeyboardComponent::blackNoteColourId, look.ink);
    keyboard.setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, look.orange.withAlpha(0.9f));
    keyboard.setColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, look.acid.withAlpha(0.6f));

    // Colour echo.
    echoAmount.setSliderStyle(juce::Slider::LinearHorizontal);
    echoAmount.setTextBoxStyle(juce::Slider::TextBoxRight, false, 70, 23);
    echoAmount.setTooltip("Four evolving repeats spaced 220 ms apart.");
    fill(echoStyleBox, { "ASCEND", "PATINA", "SHATTER" });
    echoStyleBox.setTooltip("Ascend: harmony intervals. Patina: evolving tone. Shatter: stereo fragments.");
    echoLabel.setText("COLOR ECHO", juce::dontSendNotification);
    echoLabel.setFont(font(11.0f, true));
    addAndMakeVisible(echoAmount);
    addAndMakeVisible(echoStyleBox);
    addAndMakeVisible(echoLabel);
    attach(echoAmount, "colorEcho");
    attach(echoStyleBox, "echoStyle");

    // Space page.
    spaceTab.setComponentID("spaceTab");
    spaceTab.setTooltip("Enter or leave Zadar Erududizav");
    addAndMakeVisible(spaceTab);
    // Enters the SPACE page when it is not shown (switching the space effect on if it is off),
    // leaves it when it is; leaving never switches the effect off.
    spaceTab.onClick = [this] {
        processor.uiChop.exchange(false);
        const bool entering = ! spaceShown;
        processor.uiSpace.exchange(entering);
        if (entering && processor.parameters.getRawParameterValue("spaceMode")->load() < 0.5f)
            processor.setParameterValue("spaceMode", 1.0f);
        timerCallback();
    };
    addAndMakeVisible(spaceFx);
    spaceFx.setTooltip("Enable or bypass the space effects independently of the displayed page.");
    attach(spaceFx, "spaceMode");

    for (size_t i = 0; i < spaceDials.size(); ++i)
    {
        auto& dial = spaceDials[i];
        dial.setComponentID(spaceDialRows[i].parameterID);
        dial.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        dial.setRotaryParameters(rotaryStart, rotaryEnd, true);
        dial.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 116, 22);
        dial.setTooltip(spaceDialRows[i].tooltip);
        addAndMakeVisible(dial);
        attach(dial, spaceDialRows[i].parameterID);
    }

    addAndMakeVisible(keyboard);
    libraryButton.setComponentID("presetLibrary");
    addAndMakeVisible(libraryButton);
    addChildComponent(library);
    libraryButton.onClick = [this] {
        waveEditor.setVisible(false);
        library.open();
    };

    // Colour wavetable choice, editor and scan.
    fillColourWaves(colorWaveSelect);
    colorWaveSelect.setComponentID("colorWaveSelect");
    colorWaveSelect.setTooltip("Choose the waveform of the MIDI- or scale-tuned Color layer. Classic restores the "
                               "original sine.");
    addAndMakeVisible(colorWaveSelect);
    attach(colorWaveSelect, "colorWave");
    editColorWave.setComponentID("editColorWave");
    editColorWave.setTooltip("Draw a custom cycle or import a multi-frame wavetable");
    editColorWave.onClick = [this] { waveEditor.open(); };
    addAndMakeVisible(editColorWave);
    colorWaveScan.setComponentID("colorWaveScan");
    colorWaveScan.setSliderStyle(juce::Slider::LinearHorizontal);
    colorWaveScan.setTextBoxStyle(juce::Slider::TextBoxRight, false, 39, 19);
    colorWaveScan.setTooltip("Scan smoothly between the wavetable's frames");
    addAndMakeVisible(colorWaveScan);
    attach(colorWaveScan, "colorWavePosition");

    addChildComponent(waveEditor);
    waveEditor.palette(look.paper, look.ink, look.rule, look.orange);

    // Chop page.
    chopTab.setComponentID("chopTab");
    chopTab.setTooltip("Open Cutvexla. Use CUT FX to bypass it independently of the page.");
    addAndMakeVisible(chopTab);
    // Enters the CHOP page (switching the slicer on every time) or leaves it.
    chopTab.onClick = [this] {
        processor.uiSpace.exchange(false);
        const bool entering = ! chopShown;
        processor.uiChop.exchange(entering);
        if (entering)
            processor.setParameterValue("chopEnabled", 1.0f);
        timerCallback();
    };
    chopFx.setComponentID("chopFx");
    chopFx.setTooltip("Enable the rhythm strip independently of the displayed page.");
    chopSub.setComponentID("chopSub");
    chopSub.setTooltip("Keep the low band under every slice. SUB PROTECT sets the crossover.");
    addChildComponent(chopFx);
    addChildComponent(chopSub);
    attach(chopFx, "chopEnabled");
    attach(chopSub, "chopSub");

    chopTemplates.setComponentID("chopTemplates");
    fill(chopTemplates, { "Call & Response", "Offbeat", "Afterglow", "Ghost Grid", "Voice Exchange", "Cut Alloy" });
    chopTemplates.setTextWhenNothingSelected("Choose a rhythm");
    chopTemplates.onChange = [this] {
        const int id = chopTemplates.getSelectedId();
        if (id > 0)
            chopGrid.loadTemplate(id - 1);
    };
    addChildComponent(chopTemplates);

    for (size_t i = 0; i < chopSliders.size(); ++i)
    {
        auto& slider = chopSliders[i];
        slider.setComponentID(chopSliderRows[i].parameterID);
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 56, 21);
        slider.setTooltip(chopSliderRows[i].tooltip);
        addChildComponent(slider);
        attach(slider, chopSliderRows[i].parameterID);
    }

    addChildComponent(chopGrid);

    for (size_t i = 0; i < cutSliders.size(); ++i)
        setUpLinearSlider(cutSliders[i], cutSliderIDs[i]);
    for (size_t i = 0; i < bedSliders.size(); ++i)
        setUpLinearSlider(bedSliders[i], bedSliderIDs[i]);

    fillColourWaves(glassWaveBox);
    glassWaveBox.setTooltip("Choose the waveshaping curve used by every B / Glass step.");
    addChildComponent(glassWaveBox);
    attach(glassWaveBox, "cutGlassWave");

    // Bottom row: effect switches reachable from every page, listening and the performance macro.
    for (size_t i = 0; i < statusToggles.size(); ++i)
    {
        auto& toggle = statusToggles[i];
        toggle.setComponentID(juce::String("status") + statusRows[i].text);
        toggle.setButtonText(statusRows[i].text);
        toggle.setTooltip("Toggle this effect from any page");
        addAndMakeVisible(toggle);
        attach(toggle, statusRows[i].parameterID);
    }

    ambienceLabel.setFont(font(9.0f, true));
    ambienceLabel.setComponentID("ambienceStatus");
    ambienceLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(ambienceLabel);

    referenceCompare.setComponentID("referenceCompare");
    referenceCompare.setTooltip("A is the latency-matched dry signal, with smoothed RMS gain matching. B is your "
                                "processed mix.");
    // A / MATCH switches between the matched dry reference and the full mix; from an isolated
    // listening mode it goes to the reference.
    referenceCompare.onClick = [this] {
        processor.monitorMode.exchange(processor.monitorMode.load() == 1 ? 0 : 1);
    };
    addAndMakeVisible(referenceCompare);
    layerMonitor.setComponentID("layerMonitor");
    fill(layerMonitor, { "FULL MIX", "COLOR ONLY", "AMBIENCE ONLY", "TAILS ONLY" });
    layerMonitor.setTooltip("Audition an isolated component. Select Full Mix to return.");
    // The first item is the full mix (mode 0); the others are their own mode numbers 2 to 4.
    // The matched reference (mode 1) is reached only through A / MATCH.
    layerMonitor.onChange = [this] {
        const int id = layerMonitor.getSelectedId();
        if (id > 0)
            processor.monitorMode.exchange(id == 1 ? 0 : id);
    };
    addAndMakeVisible(layerMonitor);

    setUpLinearSlider(performanceSlider, "performance");
    performanceSlider.setVisible(true);
    performanceSlider.setTooltip("Performance Macro. Automate it in the host or record a loop with REC.");
    performanceSlider.onDragStart = [this] { sendGestureCommand(2, prism::TakeOver); };

    performanceRec.setComponentID("performanceRec");
    performancePlay.setComponentID("performancePlay");
    performanceRec.onClick = [this] { pressGestureRecord(2); };
    performancePlay.onClick = [this] { pressGesturePlay(2); };
    addAndMakeVisible(macroMap);
    addAndMakeVisible(performanceRec);
    addAndMakeVisible(performancePlay);

    installCommandHandlers();

    // A slider builds its value box when it gets its text-box style, which happens above before
    // the slider sits on the surface; that box took JUCE's default look (a framed box), and JUCE
    // does not rebuild it when the parent changes. Rebuilding every child's look-dependent parts
    // now gives the first open the same transparent value boxes as every later palette change.
    sendLookAndFeelChange();

    updatePage();
    timerCallback();
    startTimerHz(30);
}

VexlaSurface::~VexlaSurface()
{
    stopTimer();
    // A menu still open would outlive the look it draws with.
    if (menusOpen > 0)
        juce::PopupMenu::dismissAllActiveMenus();
    // Closing the editor always returns listening to the full mix.
    processor.monitorMode.exchange(0);
    setLookAndFeel(nullptr);
}

void VexlaSurface::setUpLinearSlider(juce::Slider& slider, const char* parameterID)
{
    slider.setComponentID(parameterID);
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 45, 20);
    addChildComponent(slider);
    attach(slider, parameterID);
}

void VexlaSurface::attach(juce::Slider& slider, const char* parameterID)
{
    sliderAttachments.push_back(std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        processor.parameters, parameterID, slider));
}

void VexlaSurface::attach(juce::ComboBox& box, const char* parameterID)
{
    comboAttachments.push_back(std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        processor.parameters, parameterID, box));
}

void VexlaSurface::attach(juce::Button& button, const char* parameterID)
{
    buttonAttachments.push_back(std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        processor.parameters, parameterID, button));
}

void VexlaSurface::sendGestureCommand(int lane, unsigned command)
{
    // OR-ed in, so that a request the audio thread has not taken yet is never lost.
    processor.gestures.commands[(size_t) lane].fetch_or(command);
}

void VexlaSurface::pressGestureRecord(int lane)
{
    // Every REC press also switches gesture playback on.
    processor.setParameterValue("gesturePlay", 1.0f);
    const bool recording = processor.gestures.status(lane).recording;
    sendGestureCommand(lane, recording ? prism::EndRecord : prism::Record);
}

void VexlaSurface::pressGesturePlay(int lane)
{
    processor.setParameterValue("gesturePlay", 1.0f);
    const bool playing = processor.gestures.status(lane).playing;
    sendGestureCommand(lane, playing ? prism::Pause : prism::Play);
}

void VexlaSurface::selectPage(int page)
{
    processor.uiSpace.exchange(false);
    processor.uiChop.exchange(false);
    processor.uiPage.exchange(page > 0 ? 1 : 0);
    timerCallback();
}

VexlaSurface::Page VexlaSurface::shownPage() const noexcept
{
    if (chopShown)
        return Page::chop;
    if (spaceShown)
        return Page::space;
    return gestureLane ? Page::grains : Page::color;
}

void VexlaSurface::updatePage()
{
    // The GRAINS page is on show when neither the SPACE nor the CHOP page is, and the processor
    // names the grains side; the page's REC and PLAY buttons then work on the grain lane.
    gestureLane = ! spaceShown && ! chopShown && processor.uiPage.load() != 0;
    const auto page = shownPage();
    const bool color = page == Page::color;
    const bool grains = page == Page::grains;
    const bool space = page == Page::space;
    const bool chop = page == Page::chop;

    // The poll starts the transition again after the change; one it has just started stays.
    if (! transitionBegunThisPoll)
        transition.stop();

    colorTab.setToggleState(color, juce::dontSendNotification);
    grainTab.setToggleState(grains, juce::dontSendNotification);
    spaceTab.setToggleState(space, juce::dontSendNotification);
    chopTab.setToggleState(chop, juce::dontSendNotification);

    const auto show = [](juce::Component& c, bool visible) { c.setVisible(visible); };

    // CHOP page.
    for (auto* c : std::initializer_list<juce::Component*> { &chopGrid, &chopTemplates, &chopFx, &chopSub,
                                                             &glassWaveBox })
        show(*c, chop);
    for (auto& slider : chopSliders)
        show(slider, chop);
    for (auto& slider : cutSliders)
        show(slider, chop);

    // SPACE page.
    for (auto& slider : bedSliders)
        show(slider, space);
    for (auto& dial : spaceDials)
        show(dial, space);
    show(spaceFx, space);

    // Harmony, material and the colour echo: every page but GRAINS.
    for (auto* c : std::initializer_list<juce::Component*> { &rootBox, &scaleBox, &materialBox, &echoStyleBox,
                                                             &echoAmount, &echoLabel, &midiChord })
        show(*c, ! grains);

    // Gesture pattern and the colour wavetable: COLOR and CHOP.
    for (auto* c : std::initializer_list<juce::Component*> { &patternBox, &colorWaveSelect, &editColorWave,
                                                             &colorWaveScan })
        show(*c, color || chop);

    show(layerMode, color);
    show(syncToggle, color);
    show(holdToggle, color || space);

    for (auto* c : std::initializer_list<juce::Component*> { &importSample, &clearSample, &sampleLabel })
        show(*c, ! chop);
    show(sampleRootBox, color || grains);

    // GRAINS page.
    for (auto* c : std::initializer_list<juce::Component*> { &grainSource, &grainGateBox, &grainWindowBox,
                                                             &grainEnable, &grainFreeze })
        show(*c, grains);
    for (auto& slider : grainSliders)
        show(slider, grains);
    for (auto& label : grainLabels)
        show(label, grains);

    // Main sliders: COLOR, SUB PROTECT, MIX and OUTPUT on every page but GRAINS, LIFE on COLOR
    // and SPACE, the rest on COLOR only. The COLOR dial draws its own caption.
    for (size_t i = 0; i < mainSliders.size(); ++i)
    {
        bool visible = color;
        if (i == 0 || i == 6 || i == 8 || i == 9)
            visible = ! grains;
        else if (i == 10)
            visible = color || space;
        show(mainSliders[i], visible);
        show(mainLabels[i], visible && i != 0);
    }

    if (grains || space)
        waveEditor.setVisible(false);

    // Leaving the CHOP page ends any audition of a step.
    if (! chopShown)
        processor.auditionStep.exchange(-1);

    infoTick = 0;
    importSample.setButtonText(space ? "LOAD AMBIENCE" : "IMPORT SAMPLE");

    if (grains)
        grainView = processor.engine.grains.view();

    repaintAllDue = true;
    resized();
}

void VexlaSurface::setScaleLabel(float scale)
{
    const int percent = juce::roundToInt(scale * 100.0f);
    constexpr int listed[] { 70, 85, 100, 115, 130 };

    for (int i = 0; i < 5; ++i)
    {
        if (percent == listed[i])
        {
            sizeBox.setSelectedId(i + 1, juce::dontSendNotification);
            return;
        }
    }

    sizeBox.setSelectedId(0, juce::dontSendNotification);
    sizeBox.setText(juce::String(percent) + "%", juce::dontSendNotification);
}

namespace
{
// Fraction by which a smoother with the given rate (per second) moves toward its target in dt.
float approach(float rate, float dt)
{
    return 1.0f - std::exp(-rate * dt);
}

void smoothToward(float& value, float target, float rate, float dt)
{
    if (! std::isfinite(target))
        return;
    if (! std::isfinite(value))
        value = target;
    value += approach(rate, dt) * (target - value);
}

// Peak hold with a per-run decay; a published level that is not a number is ignored.
void holdPeak(float& meter, float level)
{
    meter = std::isfinite(meter) ? 0.9f * meter : 0.0f;
    if (std::isfinite(level) && level > meter)
        meter = level;
}

const std::array<std::uint64_t, 6>& templateWords()
{
    static const auto words = [] {
        std::array<std::uint64_t, 6> w {};
        for (int t = 0; t < 6; ++t)
            w[(size_t) t] = prism::packChop(prism::chopTemplate(t));
        return w;
    }();
    return words;
}

const char* const ambienceTexts[] { "AMBIENCE OFF", "AMBIENCE WAITING", "AMBIENCE FOLLOWING", "AMBIENCE TAIL" };
} // namespace

void VexlaSurface::timerCallback()
{
    transitionBegunThisPoll = false;
    auto& params = processor.parameters;

    // 1. What the page and world should be. With both page flags set (possible from a saved
    // state) the CHOP page wins, here as in the layout and the palette.
    const float morph = params.getRawParameterValue("morph")->load();
    const bool wantChop = processor.uiChop.load();
    const bool wantSpace = processor.uiSpace.load() && ! wantChop;
    const bool ruin = morph >= 0.5f;

    // 2. Time step.
    const double now = clock ? clock() : juce::Time::getMillisecondCounterHiRes();
    float dt = 1.0f / 30.0f;
    if (lastPollMs > 0.0)
        dt = (float) juce::jlimit(0.001, 0.1, (now - lastPollMs) / 1000.0);
    lastPollMs = now;

    // 3. The running transition.
    transition.advance(now);

    // 4. A picture of the surface before a page or world change, for the transition.
    juce::Image snapshot;
    const bool spaceWasShown = spaceShown;
    if (primed && ! library.isVisible())
    {
        const bool pageChange = spaceShown != wantSpace || chopShown != wantChop;
        const bool worldChange = ! wantSpace && ! wantChop && ruin != look.isDark();
        if (pageChange || worldChange)
            snapshot = createComponentSnapshot(getLocalBounds(), true, 1.0f);
    }

    // 5. RUIN lit in the Ruin world outside the SPACE page.
    ruinToggle.setToggleState(! wantSpace && ruin, juce::dontSendNotification);

    // 6. Page.
    if (spaceShown != wantSpace || chopShown != wantChop)
    {
        spaceShown = wantSpace;
        chopShown = wantChop;
        updatePage();
    }

    // 7. World. The editor around the surface fills its margins with the palette's paper, so
    // it is repainted too.
    if (look.setWorld(morph, wantSpace, wantChop))
    {
        repaintAllDue = true;
        applyPalette();
        if (auto* parent = getParentComponent())
            parent->repaint();
    }

    // 8. Entering the SPACE page or the Ruin world grows the new look out of the centre; leaving
    // them shrinks the old look into it.
    if (snapshot.isValid())
    {
        const bool reveal = (! spaceWasShown && ruin) || wantSpace;
        transition.begin(snapshot, reveal, now);
        transitionBegunThisPoll = true;
    }

    // 9. Gesture lanes: lane 0 (the COLOR knob) and the lane of the page's buttons.
    const auto colourLane = processor.gestures.status(0);
    const auto pageLane = processor.gestures.status(gestureLane ? 1 : 0);
    auto& colourDial = mainSliders[0];
    float colourValue = (float) colourDial.getValue();
    if (colourLane.playing)
    {
        colourDial.getProperties().set("gestureValue", (double) colourLane.value);
        colourValue = colourLane.value;
    }
    else
    {
        colourDial.getProperties().remove("gestureValue");
    }

    gestureRecord.setButtonText(pageLane.recording ? "END" : "REC");
    gestureRecord.setToggleState(pageLane.recording, juce::dontSendNotification);
    gesturePlay.setButtonText(pageLane.playing ? "PAUSE" : "PLAY");
    gesturePlay.setToggleState(pageLane.playing, juce::dontSendNotification);
    gesturePlay.setEnabled(true);
    undoButton.setEnabled(processor.undoAvailable.load());
    sampleRootBox.setEnabled(true);
    sampleRootBox.setAlpha(1.0f);

    const bool imprint = layerMode.getSelectedId() == 2;
    auto& tuneSlider = mainSliders[15];
    tuneSlider.setEnabled(true);
    tuneSlider.setAlpha(imprint ? 0.35f : 1.0f);
    mainLabels[15].setAlpha(imprint ? 0.35f : 1.0f);
    mainLabels[14].setText(imprint ? "IMPRINT" : "LAYER", juce::dontSendNotification);
    mainSliders[14].setTooltip(imprint
                                   ? "Transfer the sample's spectral character to the input. Follows Color; no input "
                                     "produces silence."
                                   : "Add an input-driven harmonic grain layer from your imported sample.");

    // 10. Smoothed values for painting.
    const float spaceTarget = wantSpace ? 1.0f : 0.0f;
    if (primed)
    {
        smoothToward(smoothMorph, morph, 8.0f, dt);
        smoothToward(smoothColor, colourValue, 24.0f, dt);
        smoothToward(smoothSpace, spaceTarget, 9.0f, dt);
    }
    else
    {
        smoothMorph = std::isfinite(morph) ? morph : 0.0f;
        smoothColor = std::isfinite(colourValue) ? colourValue : smoothColor;
        smoothSpace = spaceTarget;
    }
    primed = true;

    // 11. With HOLD on, the painted motion stands still (outside the SPACE page).
    if (! (holdToggle.getToggleState() && ! spaceShown))
    {
        // Painting uses the phase only as 0.35 p inside a cosine: keeping it within one period
        // draws the same picture and keeps the increment above the float's resolution forever.
        phase = std::fmod(phase + 0.27f * dt, juce::MathConstants<float>::twoPi / 0.35f);
        smoothToward(activity, processor.inputActivity.load(), 6.0f, dt);
    }

    // 12. CHOP page: the playing step and the template the pattern matches.
    if (chopShown)
    {
        const auto pattern = processor.chopPattern.load();
        shownStep = processor.chopStep.load();
        if (shownStep >= 0 && shownStep < 16)
            shownCut = (int) prism::unpackChop(pattern)[(size_t) shownStep];
        smoothToward(hitLevel, processor.chopLevel.load(), 24.0f, dt);

        int templateId = 0;
        const auto& words = templateWords();
        for (int t = 0; t < (int) words.size(); ++t)
            if (words[(size_t) t] == pattern)
                templateId = t + 1;

        if (templateId > 0)
            chopTemplates.setSelectedId(templateId, juce::dontSendNotification);
        else if (chopTemplates.getSelectedId() != 0 || chopTemplates.getText() != "Custom rhythm")
        {
            chopTemplates.setSelectedId(0, juce::dontSendNotification);
            chopTemplates.setText("Custom rhythm", juce::dontSendNotification);
        }
    }

    // 13. 60 Hz while the transition runs or the CHOP page shows, 30 Hz otherwise.
    const int period = getTimerInterval();
    if (transition.isVisible() || chopShown)
    {
        if (period > 17)
            startTimerHz(60);
    }
    else if (period >= 1 && period <= 29)
    {
        startTimerHz(30);
    }

    // 14. Meters.
    holdPeak(inputMeter, processor.inputLevel.load());
    holdPeak(outputMeter, processor.outputLevel.load());

    // 15. The program in force, also after a change from the host or the preset library.
    const int program = processor.getCurrentProgram();
    if (program != shownProgram)
    {
        shownProgram = program;
        programBox.setSelectedId(program + 1, juce::dontSendNotification);
    }

    // 16. A uiPage changed elsewhere (a program, a restored state).
    const bool grainsWanted = ! spaceShown && ! chopShown && processor.uiPage.load() != 0;
    if (grainsWanted != gestureLane)
        updatePage();

    // 17. Sample information, every tenth run.
    if (infoTick % 10 == 0)
    {
        sampleInfo = spaceShown ? processor.spaceSampleStore.info() : processor.sampleStore.info();
        showSampleInfo();
    }
    ++infoTick;

    // 18. Colours that follow the palette on every run.
    echoAmount.setColour(juce::Slider::trackColourId, look.orange);
    echoAmount.setColour(juce::Slider::textBoxTextColourId, look.ink);
    echoStyleBox.setColour(juce::ComboBox::textColourId, look.ink);
    echoLabel.setColour(juce::Label::textColourId, look.ink);
    sampleLabel.setColour(juce::Label::textColourId, look.grey);
    colorWaveSelect.setColour(juce::ComboBox::textColourId, look.ink);
    colorWaveScan.setColour(juce::Slider::trackColourId, look.orange);
    colorWaveScan.setColour(juce::Slider::textBoxTextColourId, look.ink);
    ambienceLabel.setColour(juce::Label::textColourId, look.grey);

    // 19. Ambience status, only while the space effect runs.
    int ambience = 0;
    if (params.getRawParameterValue("spaceMode")->load() > 0.5f && ! bypassToggle.getToggleState())
        ambience = juce::jlimit(0, 3, processor.ambienceStatus.load());
    ambienceLabel.setText(ambienceTexts[ambience], juce::dontSendNotification);

    // 20. Listening.
    const int monitor = processor.monitorMode.load();
    referenceCompare.setToggleState(monitor == 1, juce::dontSendNotification);
    referenceCompare.setButtonText(monitor == 1 ? "A / DRY" : "B / EFFECT");
    layerMonitor.setColour(juce::ComboBox::textColourId, look.ink);
    layerMonitor.setSelectedId(monitor >= 2 ? monitor : 1, juce::dontSendNotification);

    // 21. Performance macro (lane 2).
    const auto macroLane = processor.gestures.status(2);
    performanceSlider.setColour(juce::Slider::trackColourId, look.orange);
    performanceSlider.setColour(juce::Slider::textBoxTextColourId, look.ink);
    performanceRec.setButtonText(macroLane.recording ? "END" : "REC");
    performanceRec.setToggleState(macroLane.recording, juce::dontSendNotification);
    performancePlay.setButtonText(macroLane.playing ? "PAUSE" : "PLAY");
    performancePlay.setToggleState(macroLane.playing, juce::dontSendNotification);
    performancePlay.setEnabled(true);

    // 22. One cycle of the selected colour wavetable, rebuilt only when its key changes.
    if (colorWaveSelect.isVisible())
    {
        const int wave = (int) params.getRawParameterValue("colorWave")->load();
        float position = params.getRawParameterValue("colorWavePosition")->load();
        if (! std::isfinite(position))
            position = 0.0f;
        const int version = processor.colorWaveStore.version.load();
        if (wave != previewWave || version != previewVersion || position != previewPosition)
        {
            const auto table = wave == 5 ? processor.colorWaveStore.table() : prism::ColorWaveTable {};
            wavePreview = prism::previewColorWave(wave, position, table);
            previewFrames = wave == 5 ? (int) table.size() : (wave >= 1 && wave <= 4) ? 3 : 0;
            previewWave = wave;
            previewVersion = version;
            previewPosition = position;
            colorWaveScan.setEnabled(previewFrames >= 2);
        }
    }

    // 23. The live grain field.
    if (gestureLane)
        grainView = processor.engine.grains.view();

    // 24. What changed is repainted; what did not keeps its pixels.
    repaintChanged();
    transitionBegunThisPoll = false;
}

namespace
{
template <typename T>
void addKey(std::vector<char>& key, const T& value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* bytes = reinterpret_cast<const char*>(&value);
    key.insert(key.end(), bytes, bytes + sizeof(T));
}

void addKey(std::vector<char>& key, const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    key.insert(key.end(), utf8, utf8 + std::strlen(utf8) + 1);
}

// A lane's progress bar as drawn: its length, or nothing while the lane neither plays nor records.
float laneBar(const prism::GestureStatus& lane)
{
    return (lane.playing || lane.recording) && std::isfinite(lane.progress) ? juce::jlimit(0.0f, 1.0f, lane.progress)
                                                                            : -1.0f;
}
} // namespace

void VexlaSurface::repaintExactly(juce::Rectangle<int> area)
{
    // Where a side of the area being painted cuts an anti-aliased shape, JUCE's renderer draws
    // the cut column through another path than a repaint of the whole window does, and it can
    // come out one level apart. So every live part's area is chosen with sides that cut no
    // drawing, and grows to hold every child it touches whole (a child paints within its own
    // bounds, as in a full repaint).
    for (bool grown = true; grown;)
    {
        grown = false;
        for (auto* child : getChildren())
            if (child->isVisible() && child->getBounds().intersects(area)
                && ! area.contains(child->getBounds()))
            {
                area = area.getUnion(child->getBounds());
                grown = true;
            }
    }
    repaint(area);
}

void VexlaSurface::repaintChanged()
{
    using R = juce::Rectangle<int>;
    auto& params = processor.parameters;
    const auto page = shownPage();
    const bool grains = page == Page::grains, space = page == Page::space, chop = page == Page::chop;
    const bool all = repaintAllDue;
    repaintAllDue = false;
    if (all)
        repaint();

    // Each part collects the inputs of its drawing into partKey, then compares them with those
    // it was last repainted with. The areas hold everything the part draws, with a margin for
    // anti-aliased edges and glyphs.
    size_t index = 0;
    const auto changed = [&] {
        if (paintedParts.size() <= index)
            paintedParts.emplace_back();
        auto& painted = paintedParts[index++];
        const bool differs = painted != partKey;
        if (differs)
            painted = partKey;
        partKey.clear();
        return differs && ! all;
    };
    const auto part = [&](R area) {
        if (changed())
            repaintExactly(area);
    };

    // The status line.
    if (! grains)
        addKey(partKey, statusText());
    part({ 924, 99, 232, 31 });

    // The sample strip of the COLOR and SPACE pages.
    if (! grains && ! chop)
    {
        addKey(partKey, space);
        addKey(partKey, sampleInfo.hasSample);
        addKey(partKey, sampleInfo.overviewMin);
        addKey(partKey, sampleInfo.overviewMax);
        addKey(partKey, params.getRawParameterValue(space ? "spaceStart" : "layerPosition")->load());
    }
    part({ 30, 405, 386, 41 });

    // The flower, and the rhythm ring around it on the CHOP page: the old strokes are wiped
    // where they were, the new ones drawn where they reach.
    if (! grains)
    {
        addKey(partKey, flowerInputs());
        addKey(partKey, page);
        if (chop)
        {
            addKey(partKey, shownStep);
            addKey(partKey, shownCut);
        }
    }
    {
        if (paintedParts.size() <= index)
            paintedParts.emplace_back();
        auto& painted = paintedParts[index++];
        if (painted != partKey)
        {
            painted = partKey;
            const auto reach = grains ? R() : flowerShape.update(flowerInputs()).reach();
            auto area = paintedFlower.getUnion(reach);
            // The rhythm ring only when what it shows changed: the playing step and its cut.
            const std::pair<int, int> ring { chop ? shownStep : -2, chop ? shownCut : -2 };
            if (chop && ring != paintedRing)
                area = area.getUnion({ 474, 142, 384, 384 });
            paintedRing = ring;
            // The sides of the area run through the gaps either side of the dial ring's ticks,
            // or, for a flower that grows beyond them, along the surface's edges.
            const bool inBand = area.getY() >= 142 && area.getBottom() <= 526;
            const int left = inBand && area.getX() >= 471 ? 471 : 0;
            const int right = inBand && area.getRight() <= 886 ? 886 : getWidth();
            area = R::leftTopRightBottom(left, area.getY(), right, area.getBottom());
            if (! all && ! area.isEmpty())
                repaintExactly(area);
            paintedFlower = reach;
        }
        partKey.clear();
    }

    // The progress bar of lane 0 (main pages) or lane 1 (GRAINS page).
    addKey(partKey, laneBar(processor.gestures.status(grains ? 1 : 0)));
    part(grains ? R(788, 499, 98, 6) : R(618, 511, 98, 6));

    // The colour wavetable preview.
    if (! grains && ! space)
    {
        addKey(partKey, previewFrames);
        addKey(partKey, wavePreview);
    }
    part({ 913, 342, 241, 111 });

    // The two meters, as lit segments and the over-full-scale colour.
    for (const auto& [value, y] : { std::pair { inputMeter, space ? 371 : 469 },
                                    std::pair { outputMeter, space ? 408 : 492 } })
    {
        if (! grains)
        {
            addKey(partKey, meterSegmentsLit(value));
            addKey(partKey, std::isfinite(value) && value > 1.0f);
        }
        part({ 912, y - 4, 244, 20 });
    }

    // The SPACE page's audio state and output level.
    if (space)
    {
        addKey(partKey, inputMeter > 0.001f);
        addKey(partKey, outputMeter > 1.0f);
        float db = -60.0f;
        if (outputMeter > 0.0f && std::isfinite(outputMeter))
            db = std::max(20.0f * std::log10(outputMeter), -60.0f);
        addKey(partKey, juce::String(db, 1));
    }
    part({ 912, 448, 244, 50 });

    // The CHOP page's slice line.
    if (chop)
    {
        addKey(partKey, shownStep >= 0 && shownStep < 16 ? shownStep : -1);
        addKey(partKey, shownCut);
    }
    part({ 984, 569, 172, 30 });

    // The GRAINS page: the field with its empty-field message, the particle count and the
    // caption that names the source.
    if (grains)
    {
        const bool sampleSource = params.getRawParameterValue("granSource")->load() > 0.5f;
        const auto lane = processor.gestures.status(1);
        addKey(partKey, sampleSource);
        addKey(partKey, sampleInfo.hasSample);
        addKey(partKey, sampleInfo.seconds);
        if (sampleSource)
        {
            addKey(partKey, sampleInfo.overviewMin);
            addKey(partKey, sampleInfo.overviewMax);
        }
        addKey(partKey, grainView);
        addKey(partKey, grainSliders[0].getValue());
        addKey(partKey, lane.playing || lane.recording ? lane.value : -1.0f);
        addKey(partKey, params.getRawParameterValue("grainPosition")->load());
        addKey(partKey, params.getRawParameterValue("granEnabled")->load() > 0.5f);
    }
    part({ 28, 216, 1128, 254 });
    if (grains)
        addKey(partKey, grainView.activeCount);
    part({ 890, 469, 270, 34 });
    if (grains)
        addKey(partKey, params.getRawParameterValue("granSource")->load() > 0.5f);
    part({ 26, 759, 1130, 35 });

    // Children that draw live state they are not told about: the COLOR dial shows a replayed
    // gesture's value, the rhythm strip the playing step and the pattern as the processor has it.
    if (const auto* replayed = mainSliders[0].getProperties().getVarPointer("gestureValue"))
        addKey(partKey, (double) *replayed);
    if (changed())
        mainSliders[0].repaint();
    if (chop)
    {
        addKey(partKey, processor.chopPattern.load());
        addKey(partKey, processor.chopStep.load());
        addKey(partKey, processor.cutLocks.load());
        for (const auto& detail : processor.cutDetails)
            addKey(partKey, detail.load());
    }
    if (changed())
        chopGrid.repaint();
}

void VexlaSurface::showSampleInfo()
{
    // The store sets its status to the sample's name after every successful load, so a different
    // status beside a current sample is a failed load newer than that sample: show the failure
    // (the old sample stays current and audible) rather than the old name, which would read as
    // success.
    juce::String text;
    if (sampleInfo.loading)
        text = sampleInfo.status;
    else if (sampleInfo.status.isNotEmpty() && (! sampleInfo.hasSample || sampleInfo.status != sampleInfo.name))
        text = sampleInfo.status;
    else if (sampleInfo.hasSample)
        text = sampleInfo.name + "  /  " + juce::String(sampleInfo.seconds, 2) + " s";
    else
        text = "Drop a sample here. WAV / AIFF / FLAC / MP3";
    sampleLabel.setText(text, juce::dontSendNotification);
}

void VexlaSurface::applyPalette()
{
    const auto paper = look.paper, ink = look.ink, rule = look.rule, acid = look.acid, orange = look.orange;
    const juce::Colour light { 0xffeeeaf4 };

    programBox.setColour(juce::ComboBox::textColourId, paper);
    for (auto* box : std::initializer_list<juce::ComboBox*> { &rootBox, &scaleBox, &materialBox, &patternBox, &sizeBox, &sampleRootBox, &grainSource,
                       &grainGateBox, &grainWindowBox, &layerMode, &colorWaveSelect, &chopTemplates, &glassWaveBox })
        box->setColour(juce::ComboBox::textColourId, ink);

    waveEditor.palette(paper, ink, rule, orange);

    const auto linearBar = [&](juce::Slider& slider) {
        slider.setColour(juce::Slider::trackColourId, orange);
        slider.setColour(juce::Slider::textBoxTextColourId, ink);
    };
    for (auto& slider : chopSliders)
        linearBar(slider);
    for (auto& slider : cutSliders)
        linearBar(slider);
    for (auto& slider : bedSliders)
        linearBar(slider);

    for (auto& dial : spaceDials)
    {
        dial.setColour(juce::Slider::rotarySliderFillColourId, orange);
        dial.setColour(juce::Slider::textBoxTextColourId, ink);
    }

    // Main rotaries: COLOR, PRISM, DECAY, ATTACK, MOTION, RATE, WIDTH.
    for (size_t i : { 0u, 1u, 2u, 3u, 4u, 5u, 7u })
    {
        mainLabels[i].setColour(juce::Label::textColourId, light);
        mainSliders[i].setColour(juce::Slider::rotarySliderFillColourId,
                                 i == 0 ? orange : (i == 1 || i == 4) ? acid : light);
        mainSliders[i].setColour(juce::Slider::trackColourId, orange);
    }

    // Main linear sliders: SUB PROTECT, MIX, OUTPUT, LIFE, DRIVE, FRACTURE, MORPH, LAYER, TUNE.
    for (size_t i : { 6u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u })
    {
        mainLabels[i].setColour(juce::Label::textColourId, ink);
        mainSliders[i].setColour(juce::Slider::rotarySliderFillColourId, light);
        mainSliders[i].setColour(juce::Slider::trackColourId, orange);
        mainSliders[i].setColour(juce::Slider::textBoxTextColourId, ink);
    }

    for (size_t i = 0; i < grainSliders.size(); ++i)
        grainSliders[i].setColour(juce::Slider::rotarySliderFillColourId,
                                  (i == 0 || i == 3 || i == 6) ? acid : light);

    const bool dark = look.isDark();
    keyboard.setColour(juce::MidiKeyboardComponent::whiteNoteColourId, dark ? rule : juce::Colour(lightKey));
    keyboard.setColour(juce::MidiKeyboardComponent::blackNoteColourId, dark ? paper : ink);
    keyboard.setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, orange.withAlpha(0.9f));
}

void VexlaSurface::resized()
{
    const auto whole = getLocalBounds();
    transition.setBounds(whole);
    library.setBounds(whole);
    waveEditor.setBounds(whole);

    // Top bar.
    constexpr int barY = 24, barH = 34;
    colorTab.setBounds(317, barY, 74, barH);
    grainTab.setBounds(398, barY, 76, barH);
    ruinToggle.setBounds(481, barY, 55, barH);
    spaceTab.setBounds(543, barY, 52, barH);
    chopTab.setBounds(601, barY, 64, barH);
    mutateButton.setBounds(672, barY, 61, barH);
    scopeButton.setBounds(737, barY, 20, barH);
    undoButton.setBounds(763, barY, 34, barH);
    programBox.setBounds(804, barY, 119, barH);
    libraryButton.setBounds(929, barY, 62, barH);
    sizeBox.setBounds(998, barY, 64, barH);
    bypassToggle.setBounds(1070, barY, 82, barH);

    // CHOP page.
    chopTemplates.setBounds(32, 344, 213, 30);
    chopSub.setBounds(268, 344, 143, 30);
    chopFx.setBounds(1016, 539, 136, 30);
    for (size_t i = 0; i < chopSliders.size(); ++i)
        chopSliders[i].setBounds(155, 389 + 34 * (int) i, 255, 27);
    chopGrid.setBounds(32, 638, 1120, 144);
    for (size_t i = 0; i < cutSliders.size(); ++i)
        cutSliders[i].setBounds(268 + 163 * (int) i, 566, 154, 24);
    glassWaveBox.setBounds(768, 565, 193, 27);

    // Bottom row.
    for (size_t i = 0; i < statusToggles.size(); ++i)
        statusToggles[i].setBounds(28 + 71 * (int) i, 866, 65, 23);
    ambienceLabel.setBounds(248, 866, 146, 23);
    referenceCompare.setBounds(403, 866, 93, 23);
    layerMonitor.setBounds(504, 866, 149, 23);
    performanceSlider.setBounds(722, 867, 174, 21);
    macroMap.setBounds(902, 866, 45, 23);
    performanceRec.setBounds(954, 866, 45, 23);
    performancePlay.setBounds(1007, 866, 58, 23);

    // Ambience bed (SPACE page).
    bedSliders[0].setBounds(32, 475, 178, 25);
    bedSliders[1].setBounds(235, 475, 179, 25);
    bedSliders[2].setBounds(276, 567, 211, 28);
    bedSliders[3].setBounds(520, 567, 211, 28);

    // Colour wavetable.
    colorWaveSelect.setBounds(915, 364, 160, 28);
    editColorWave.setBounds(1083, 364, 69, 28);
    colorWaveScan.setBounds(955, 431, 197, 24);

    // Second row.
    rootBox.setBounds(32, 105, 76, 30);
    scaleBox.setBounds(122, 105, 205, 30);
    materialBox.setBounds(362, 105, 170, 30);
    midiChord.setBounds(570, 104, 146, 32);
    patternBox.setBounds(753, 105, 156, 30);

    mainSliders[0].setBounds(488, 156, 356, 356);

    // Rotary row: PRISM, DECAY, ATTACK, MOTION, RATE, WIDTH, each caption 9 units left of its dial.
    constexpr int rotaryRow[] { 1, 2, 3, 4, 5, 7 };
    constexpr int rotaryX[] { 44, 237, 430, 623, 816, 1009 };
    for (int k = 0; k < 6; ++k)
    {
        const auto i = (size_t) rotaryRow[k];
        mainLabels[i].setBounds(rotaryX[k] - 9, 641, 140, 20);
        mainSliders[i].setBounds(rotaryX[k], 663, 122, 111);
    }

    // Right column: MIX, OUTPUT and the colour echo.
    mainLabels[8].setBounds(915, 155, 210, 20);
    mainSliders[8].setBounds(915, 177, 236, 30);
    mainLabels[9].setBounds(915, 212, 210, 20);
    mainSliders[9].setBounds(915, 234, 236, 30);
    echoLabel.setBounds(915, 274, 100, 24);
    echoStyleBox.setBounds(1016, 273, 136, 26);
    echoAmount.setBounds(915, 309, 236, 30);

    // The space dials stand where the rotary row stands.
    spaceDials[4].setBounds(mainSliders[1].getBounds());
    spaceDials[0].setBounds(mainSliders[2].getBounds());
    spaceDials[5].setBounds(mainSliders[3].getBounds());
    spaceDials[1].setBounds(mainSliders[4].getBounds());
    spaceDials[2].setBounds(mainSliders[5].getBounds());
    spaceDials[3].setBounds(mainSliders[7].getBounds());

    // Texture row: LIFE, DRIVE, FRACTURE, MORPH, then SYNC, HOLD and SPACE FX (in SYNC's place).
    for (int k = 0; k < 4; ++k)
    {
        const auto i = (size_t) (10 + k);
        mainLabels[i].setBounds(32 + 244 * k, 532, 212, 20);
        mainSliders[i].setBounds(32 + 244 * k, 562, 212, 30);
    }
    syncToggle.setBounds(1016, 531, 136, 27);
    holdToggle.setBounds(1016, 568, 136, 27);
    spaceFx.setBounds(1016, 531, 136, 27);

    mainLabels[6].setBounds(32, 813, 112, 24);
    mainSliders[6].setBounds(144, 809, 235, 30);
    keyboard.setBounds(452, 809, 700, 53);

    // Controls with a second place on the GRAINS page; the others keep their last bounds there.
    if (gestureLane)
    {
        grainSource.setBounds(32, 105, 173, 30);
        grainGateBox.setBounds(219, 105, 155, 30);
        sampleRootBox.setBounds(392, 105, 93, 30);
        grainWindowBox.setBounds(507, 105, 142, 30);
        grainEnable.setBounds(678, 104, 128, 32);
        grainFreeze.setBounds(819, 104, 128, 32);
        importSample.setBounds(934, 176, 148, 32);
        clearSample.setBounds(1090, 176, 62, 32);
        sampleLabel.setBounds(32, 476, 730, 21);
        gestureRecord.setBounds(790, 475, 44, 23);
        gesturePlay.setBounds(840, 475, 44, 23);
    }
    else
    {
        sampleRootBox.setBounds(306, 351, 108, 30);
        importSample.setBounds(32, 351, 141, 30);
        clearSample.setBounds(181, 351, 58, 30);
        sampleLabel.setBounds(32, 385, 382, 18);
        gestureRecord.setBounds(620, 487, 44, 23);
        gesturePlay.setBounds(670, 487, 44, 23);
        layerMode.setBounds(272, 316, 142, 26);
        mainLabels[14].setBounds(32, 455, 60, 18);
        mainSliders[14].setBounds(32, 475, 211, 25);
        mainLabels[15].setBounds(270, 455, 80, 18);
        mainSliders[15].setBounds(270, 475, 144, 25);
    }

    for (size_t i = 0; i < grainSliders.size(); ++i)
    {
        grainLabels[i].setBounds(24 + 144 * (int) i, 551, 132, 22);
        grainSliders[i].setBounds(32 + 144 * (int) i, 579, 116, 114);
    }
}
