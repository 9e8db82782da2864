#include "Processor.h"

#include "editor/Editor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

// Colour-wave choice: 1..4 the factory tables, 5 the pinned user table, anything else none.
// An empty user table counts as none.
const prism::ColorWaveTable* chooseColorWave(int choice, const prism::ColorWaveTable* user) noexcept
{
    if (choice == 5)
        return (user != nullptr && ! user->empty()) ? user : nullptr;
    return prism::factoryColorWave(choice);
}

// The record length in bars for the four "gestureBars" choices.
int gestureBars(int choice) noexcept
{
    return 1 << std::clamp(choice, 0, 3);
}
} // namespace

ZindoVexlaProcessor::ZindoVexlaProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "ZINDO_VEXLA", layout()),
      chopPattern(prism::packChop(prism::chopTemplate(4)))
{
    for (auto& d : cutDetails)
        d.store(0);
    blockMidi.ensureSize(blockMidiBytes);

    // The tree holds its children in host order, so a fresh processor saves them that way.
    parameters.replaceState(freshState());
    for (size_t k = 0; k < ids.size(); ++k)
        rawValues[k] = parameters.getRawParameterValue(ids[k]);

    // Builds the four factory tables now, so the first block does not.
    (void) prism::factoryColorWave(0);

    setLatencySamples(latencySamples);
}

ZindoVexlaProcessor::~ZindoVexlaProcessor() = default;

const juce::String ZindoVexlaProcessor::getName() const
{
    return "Zindo Vexla Free";
}

// ------------------------------------------------------------------------------------------------
// Life cycle

void ZindoVexlaProcessor::prepareToPlay(double sampleRate, int)
{
    if (! (std::isfinite(sampleRate) && sampleRate > 0.0))
        sampleRate = 48000.0;

    engine.setSettings(readSettings(), true);
    engine.prepare(sampleRate);
    gestures.sampleRate = sampleRate;
    keyboardState.reset();
}

void ZindoVexlaProcessor::releaseResources() {}

void ZindoVexlaProcessor::reset()
{
    engine.reset();
    chopStep.store(-1);
    chopLevel.store(0.0f);
    keyboardState.reset();
}

bool ZindoVexlaProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

double ZindoVexlaProcessor::getTailLengthSeconds() const
{
    constexpr double forever = std::numeric_limits<double>::infinity();
    if (rawSwitch(Index::freeze))
        return forever;
    if (rawSwitch(Index::granEnabled) && (rawSwitch(Index::grainFreeze) || raw(Index::grainGate) > 1.5f))
        return forever;
    if (rawSwitch(Index::spaceMode))
        return 50.0;
    return 8.0;
}

bool ZindoVexlaProcessor::acceptsMidi() const
{
    return midiInputWanted();
}

bool ZindoVexlaProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorParameter* ZindoVexlaProcessor::getBypassParameter() const
{
    return parameters.getParameter(ids[Index::bypass]);
}

juce::AudioProcessorEditor* ZindoVexlaProcessor::createEditor()
{
    return new ZindoVexlaEditor(*this);
}

bool ZindoVexlaProcessor::hasEditor() const
{
    return true;
}

// ------------------------------------------------------------------------------------------------
// Parameters from the message thread

void ZindoVexlaProcessor::setParameterValue(const char* id, float value)
{
    if (id == nullptr || ! std::isfinite(value))
        return;

    if (auto* p = parameters.getParameter(id))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost(p->convertTo0to1(value));
        p->endChangeGesture();
    }
}

// ------------------------------------------------------------------------------------------------
// Audio

void ZindoVexlaProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    process(buffer, midiMessages, false, true);
}

void ZindoVexlaProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    process(buffer, midiMessages, true, true);
}

namespace
{
// One raw MIDI message onto the engine. The channel is ignored.
void dispatchMidi(prism::Engine& engine, const juce::uint8* data, int size) noexcept
{
    if (data == nullptr || size < 3)
        return;

    const int status = data[0] & 0xf0;
    const int first = data[1] & 0x7f;
    const int second = data[2] & 0x7f;

    if (status == 0x90 && second > 0)
        engine.noteOn(first);
    else if (status == 0x80 || status == 0x90)
        engine.noteOff(first);
    else if (status == 0xb0 && (first == 123 || first == 120))   // all notes off, all sound off
        engine.allNotesOff();
    else if (status == 0xb0 && first == 64)
        engine.sustain(second >= 64);
}
} // namespace

void ZindoVexlaProcessor::handleMidi(const juce::MidiMessage& message) noexcept
{
    dispatchMidi(engine, message.getRawData(), message.getRawDataSize());
}

