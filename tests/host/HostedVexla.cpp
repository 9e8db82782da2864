/*
 * Finds the built VST3 bundle from a path fixed at build time, scans it once through JUCE's VST3
 * host format and creates instances prepared for stereo, as a host would. Parameters are reached
 * by ID: the position of an ID in expectedParameters is used as the index into the instance's
 * getParameters(), and setNormalised and getNormalised go through that lookup. render feeds a
 * whole input through the plug-in in fixed blocks and hands each block the MIDI events that fall
 * in it. The remaining helpers make stereo silence or seeded noise and measure RMS, RMS
 * difference, finiteness and peak position.
 */
#include "HostedVexla.h"

#include <cmath>
#include <cstring>

namespace hosttest
{
juce::File vst3Binary()
{
    // The path is the VEXLA_VST3_BINARY macro, read as UTF-8.
    return juce::File(juce::String::fromUTF8(VEXLA_VST3_BINARY));
}

juce::File vst3Bundle()
{
    // <bundle>.vst3/Contents/<arch>-linux/<name>.so
    return vst3Binary().getParentDirectory().getParentDirectory().getParentDirectory();
}

const juce::PluginDescription& vexlaDescription()
{
    // A function-local static, so the scan runs only on the first call; a failed scan is kept as
    // an empty description, and later calls do not scan again.
    static const juce::PluginDescription description = [] {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, vst3Bundle().getFullPathName());
        // Only the first type found is used. A default-constructed description has an empty name,
        // which createVexla treats as "nothing found".
        return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
    }();
    return description;
}

std::unique_ptr<juce::AudioPluginInstance> createVexla(double sampleRate, int blockSize,
                                                       juce::String& error)
{
    const auto& description = vexlaDescription();
    // An empty name means the cached scan found no class, so no instance can be created.
    if (description.name.isEmpty())
    {
        error = "no plug-in class found in " + vst3Bundle().getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    // On failure the format writes its reason into `error`, and returning null hands that reason
    // to the caller.
    auto plugin = format.createInstanceFromDescription(description, sampleRate, blockSize, error);
    if (plugin == nullptr)
        return nullptr;

    // What a host does before playing: ask for stereo in and out, then prepare.
    auto layout = plugin->getBusesLayout();
    // A bus is switched to stereo only if the plug-in reports it.
    if (layout.inputBuses.size() > 0)
        layout.inputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    if (layout.outputBuses.size() > 0)
        layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    plugin->setBusesLayout(layout);
    // Rate and block size are set before prepareToPlay, so they are in place when the plug-in
    // prepares.
    plugin->setRateAndBufferSizeDetails(sampleRate, blockSize);
    plugin->prepareToPlay(sampleRate, blockSize);
    return plugin;
}

// Position is meaning here: entry i is assumed to be host parameter i. Inserting or reordering an
// entry shifts every later lookup through hostIndexOf and parameterFor.
const std::array<ExpectedParameter, 73> expectedParameters {{
    { "colour", "Color" },
    { "spectral", "Prism" },
    { "decay", "Decay" },
    { "material", "Material" },
    { "motion", "Motion" },
    { "rate", "Motion Rate" },
    { "width", "Width" },
    { "mix", "Mix" },
    { "lowcut", "Low Protect" },
    { "transient", "Attack Protect" },
    { "output", "Output" },
    { "root", "Root" },
    { "scale", "Harmony" },
    { "midi", "MIDI Harmony" },
    { "bypass", "Bypass" },
    { "morph", "Vexla / Ruin" },
    { "life", "Life" },
    { "drive", "Ruin Drive" },
    { "fracture", "Fracture" },
    { "freeze", "Hold Texture" },
    { "sync", "Tempo Sync" },
    { "pattern", "Gesture" },
    { "seed", "Variation Seed" },
    { "layer", "Sample Color Layer" },
    { "sampleRoot", "Sample Root Note" },
    { "layerTune", "Layer Transpose" },
    { "granEnabled", "Granular Enable" },
    { "granSource", "Grain Source" },
    { "granMix", "Grain Mix" },
    { "grainSize", "Grain Size" },
    { "grainDensity", "Grain Density" },
    { "grainPosition", "Grain Position" },
    { "grainSpray", "Grain Spray" },
    { "grainPitch", "Grain Pitch" },
    { "grainSpread", "Grain Spread" },
    { "grainReverse", "Grain Reverse" },
    { "grainScan", "Grain Scan" },
    { "grainFreeze", "Freeze Grain Buffer" },
    { "grainGate", "Grain Trigger" },
    { "grainWindow", "Grain Window" },
    { "layerPosition", "Color Layer Position" },
    { "layerMode", "Sample Color Mode" },
    { "gesturePlay", "Gesture Playback" },
    { "gestureBars", "Gesture Record Length" },
    { "colorEcho", "Color Echo" },
    { "echoStyle", "Color Echo Style" },
    { "spaceMode", "Zadar Erududizav" },
    { "spaceRoom", "Space Reverb" },
    { "spacePattern", "Space Delay" },
    { "spaceWash", "Space Reverb Mix" },
    { "spaceEcho", "Space Delay Mix" },
    { "spaceTime", "Space Delay Time" },
    { "spaceFeedback", "Space Feedback" },
    { "colorWave", "Color Wavetable" },
    { "colorWavePosition", "Color Wave Position" },
    { "chopEnabled", "Cutvexla Enable" },
    { "chopSub", "Cutvexla Sub Lock" },
    { "chopEdge", "Cutvexla Edge" },
    { "chopSwing", "Cutvexla Swing" },
    { "chopGhost", "Cutvexla Ghost Level" },
    { "cutPunch", "Punch Depth" },
    { "cutGlass", "Glass Depth" },
    { "cutTear", "Tear Depth" },
    { "cutGlassWave", "Glass Wavetable" },
    { "spaceBed", "Ambience Level" },
    { "spaceDuck", "Ambience Duck" },
    { "spaceTone", "Ambience Tone" },
    { "spaceStart", "Ambience Start" },
    { "spaceSend", "Ambience Space Send" },
    { "performance", "Performance Macro" },
    { "performanceScan", "Macro to Color Scan" },
    { "performanceGlass", "Macro to Cut Glass" },
    { "performanceBed", "Macro to Ambience" },
}};

// Linear search with strcmp. The first match wins, and an unknown ID gives -1. `id` must be a
// NUL-terminated string.
int hostIndexOf(const char* id)
{
    for (size_t i = 0; i < expectedParameters.size(); ++i)
        if (std::strcmp(expectedParameters[i].id, id) == 0)
            return (int) i;
    return -1;
}

// Null when the ID is unknown or its table index lies beyond the plug-in's parameter list. For
// example, a plug-in exposing only 60 parameters gives null for the entry at index 70.
static juce::AudioProcessorParameter* parameterFor(juce::AudioPluginInstance& plugin, const char* id)
{
    const auto index = hostIndexOf(id);
    const auto& params = plugin.getParameters();
    return index >= 0 && index < params.size() ? params[index] : nullptr;
}

// An unknown ID is silently ignored. Begin and end gesture bracket the change, the way an
// automation or UI edit arrives.
void setNormalised(juce::AudioPluginInstance& plugin, const char* id, float normalised)
{
    if (auto* p = parameterFor(plugin, id))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost(normalised);
        p->endChangeGesture();
    }
}

