#pragma once

// Helpers shared by the host tests: where the built bundle is, how a host loads it, and small
// rendering and measuring tools for what comes out of it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

namespace hosttest
{
// The plug-in binary inside the bundle and the bundle folder itself.
juce::File vst3Binary();
juce::File vst3Bundle();

// The component class of the bundle as a VST3 host's scan describes it (scanned once per process);
// empty name when the scan found nothing.
const juce::PluginDescription& vexlaDescription();

// A new instance created through juce::VST3PluginFormat and prepared for stereo in and out at the
// given rate and block size. Null when the bundle could not be loaded; `error` says why.
std::unique_ptr<juce::AudioPluginInstance> createVexla(double sampleRate, int blockSize,
                                                       juce::String& error);

// Host order of the plug-in's own parameters: ID and display name.
struct ExpectedParameter
{
    const char* id;
    const char* name;
};
extern const std::array<ExpectedParameter, 73> expectedParameters;

// Host index of a parameter ID, or -1.
int hostIndexOf(const char* id);

// Sets a parameter by its ID through the host's parameter interface (normalised value).
void setNormalised(juce::AudioPluginInstance& plugin, const char* id, float normalised);
float getNormalised(juce::AudioPluginInstance& plugin, const char* id);

// Runs a stereo signal through the plug-in in blocks of `blockSize`. MIDI events are given with
// absolute sample positions and handed to the block they fall in. With `hostBypass` the host's
// bypassed entry is used for every block.
void render(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                          juce::AudioBuffer<float>& output, int blockSize,
                          const juce::MidiBuffer& midi = {}, bool hostBypass = false);

// Signal helpers.
juce::AudioBuffer<float> silence(int numSamples);
juce::AudioBuffer<float> noise(int numSamples, float level, juce::int64 seed);
double rms(const juce::AudioBuffer<float>& buffer, int channel, int start, int end);
double rmsDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                     int channel, int start, int end);
bool allFinite(const juce::AudioBuffer<float>& buffer);
int peakIndex(const juce::AudioBuffer<float>& buffer, int channel);
} // namespace hosttest