void ZindoVexlaProcessor::process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed,
                                  bool mergeKeyboard) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    // Settings.
    auto settings = readSettings();
    settings.bypass = settings.bypass || bypassed;
    engine.setSettings(settings, false);

    // Transport. A tempo that is missing, non-finite or not above 0 counts as no tempo.
    double bpm = fallbackBpm;
    double ppq = 0.0;
    bool hasBeatPosition = false;
    bool playing = false;
    bool hasPosition = false;

    if (auto* host = getPlayHead())
    {
        if (const auto position = host->getPosition())
        {
            hasPosition = true;
            if (const auto hostBpm = position->getBpm())
                bpm = *hostBpm;
            if (const auto hostPpq = position->getPpqPosition())
            {
                ppq = *hostPpq;
                hasBeatPosition = true;
            }
            playing = position->getIsPlaying();
        }
    }
    if (! (std::isfinite(bpm) && bpm > 0.0))
        bpm = fallbackBpm;

    // The beat position the latency-compensated output is at.
    const double movedPpq = ppq - static_cast<double>(latencySamples) * bpm / (60.0 * engine.sampleRate);
    if (hasPosition)
        engine.creative.setTransport(bpm, movedPpq, hasBeatPosition, playing);

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels <= 0)
    {
        midi.clear();
        return;
    }

    const bool beatValid = hasBeatPosition && std::isfinite(ppq);
    // The lanes follow the host's beat position only while the transport plays: most hosts
    // report a fixed position while stopped, which would put the lane clock back every block
    // (cancelling any recording and repeating one block of a replay). Stopped, the lanes run on
    // their own clock from where they stood.
    gestures.beginBlock(bpm, movedPpq, playing && beatValid, gestureBars(rawInt(Index::gestureBars)), rawSwitch(Index::gesturePlay));

    // Samples held for this block (released at the end).
    const prism::SampleAsset* layerAsset = sampleStore.beginAudio();
    const prism::SampleAsset* bedAsset = spaceSampleStore.beginAudio();

    // Slicer.
    {
        prism::ChopSettings chop;
        chop.enabled = rawSwitch(Index::chopEnabled);
        chop.subLock = rawSwitch(Index::chopSub);
        chop.edge = raw(Index::chopEdge);
        chop.swing = raw(Index::chopSwing);
        chop.ghost = raw(Index::chopGhost);
        for (size_t k = 0; k < chop.details.size(); ++k)
            chop.details[k] = cutDetails[k].load(std::memory_order_relaxed);
        chop.auditionStep = std::clamp(auditionStep.load(std::memory_order_relaxed), -1, 15);

        const bool clockValid = playing && beatValid;
        engine.chop.begin(chop, chopPattern.load(std::memory_order_relaxed), bpm, ppq, clockValid, latencySamples);
    }

    // Ambience bed.
    engine.ambience.begin(bedAsset, settings.space.mode, raw(Index::spaceBed), raw(Index::spaceDuck),
                          raw(Index::spaceTone), raw(Index::spaceStart), raw(Index::spaceSend));

    // Colour tables and the slicer's colour depths change only between crossfades, so a table
    // that is still fading out is never released or replaced under the engine.
    if (engine.colorWaveFade.getRemainingSteps() == 0)
    {
        const prism::ColorWaveTable* user = colorWaveStore.pinLatest();
        engine.setColorWave(chooseColorWave(rawInt(Index::colorWave), user));
        engine.cutPunch = raw(Index::cutPunch);
        engine.cutGlass = raw(Index::cutGlass);
        engine.cutTear = raw(Index::cutTear);
        engine.glassWave = chooseColorWave(rawInt(Index::cutGlassWave), user);
    }

    // Listen mode.
    engine.monitor.select(static_cast<prism::MonitorMode>(std::clamp(monitorMode.load(std::memory_order_relaxed), 0, 4)));

    // Macro depths (the macro value itself arrives per sample through its gesture lane).
    const float depthScan = raw(Index::performanceScan);
    const float depthGlass = raw(Index::performanceGlass);
    const float depthBed = raw(Index::performanceBed);
    const float macroValue = raw(Index::performance);

    // Sample sources and the material imprint.
    engine.grains.sampleSource = layerAsset;
    engine.layerGrains.sampleSource = layerAsset;
    engine.material.setMaterial(layerAsset, settings.layerPosition);
    engine.materialMix.setTarget(settings.layerMode == 1 ? 1.0f : 0.0f);

    // MIDI: this deliverable may refuse host MIDI; the on-screen keyboard always plays. A block of
    // no samples leaves the keyboard's pending notes for the next block.
    if (! midiInputWanted())
        midi.clear();

    // The keyboard's notes join a copy of the block's short messages in our own buffer, so the
    // host's buffer never grows and no long (system-exclusive) message is copied; the walk plays
    // nothing longer than three bytes anyway. The merge lights the on-screen keys for host notes
    // and adds the keys pressed there, after host events at the same position. A block too dense
    // for the reserved room merges into the host's buffer instead.
    blockMidi.clear();
    const juce::MidiBuffer* played = &midi;
    if (mergeKeyboard && numSamples > 0)
    {
        constexpr int bytesPerMessage = 4 + 2 + 3;   // position, size, up to three bytes
        constexpr int hostRoom = (blockMidiBytes - keyboardMidiBytes) / bytesPerMessage;
        int shortMessages = 0;
        for (const auto m : midi)
            shortMessages += m.numBytes <= 3 ? 1 : 0;

        if (shortMessages <= hostRoom)
        {
            for (const auto m : midi)
                if (m.numBytes <= 3)
                    blockMidi.addEvent(m.data, m.numBytes, m.samplePosition);
            keyboardState.processNextMidiBuffer(blockMidi, 0, numSamples, true);
            played = &blockMidi;
        }
        else
        {
            keyboardState.processNextMidiBuffer(midi, 0, numSamples, true);
        }
    }

    // The per-sample walk.
    float* left = buffer.getWritePointer(0);
    float* right = numChannels > 1 ? buffer.getWritePointer(1) : nullptr;
    const bool stereo = right != nullptr;

    auto event = played->cbegin();
    const auto lastEvent = played->cend();
    const float macroCoef = engine.macroCoef;
    const float colour = settings.colour;
    const float grainPosition = settings.grains.position;
    const auto& positionClip = gestures.clips[1];
    float inPeak = 0.0f, outPeak = 0.0f;

    // With no lane recording or replaying, the lanes give the live values all block long: they
    // are taken once, and the lane clock moves over the whole block at once.
    const bool lanesIdle = gestures.idle();
    std::array<float, 3> idleLanes {};
    if (lanesIdle)
        idleLanes = gestures.tickIdle(colour, grainPosition, macroValue, numSamples);

    for (int i = 0; i < numSamples;)
    {
        while (event != lastEvent && (*event).samplePosition <= i)
        {
            const auto m = *event;
            dispatchMidi(engine, m.data, m.numBytes);
            ++event;
        }

        // The run ends before the next event's frame, which plays after its notes change.
        int end = std::min(numSamples, i + runFrames);
        if (event != lastEvent)
            end = std::min(end, (*event).samplePosition);
        const int n = end - i;

        for (int f = 0; f < n; ++f)
        {
            const float inLeft = left[i + f];
            const float inRight = stereo ? right[i + f] : inLeft;
            inPeak = std::max(inPeak, std::max(std::abs(inLeft), std::abs(inRight)));

            const auto lanes = lanesIdle ? idleLanes : gestures.tick(colour, grainPosition, macroValue);
            engine.macroScan += (lanes[2] * depthScan - engine.macroScan) * macroCoef;
            engine.macroGlass += (lanes[2] * depthGlass - engine.macroGlass) * macroCoef;
            engine.macroBed += (lanes[2] * depthBed - engine.macroBed) * macroCoef;

            auto& c = runControls[static_cast<size_t>(f)];
            c.colourTarget = lanes[0];
            c.macroScan = engine.macroScan;
            c.macroGlass = engine.macroGlass;
            c.macroBed = engine.macroBed;
            c.grainPosition = lanes[1];
            c.grainPositionOverridden = gestures.recordState[1] == 0 && positionClip.has && positionClip.active
                                        && gestures.playEnabled;
        }

        float* outLeft = stereo ? left + i : runLeft.data();
        float* outRight = stereo ? right + i : runRight.data();
        engine.process(left + i, stereo ? right + i : left + i, runControls.data(), outLeft, outRight, n);

        for (int f = 0; f < n; ++f)
        {
            outPeak = std::max(outPeak, std::max(std::abs(outLeft[f]), std::abs(outRight[f])));
            if (! stereo)
                left[i + f] = (outLeft[f] + outRight[f]) * 0.5f;
        }
        i = end;
    }

    for (int ch = 2; ch < numChannels; ++ch)
        buffer.clear(ch, 0, numSamples);

    // Publication for the editor.
    inputLevel.store(inPeak);
    outputLevel.store(outPeak);
    inputActivity.store(engine.inputEnvelope);
    heldNotes.store(engine.noteCount());

    {
        const auto& s = engine.settings;
        const auto& bed = engine.ambience;
        int status = 1;
        if (s.bypass || ! s.space.mode || bed.asset == nullptr || ! (bed.level.getTargetValue() > 0.0f))
            status = 0;
        else if (bed.gateOpen)
            status = 2;
        else if (bed.gate.getCurrentValue() > 0.0001f || engine.outputPeak > 0.00015f)
            status = 3;
        ambienceStatus.store(status, std::memory_order_relaxed);
    }
    engine.outputPeak = 0.0f;

    chopStep.store(engine.chop.currentStep, std::memory_order_relaxed);
    chopLevel.store(engine.chop.hitLevel, std::memory_order_relaxed);
    gestures.publish();
    engine.grains.publishView();
    sampleStore.inUse.exchange(nullptr);
    spaceSampleStore.inUse.exchange(nullptr);

    blockMidi.clear();
    midi.clear();
}