// -1 lies outside the normalised 0..1 range, so it marks a missing parameter.
float getNormalised(juce::AudioPluginInstance& plugin, const char* id)
{
    auto* p = parameterFor(plugin, id);
    return p != nullptr ? p->getValue() : -1.0f;
}

// Blocks are blockSize long, except the last, which gets the remainder. For example, 1000 samples
// with blockSize 441 run as 441, 441 and 118.
void render(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
            juce::AudioBuffer<float>& output, int blockSize, const juce::MidiBuffer& midi,
            bool hostBypass)
{
    const int total = input.getNumSamples();
    // Output is always two channels and as long as the input; its old content is not kept.
    output.setSize(2, total, false, false, true);
    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer blockMidi;

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min(blockSize, total - start);
        block.setSize(2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, input, std::min(ch, input.getNumChannels() - 1), start, n);

        // MIDI is cleared per block, so no event reaches two blocks. Each event in [start, start +
        // n) is rebased to its offset in the block; events beyond the input's length never reach
        // the plug-in.
        blockMidi.clear();
        for (const auto event : midi)
            if (event.samplePosition >= start && event.samplePosition < start + n)
                blockMidi.addEvent(event.getMessage(), event.samplePosition - start);

        if (hostBypass)
            plugin.processBlockBypassed(block, blockMidi);
        else
            plugin.processBlock(block, blockMidi);

        // The processed block replaces input in place, and is copied back to the same absolute
        // position.
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom(ch, start, block, ch, 0, n);
    }
}

juce::AudioBuffer<float> silence(int numSamples)
{
    juce::AudioBuffer<float> buffer(2, numSamples);
    // A freshly sized AudioBuffer holds undefined data, so it must be cleared to be silent.
    buffer.clear();
    return buffer;
}

juce::AudioBuffer<float> noise(int numSamples, float level, juce::int64 seed)
{
    // The same seed gives the same noise. The left channel takes the first numSamples draws and
    // the right the next, so the sides differ. Values lie in [-level, level).
    juce::Random random(seed);
    juce::AudioBuffer<float> buffer(2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(ch, i, level * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

// Accumulated in double over the half-open range [start, end). An empty or reversed range gives 0.
// A constant 0.5 gives 0.5.
double rms(const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += (double) buffer.getSample(channel, i) * buffer.getSample(channel, i);
    return end > start ? std::sqrt(sum / (end - start)) : 0.0;
}

// RMS of the sample-wise difference, so 0 means the two buffers match exactly over the range; both
// must have the channel and range.
double rmsDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                     int channel, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
    {
        const double d = (double) a.getSample(channel, i) - b.getSample(channel, i);
        sum += d * d;
    }
    return end > start ? std::sqrt(sum / (end - start)) : 0.0;
}

// Returns false at the first NaN or infinity in any channel.
bool allFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite(buffer.getSample(ch, i)))
                return false;
    return true;
}

// The strict > keeps the earliest index on ties. Because bestValue starts at -1, an all-zero
// buffer gives 0; so does an empty one.
int peakIndex(const juce::AudioBuffer<float>& buffer, int channel)
{
    int best = 0;
    float bestValue = -1.0f;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float v = std::abs(buffer.getSample(channel, i));
        if (v > bestValue)
        {
            bestValue = v;
            best = i;
        }
    }
    return best;
}
} // namespace hosttest
