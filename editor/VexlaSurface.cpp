#include "editor/VexlaSurface.h"

#include "processor/Processor.h"

#include <cmath>

namespace
{
constexpr int designWidth = 1180;
constexpr int designHeight = 892;

constexpr float rotaryStart = 1.2f * juce::MathConstants<float>::pi;
constexpr float rotaryEnd = 2.8f * juce::MathConstants<float>::pi;

constexpr juce::uint32 lightKey = 0xffe0e3d6;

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
        case 5: return juce::String(value, value < 1.0 ? 2 : 1) + " Hz";
        case 6: return juce::String(juce::roundToInt(value)) + " Hz";
        case 9: return juce::String(value, 1) + " dB";
        case 15: return juce::String(value, 1) + " st";
        default: return {};
    }
}

juce::String VexlaSurface::grainSliderText(int index, double value)
{
    switch (index)
    {
        case 0: return juce::String(value, 1) + " ms";
        case 1: return juce::String(value, 1) + " /s";
        case 3: return juce::String(value, 2) + " st";
        case 6: return juce::String(value, 2);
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
    colorTab.setComponentID("colorTab");
    grainTab.setComponentID("grainTab");
    importSample.setComponentID("importSample");

    for (int note = 36; note <= 84; ++note)
        sampleRootBox.addItem(juce::MidiMessage::getMidiNoteName(note, true, true, 4), note - 35);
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

    // Gesture recording of the page's lane.
    gestureRecord.setComponentID("gestureRecord");
    gesturePlay.setComponentID("gesturePlay");
    addAndMakeVisible(gestureRecord);
    addAndMakeVisible(gesturePlay);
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

    // The on-screen keyboard: three octaves from C3.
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

    // Colour wavetable choice, editor and scan.
    fillColourWaves(colorWaveSelect);
    colorWaveSelect.setComponentID("colorWaveSelect");
    colorWaveSelect.setTooltip("Choose the waveform of the MIDI- or scale-tuned Color layer. Classic restores the "
                               "original sine.");
    addAndMakeVisible(colorWaveSelect);
    attach(colorWaveSelect, "colorWave");
    editColorWave.setComponentID("editColorWave");
    editColorWave.setTooltip("Draw a custom cycle or import a multi-frame wavetable");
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
    addAndMakeVisible(referenceCompare);
    layerMonitor.setComponentID("layerMonitor");
    fill(layerMonitor, { "FULL MIX", "COLOR ONLY", "AMBIENCE ONLY", "TAILS ONLY" });
    layerMonitor.setTooltip("Audition an isolated component. Select Full Mix to return.");
    addAndMakeVisible(layerMonitor);

    setUpLinearSlider(performanceSlider, "performance");
    performanceSlider.setVisible(true);
    performanceSlider.setTooltip("Performance Macro. Automate it in the host or record a loop with REC.");

    performanceRec.setComponentID("performanceRec");
    performancePlay.setComponentID("performancePlay");
    addAndMakeVisible(macroMap);
    addAndMakeVisible(performanceRec);
    addAndMakeVisible(performancePlay);

    updatePage();
    timerCallback();
    startTimerHz(30);
}

VexlaSurface::~VexlaSurface()
{
    stopTimer();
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

void VexlaSurface::selectPage(int page)
{
    processor.uiSpace.exchange(false);
    processor.uiChop.exchange(false);
    processor.uiPage.exchange(page > 0 ? 1 : 0);
    timerCallback();
}

void VexlaSurface::updatePage()
{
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

void VexlaSurface::timerCallback()
{
    repaint();
}

void VexlaSurface::paint(juce::Graphics& g)
{
    g.fillAll(look.paper);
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

void VexlaSurface::mouseDown(const juce::MouseEvent&)
{
}

void VexlaSurface::mouseDrag(const juce::MouseEvent&)
{
}

bool VexlaSurface::isInterestedInFileDrag(const juce::StringArray&)
{
    return false;
}

void VexlaSurface::filesDropped(const juce::StringArray&, int, int)
{
}
