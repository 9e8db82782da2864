#pragma once

#include "engine/ColorWave.h"
#include "engine/Engine.h"
#include "engine/Gestures.h"
#include "engine/SampleStore.h"
#include "engine/Settings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// The one audio processor of the system: buses, the 73 parameters, the engine and every store the
// editor works on, and the per-block audio routine that turns raw parameter values, the host
// transport and incoming MIDI into per-sample engine frames.
class ZindoVexlaProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numParameters = 73;
    static constexpr int latencySamples = 2048;
    static constexpr double fallbackBpm = 140.0;

    // Host order of the parameters; the index every table of the processor uses.
    struct Index
    {
        // The C library declares a function sync(): clang's -Wshadow counts the enumerator of
        // the same name as shadowing it, though the two never meet.
       #if defined(__clang__)
        #pragma clang diagnostic push
        #pragma clang diagnostic ignored "-Wshadow"
       #endif
        enum : int
        {
            colour, spectral, decay, material, motion, rate, width, mix, lowcut, transient, output, root, scale,
            midi, bypass,
            morph, life, drive, fracture, freeze, sync, pattern, seed,
            layer, sampleRoot, layerTune,
            granEnabled, granSource, granMix, grainSize, grainDensity, grainPosition, grainSpray, grainPitch,
            grainSpread, grainReverse, grainScan, grainFreeze, grainGate, grainWindow,
            layerPosition, layerMode, gesturePlay, gestureBars,
            colorEcho, echoStyle,
            spaceMode, spaceRoom, spacePattern, spaceWash, spaceEcho, spaceTime, spaceFeedback,
            colorWave, colorWavePosition,
            chopEnabled, chopSub, chopEdge, chopSwing, chopGhost, cutPunch, cutGlass, cutTear, cutGlassWave,
            spaceBed, spaceDuck, spaceTone, spaceStart, spaceSend,
            performance, performanceScan, performanceGlass, performanceBed,
            count
        };
       #if defined(__clang__)
        #pragma clang diagnostic pop
       #endif
    };

    static constexpr std::array<const char*, numParameters> ids {
        "colour", "spectral", "decay", "material", "motion", "rate", "width", "mix", "lowcut", "transient",
        "output", "root", "scale", "midi", "bypass",
        "morph", "life", "drive", "fracture", "freeze", "sync", "pattern", "seed",
        "layer", "sampleRoot", "layerTune",
        "granEnabled", "granSource", "granMix", "grainSize", "grainDensity", "grainPosition", "grainSpray",
        "grainPitch", "grainSpread", "grainReverse", "grainScan", "grainFreeze", "grainGate", "grainWindow",
        "layerPosition", "layerMode", "gesturePlay", "gestureBars",
        "colorEcho", "echoStyle",
        "spaceMode", "spaceRoom", "spacePattern", "spaceWash", "spaceEcho", "spaceTime", "spaceFeedback",
        "colorWave", "colorWavePosition",
        "chopEnabled", "chopSub", "chopEdge", "chopSwing", "chopGhost", "cutPunch", "cutGlass", "cutTear",
        "cutGlassWave",
        "spaceBed", "spaceDuck", "spaceTone", "spaceStart", "spaceSend",
        "performance", "performanceScan", "performanceGlass", "performanceBed"
    };

    // Defaults in real units (choice: index; switch: 0 or 1), host order.
    static constexpr std::array<float, numParameters> defaults {
        0.94f, 0.3f, 0.55f, 0.0f, 0.18f, 0.35f, 0.65f, 0.9f, 100.0f, 0.22f, -3.0f, 0.0f, 0.0f, 0.0f, 0.0f,
        0.0f, 0.28f, 0.45f, 0.5f, 0.0f, 1.0f, 0.0f, 17.0f,
        0.0f, 60.0f, 0.0f,
        0.0f, 0.0f, 0.55f, 110.0f, 24.0f, 0.7f, 0.35f, 0.0f, 0.75f, 0.15f, 0.12f, 0.0f, 0.0f, 0.0f,
        0.15f, 0.0f, 1.0f, 2.0f,
        0.0f, 0.0f,
        0.0f, 1.0f, 1.0f, 0.55f, 0.35f, 360.0f, 0.43f,
        0.0f, 0.0f,
        0.0f, 0.0f, 3.0f, 0.0f, 0.68f, 0.85f, 0.85f, 0.85f, 4.0f,
        0.0f, 0.45f, 0.65f, 0.0f, 0.25f,
        0.0f, 0.72f, 0.6f, -0.7f
    };

    static_assert(Index::count == numParameters, "the index list covers every parameter");

    ZindoVexlaProcessor();
    ~ZindoVexlaProcessor() override;
    ZindoVexlaProcessor(const ZindoVexlaProcessor&) = delete;
    ZindoVexlaProcessor& operator=(const ZindoVexlaProcessor&) = delete;

    // Whether this deliverable takes MIDI input: a build setting (ZINDO_VEXLA_MIDI_INPUT).
    static bool midiInputWanted() noexcept;

    // The 73 parameters in host order.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    // ---- juce::AudioProcessor ------------------------------------------------------------------
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Reads a saved state (host project, preset file). True when the bytes were a state of this
    // processor and were loaded; false when they were refused, and then nothing changed.
    bool loadState(const void* data, int sizeInBytes);
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // ---- the system's own entries ----------------------------------------------------------------
    // The block routine: bypass forces the engine's bypass on; mergeKeyboard adds the on-screen
    // keyboard's notes to the block's MIDI.
    void process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed, bool mergeKeyboard) noexcept;

    // One MIDI message onto the engine's note state (note on/off, all notes/sound off, sustain).
    void handleMidi(const juce::MidiMessage& message) noexcept;

    // Message thread: sets a parameter in its real units, wrapped in a host change gesture.
    // Unknown IDs and non-finite values are ignored.
    void setParameterValue(const char* id, float value);

    // The engine's settings record from the current raw values (audio thread or prepare).
    prism::Settings readSettings() const noexcept;

    // Text of a percent parameter ("94 %") and the value typed text means ("50 %", "50%" or "50"
    // give 0.5; NaN when the text holds no number).
    static juce::String percentText(float value, int maximumLength);
    static float percentValue(const juce::String& text);

    // Raw value of a parameter by host index; a non-finite value reads as the default.
    float raw(int index) const noexcept;

    // ---- factory programs --------------------------------------------------------------------------
    // Sound category (1 bass, 2 texture, 3 glitch, 4 granular, 5 space, 6 production tasks), one-line
    // hint and requirement line ("" for most) of a program; usable without a processor.
    static int getProgramCategory(int index);
    static const char* getProgramHint(int index);
    static const char* getProgramRequirements(int index);

    // ---- mutation (message thread) -------------------------------------------------------------------
    // A random variation of the texture and/or rhythm parameters (by `mutationScope`), recorded for
    // one level of undo unless a program change or a state load overlapped it.
    void mutate();
    // Puts back the values from before the last recorded mutation, for every parameter it wrote that
    // still holds the mutated value.
    void undoMutate();

    // ---- members ----------------------------------------------------------------------------------
    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<float> outputLevel { 0.0f };
    std::atomic<float> inputActivity { 0.0f };
    std::atomic<int> heldNotes { 0 };
    std::atomic<int> monitorMode { 0 };
    std::atomic<int> ambienceStatus { 0 };     // 0 off, 1 waiting, 2 following, 3 tail
    std::atomic<int> mutationScope { 0 };      // 0 all, 1 texture, 2 rhythm
    prism::Gestures gestures;
    prism::SampleStore sampleStore;            // colour layer, material imprint, granular SAMPLE source
    prism::SampleStore spaceSampleStore;       // ambience bed
    prism::ColorWaveStore colorWaveStore;
    std::atomic<float> uiScale { 0.85f };
    std::atomic<int> uiPage { 0 };             // 0 colour, 1 grains
    std::atomic<bool> uiSpace { false };
    std::atomic<bool> uiChop { false };
    std::atomic<int> chopStep { -1 };
    std::atomic<float> chopLevel { 0.0f };
    std::array<std::atomic<int>, 16> cutDetails {};
    std::atomic<int> auditionStep { -1 };
    std::atomic<int> cutLocks { 0 };
    std::atomic<std::uint64_t> chopPattern;
    prism::Engine engine;
    std::array<std::atomic<float>*, numParameters> rawValues {};
    std::atomic<int> currentProgram { 0 };
    std::mutex undoMutex;
    std::array<float, numParameters> undoBefore {};
    std::array<float, numParameters> undoAfter {};
    std::array<bool, numParameters> undoChanged {};
    std::atomic<bool> undoAvailable { false };
    std::atomic<int> stateGeneration { 0 };

private:
    int rawInt(int index) const noexcept;
    static juce::ValueTree freshState();
    // The tree a save writes; without what the reader does not know when keepUnknown is false.
    juce::ValueTree stateTree(bool keepUnknown);
    std::array<float, numParameters> rawSnapshot() const noexcept;
    void settleSwitches();

    // The block's MIDI with the on-screen keyboard merged in, in a buffer of our own with room
    // reserved up front, so the audio thread grows neither the host's buffer nor ours.
    juce::MidiBuffer blockMidi;
    static constexpr int blockMidiBytes = 32768;
    static constexpr int keyboardMidiBytes = 4096;   // of those, kept free for the keys

    // The engine runs the block in runs of frames between MIDI events: each frame's lane values
    // first, then the run; a mono bus takes the run's two sides here before they are folded.
    static constexpr int runFrames = 256;
    std::array<prism::Engine::FrameControls, runFrames> runControls {};
    std::array<float, runFrames> runLeft {}, runRight {};
    bool rawSwitch(int index) const noexcept;
};
