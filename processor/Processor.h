#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

// Placeholder shell; the full processor replaces it.
class ZindoVexlaProcessor : public juce::AudioProcessor
{
public:
    ZindoVexlaProcessor();
    ~ZindoVexlaProcessor() override;

    // Whether this deliverable takes MIDI input: a build setting (ZINDO_VEXLA_MIDI_INPUT).
    static bool midiInputWanted() noexcept;

    const juce::String getName() const override { return "Zindo Vexla Free"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool acceptsMidi() const override { return midiInputWanted(); }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 8.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};
