// The audio block path as a host drives it: layouts, latency, channel handling, MIDI at sample
// positions, transport, colour-table hand-over, tail, bypass and real-time safety.

#include "ProcessorKit.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

namespace
{
using namespace vexlatest;
using I = ZindoVexlaProcessor::Index;

// ---- bus layouts --------------------------------------------------------------------------------

struct LayoutCase
{
    // Channel sets for the single input bus and the single output bus of the layout.
    juce::AudioChannelSet in, out;
    // The answer checkBusesLayoutSupported must give for this pair.
    bool accepted;
    // Label printed when the case fails.
    const char* what;
};

class BusLayouts : public ::testing::TestWithParam<LayoutCase>
{
};

// Builds a layout of one input and one output bus. The table accepts only equal mono or stereo
// pairs, and refuses a disabled side, a mismatch, three channels or four.
TEST_P(BusLayouts, AcceptedExactlyWhenInputEqualsOutputMonoOrStereo)
{
    const auto& c = GetParam();
    ZindoVexlaProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(c.in);
    layout.outputBuses.add(c.out);
    EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.accepted) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusLayouts,
    ::testing::Values(
        LayoutCase { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true, "stereo" },
        LayoutCase { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true, "mono" },
        LayoutCase { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false, "stereo in, mono out" },
        LayoutCase { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false, "mono in, stereo out" },
        LayoutCase { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false, "input disabled" },
        LayoutCase { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), false, "output disabled" },
        LayoutCase { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::disabled(), false, "both disabled" },
        LayoutCase { juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR(), false, "three channels" },
        LayoutCase { juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic(), false, "quad" }));

// A default-constructed processor has a stereo input and a stereo output bus and reports 2048
// samples of latency. Its chop pattern starts as the packed form of chopTemplate(4), its chop and
// audition steps as -1, and its interface scale as 0.85.
TEST(ProcessorShell, DefaultBusesAndIdentity)
{
    ZindoVexlaProcessor p;
    EXPECT_EQ(p.getName(), "Zindo Vexla Free");
    EXPECT_EQ(p.getTotalNumInputChannels(), 2);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getLatencySamples(), 2048);
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_TRUE(p.hasEditor());
    EXPECT_FALSE(p.supportsDoublePrecisionProcessing());
    EXPECT_EQ(p.chopPattern.load(), prism::packChop(prism::chopTemplate(4)));
    EXPECT_EQ(p.chopStep.load(), -1);
    EXPECT_EQ(p.auditionStep.load(), -1);
    EXPECT_FLOAT_EQ(p.uiScale.load(), 0.85f);
}

// ---- channels -----------------------------------------------------------------------------------

TEST(ChannelHandling, MonoFeedsBothSidesAndReceivesTheirAverage)
{
    const auto x = noise(6000, 11);
    auto mono = makeProcessor(1);
    auto stereo = makeProcessor(2);
    mono->setParameterValue("width", 1.0f);   // make the two sides differ
    stereo->setParameterValue("width", 1.0f);

    // The mono processor gets one channel, the stereo one the same noise on both channels. Both
    // run in 256-sample blocks.
    const auto m = render(*mono, { x }, { 256 });
    const auto s = render(*stereo, { x, x }, { 256 });

    // Records the largest left-minus-right difference in the stereo output, which shows that the
    // width setting really makes the sides differ.
    float sideDifference = 0.0f;
    std::vector<float> average(x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        average[i] = (s[0][i] + s[1][i]) * 0.5f;
        sideDifference = std::max(sideDifference, std::abs(s[0][i] - s[1][i]));
    }
    EXPECT_GT(peak(m[0]), 0.01f);
    // The mono output matches the average of the stereo output to within 1e-6. That shows the one
    // input channel feeds both sides and the single output receives their mean.
    EXPECT_LT(maxDifference(m[0], average), 1e-6f);
    EXPECT_GT(sideDifference, 1e-4f) << "the two sides should differ, or the average proves nothing";
}

// A four-channel buffer of noise with a different seed per channel.
TEST(ChannelHandling, ChannelsFromIndexTwoUpAreCleared)
{
    auto p = makeProcessor();
    constexpr int n = 4096;
    juce::AudioBuffer<float> buffer(4, n);
    juce::MidiBuffer midi;
    for (int c = 0; c < 4; ++c)
        buffer.copyFrom(c, 0, noise(n, static_cast<std::uint32_t>(c + 1)).data(), n);
    p->processBlock(buffer, midi);
    // Channels 2 and 3 must come back fully zeroed.
    for (int c = 2; c < 4; ++c)
        EXPECT_EQ(buffer.getMagnitude(c, 0, n), 0.0f) << c;
    // Channels 0 and 1 are checked only from sample 2048 on, since the latency holds back the
    // first 2048 output samples.
    for (int c = 0; c < 2; ++c)
        EXPECT_GT(buffer.getMagnitude(c, 2048, n - 2048), 0.01f) << c;
}

// A block with no channels still consumes its MIDI buffer, yet leaves no note held.
TEST(ChannelHandling, EmptyBlocksAreHarmless)
{
    auto p = makeProcessor();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);

    juce::AudioBuffer<float> noChannels(0, 64);
    p->processBlock(noChannels, midi);
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_EQ(p->heldNotes.load(), 0);

    // A block of no samples plays no MIDI but publishes zero peaks.
    p->inputLevel.store(0.5f);
    // Both meters are preset to 0.5, so reading zero afterwards proves the empty block wrote them.
    p->outputLevel.store(0.5f);
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
    juce::AudioBuffer<float> noSamples(2, 0);
    p->processBlock(noSamples, midi);
    // The normal entry and the bypassed entry must both accept a block of no samples.
    p->processBlockBypassed(noSamples, midi);
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_EQ(p->inputLevel.load(), 0.0f);
    EXPECT_EQ(p->outputLevel.load(), 0.0f);
    EXPECT_EQ(p->heldNotes.load(), 0);

    // Ordinary 128-sample blocks afterwards still give finite output and a moving input meter.
    const auto out = render(*p, { noise(2048, 5), noise(2048, 6) }, { 128 });
    EXPECT_TRUE(allFinite(out));
    EXPECT_GT(p->inputLevel.load(), 0.0f);
}

// ---- latency --------------------------------------------------------------------------------------

struct LatencyCase
{
    // Number of channels in the host's buffer, 1 or 2.
    int channels;
    // Samples per block handed to processBlock.
    int block;
};

class Latency : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P(Latency, ImpulseComesOutAfter2048Samples)
{
    const auto [channels, block] = GetParam();
    constexpr int at = 300;
    // With the output level left at its default, the bypassed path scales by -3 dB, 10^(-3/20) ≈
    // 0.708.
    const float gain = std::pow(10.0f, -3.0f / 20.0f);

    // Bypassed from the start: the engine's output is the input delayed and scaled by the gain.
    auto bypassed = makeProcessor(channels);
    bypassed->setParameterValue("bypass", 1.0f);
    // Prepared again with the case's block size, replacing the preparation makeProcessor did.
    bypassed->prepareToPlay(testRate, block);

    std::vector<std::vector<float>> in(static_cast<size_t>(channels), std::vector<float>(8192, 0.0f));
    // A unit impulse at sample 300 on every channel.
    for (auto& c : in)
        c[at] = 1.0f;

    const auto out = render(*bypassed, in, { block });
    for (const auto& c : out)
    {
        // The impulse arrives exactly at sample 2348 (300 + 2048), and every sample before and
        // after it stays below 1e-6.
        EXPECT_NEAR(c[at + 2048], gain, 1e-4f);
        EXPECT_LT(peak(c, 0, at + 2048), 1e-6f);
        EXPECT_LT(peak(c, at + 2049), 1e-6f);
    }

    // Processing: nothing leaves before the latency, and the dry path lands on it. (The spectral
    // lattice spreads an impulse across its analysis window, so it is left out here.)
    auto live = makeProcessor(channels);
    live->setParameterValue("spectral", 0.0f);
    live->prepareToPlay(testRate, block);
    const auto wet = render(*live, in, { block });
    for (const auto& c : wet)
    {
        EXPECT_LT(peak(c, 0, at + 2048), 1e-6f);
        // The dry signal must already be present at sample 2348 itself, not spread over later
        // samples.
        EXPECT_GT(std::abs(c[at + 2048]), 0.1f);
    }
}

// Block sizes of 1 and 4096 samples, and sizes such as 500 and 333 that do not divide 2048, so
// that the delay cannot rest on block boundaries.
INSTANTIATE_TEST_SUITE_P(BlocksAndLayouts, Latency,
                         ::testing::Values(LatencyCase { 2, 1 }, LatencyCase { 2, 64 }, LatencyCase { 2, 500 },
                                           LatencyCase { 2, 4096 }, LatencyCase { 1, 64 }, LatencyCase { 1, 333 }));

// ---- MIDI ----------------------------------------------------------------------------------------

class SampleAccurateMidi : public ::testing::Test
{
protected:
    // One fixed stereo noise input, seeds 21 and 22, shared by every play, so outputs differ only
    // through MIDI.
    std::vector<std::vector<float>> input { noise(8192, 21), noise(8192, 22) };

    // A processor with the midi parameter on, prepared for 64-sample blocks.
    std::unique_ptr<ZindoVexlaProcessor> harmonyFromMidi()
    {
        auto p = makeProcessor();
        p->setParameterValue("midi", 1.0f);
        p->prepareToPlay(testRate, 64);
        return p;
    }

    // Renders the shared input with the given block-size pattern and events at absolute sample
    // positions. The number of notes still held afterwards is kept in notesAfter.
    std::vector<std::vector<float>> play(std::vector<int> blocks, std::vector<MidiAt> events)
    {
        auto p = harmonyFromMidi();
        auto out = render(*p, input, std::move(blocks), events);
        notesAfter = p->heldNotes.load();
        return out;
    }

    int notesAfter = 0;
};

TEST_F(SampleAccurateMidi, NoteSoundsFromItsSamplePosition)
{
    const auto note = juce::MidiMessage::noteOn(1, 43, 0.9f);

    // Note at sample 10 of a 16-sample block, and at the start of a 6-sample block after 10 samples.
    const auto inside = play({ 16 }, { { 10, note } });
    const auto split = play({ 10, 6, 16 }, { { 10, note } });
    const auto early = play({ 16 }, { { 0, note } });
    const auto none = play({ 16 }, {});

    // The same event at sample 10 must sound alike whether it falls inside a block or at the start
    // of one. Moving it to sample 0, or leaving it out, must change the output.
    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_LT(maxDifference(inside[c], split[c]), 1e-6f) << c;
        EXPECT_GT(maxDifference(inside[c], early[c]), 1e-6f) << "a note ten samples earlier must differ";
        EXPECT_GT(maxDifference(inside[c], none[c]), 1e-4f) << "the note must change the sound";
    }
}

// Events at sample 16 and sample 40 lie outside a 16-sample block (positions 0 to 15). They are
// dropped, not played or kept, yet the buffer is still emptied.
TEST_F(SampleAccurateMidi, EventAtTheBlockLengthIsNotPlayed)
{
    auto p = harmonyFromMidi();
    juce::AudioBuffer<float> buffer(2, 16);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 43, 0.9f), 16);
    midi.addEvent(juce::MidiMessage::noteOn(1, 47, 0.9f), 40);
    p->processBlock(buffer, midi);
    EXPECT_EQ(p->heldNotes.load(), 0);
    EXPECT_TRUE(midi.isEmpty());

    // The next block starts without it.
    juce::MidiBuffer empty;
    // An empty second block proves neither event was carried over.
    p->processBlock(buffer, empty);
    EXPECT_EQ(p->heldNotes.load(), 0);
}

struct NoteStep
{
    // Sample position of the event within its 64-sample block.
    int sample;
    // The single message of this step.
    juce::MidiMessage message;
    int heldAfterBlock;   // heldNotes after the 64-sample block that contains the event
};

class MidiRule : public ::testing::TestWithParam<std::pair<const char*, std::vector<NoteStep>>>
{
};

// Each step is one 64-sample block carrying one event, and heldNotes is checked after every block.
TEST_P(MidiRule, HeldNotesFollowTheMessages)
{
    auto p = makeProcessor();
    p->setParameterValue("midi", 1.0f);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    for (const auto& step : GetParam().second)
    {
        buffer.clear();
        midi.clear();
        midi.addEvent(step.message, step.sample);
        p->processBlock(buffer, midi);
        EXPECT_EQ(p->heldNotes.load(), step.heldAfterBlock) << step.message.getDescription();
        EXPECT_TRUE(midi.isEmpty());
    }
}

using M = juce::MidiMessage;
// A note-on with velocity 0 releases a note, and a note-off on channel 5 releases note 52 played
// on channel 2. Pedal values from 64 up hold notes; 63 lifts the pedal and releases them. All
// sound off and all notes off on channel 16 clear every held note and the pedal. Pitch wheel,
// program change, CC1 and a note-off of an unheld note change nothing.
INSTANTIATE_TEST_SUITE_P(
    Messages, MidiRule,
    ::testing::Values(
        std::pair { "velocity zero releases",
                    std::vector<NoteStep> { { 3, M::noteOn(1, 50, 0.9f), 1 }, { 3, M::noteOn(2, 52, 0.9f), 2 },
                                            { 3, M::noteOn(1, 50, (juce::uint8) 0), 1 },
                                            { 3, M::noteOff(5, 52), 0 } } },
        std::pair { "pedal holds a released note until it lifts",
                    std::vector<NoteStep> { { 0, M::controllerEvent(1, 64, 64), 0 }, { 5, M::noteOn(1, 50, 0.9f), 1 },
                                            { 5, M::noteOff(1, 50), 1 }, { 5, M::controllerEvent(1, 64, 100), 1 },
                                            { 5, M::controllerEvent(1, 64, 63), 0 } } },
        std::pair { "all sound off clears the pedal",
                    std::vector<NoteStep> { { 0, M::controllerEvent(1, 64, 127), 0 }, { 1, M::noteOn(1, 50, 0.9f), 1 },
                                            { 2, M::allSoundOff(1), 0 }, { 3, M::noteOn(1, 55, 0.9f), 1 },
                                            { 4, M::noteOff(1, 55), 0 } } },
        std::pair { "all notes off on any channel",
                    std::vector<NoteStep> { { 0, M::noteOn(3, 50, 0.9f), 1 }, { 0, M::noteOn(9, 57, 0.9f), 2 },
                                            { 0, M::controllerEvent(1, 64, 127), 2 }, { 9, M::allNotesOff(16), 0 },
                                            { 3, M::noteOn(1, 55, 0.9f), 1 }, { 4, M::noteOff(1, 55), 0 } } },
        std::pair { "other messages are ignored",
                    std::vector<NoteStep> { { 0, M::noteOn(1, 50, 0.9f), 1 }, { 1, M::pitchWheel(1, 100), 1 },
                                            { 2, M::programChange(1, 3), 1 }, { 3, M::controllerEvent(1, 1, 90), 1 },
                                            { 4, M::noteOff(1, 51), 1 } } }),
    [](const auto& info)
    {
        // Keeps only lowercase letters and spaces, then turns spaces into underscores, because
        // test names may hold only letters, digits and underscores.
        auto name = juce::String(info.param.first).retainCharacters("abcdefghijklmnopqrstuvwxyz ");
        return name.replaceCharacter(' ', '_').toStdString();
    });

// handleMidi counts per note in held. A release while the pedal is down leaves the note marked in
// sustained. All sound off lifts the pedal and clears that mark.
TEST(MidiRuleDirect, HandleMidiAppliesOneMessage)
{
    auto p = makeProcessor();
    p->handleMidi(juce::MidiMessage::noteOn(1, 60, 0.5f));
    EXPECT_EQ(p->engine.held[60], 1);
    p->handleMidi(juce::MidiMessage::controllerEvent(1, 64, 64));
    p->handleMidi(juce::MidiMessage::noteOff(1, 60));
    EXPECT_EQ(p->engine.held[60], 0);
    EXPECT_TRUE(p->engine.sustained[60]);
    p->handleMidi(juce::MidiMessage::allSoundOff(1));
    EXPECT_FALSE(p->engine.pedal);
    EXPECT_FALSE(p->engine.sustained[60]);
}

// Twenty note-ons at samples 0 to 95 and a CC7 at 127 are all taken in: the buffer comes back
// empty because the processor writes no MIDI out, and twenty notes are held.
TEST(MidiOut, AlwaysEmptyAndNoMidiProduced)
{
    auto p = makeProcessor();
    juce::AudioBuffer<float> buffer(2, 128);
    buffer.clear();
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
        midi.addEvent(juce::MidiMessage::noteOn(1, 40 + i, 0.7f), i * 5);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 127);
    p->processBlock(buffer, midi);
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_EQ(p->heldNotes.load(), 20);
}

// A key pressed on the on-screen keyboard state joins the next block like host MIDI.
TEST(OnScreenKeyboard, NotesJoinTheBlock)
{
    auto p = makeProcessor();
    p->keyboardState.noteOn(1, 64, 0.8f);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);
    EXPECT_EQ(p->heldNotes.load(), 1);
    EXPECT_TRUE(midi.isEmpty());

    // A block of no samples keeps a pending key for the next block.
    p->keyboardState.noteOff(1, 64, 0.0f);
    juce::AudioBuffer<float> nothing(2, 0);
    p->processBlock(nothing, midi);
    EXPECT_EQ(p->heldNotes.load(), 1);
    // The following 64-sample block delivers the release.
    p->processBlock(buffer, midi);
    EXPECT_EQ(p->heldNotes.load(), 0);
}

// ---- transport -----------------------------------------------------------------------------------

class Transport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every case here runs with the slicer on and the fixture's fake play head attached.
        processor = makeProcessor();
        processor->setParameterValue("chopEnabled", 1.0f);
        processor->setPlayHead(&head);
    }

    // A block of no samples shows what the block routine handed the stages, before any frame moves
    // their clocks.
    void probe()
    {
        juce::AudioBuffer<float> buffer(2, 0);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }

    std::unique_ptr<ZindoVexlaProcessor> processor;
    FakePlayHead head;
};

// At 120 BPM the beat position reaching the texture stage and gestures is 9 minus 2048 samples'
// worth of beats (120 / 60 / rate each).
TEST_F(Transport, HostTempoAndBeatPositionReachTheStages)
{
    head.set(120.0, 9.0, true);
    probe();
    const double moved = 9.0 - 2048.0 * 120.0 / (60.0 * testRate);
    const double rate = 120.0 * 4.0 / (60.0 * testRate);

    // Texture stage and gesture lanes: the latency-moved position.
    EXPECT_DOUBLE_EQ(processor->engine.creative.bpm, 120.0);
    EXPECT_NEAR(processor->engine.creative.beats, moved, 1e-9);
    EXPECT_NEAR(processor->gestures.clock, moved, 1e-9);
    EXPECT_NEAR(processor->gestures.beatsPerSample, 120.0 / 60.0 / testRate, 1e-15);

    // Slicer: the unmoved position, from which it takes the latency itself.
    EXPECT_NEAR(processor->engine.chop.position, std::fmod(9.0, 4.0) * 4.0 - 2048.0 * rate, 1e-9);
    EXPECT_TRUE(processor->engine.chop.clockWasValid);
}

// A stopped host marks the slicer clock invalid, yet its tempo still reaches the texture stage.
TEST_F(Transport, StoppedHostGivesNoSlicerClock)
{
    head.set(100.0, 3.0, false);
    probe();
    EXPECT_FALSE(processor->engine.chop.clockWasValid);
    EXPECT_DOUBLE_EQ(processor->engine.creative.bpm, 100.0);
}

// Runs twice: with no play head at all, and with a play head that has no position. Both fall back
// to 140 BPM for the gestures and the slicer. The texture stage keeps the 77 BPM and 5 beats set
// beforehand.
TEST_F(Transport, WithoutPlayHeadOrPositionRunsAt140AndLeavesTheTextureClockAlone)
{
    for (int variant = 0; variant < 2; ++variant)
    {
        SCOPED_TRACE(variant == 0 ? "no play head" : "no position");
        processor = makeProcessor();
        processor->setParameterValue("chopEnabled", 1.0f);
        head.none = true;
        processor->setPlayHead(variant == 0 ? nullptr : &head);
        processor->engine.creative.bpm = 77.0;    // a value no transport would leave
        processor->engine.creative.beats = 5.0;
        probe();
        EXPECT_DOUBLE_EQ(processor->engine.creative.bpm, 77.0);
        EXPECT_DOUBLE_EQ(processor->engine.creative.beats, 5.0);
        EXPECT_NEAR(processor->gestures.beatsPerSample, 140.0 / 60.0 / testRate, 1e-15);
        EXPECT_NEAR(processor->engine.chop.rate, 140.0 * 4.0 / 60.0 / testRate, 1e-15);
        EXPECT_FALSE(processor->engine.chop.clockWasValid);
    }
}

struct TempoCase
{
    const char* what;
    double bpm;
};

class BadTempo : public ::testing::TestWithParam<TempoCase>
{
};

// A NaN, zero, negative or infinite host tempo falls back to 140 BPM everywhere, the texture stage
// included. Output stays finite with freeze, granular and space modes all on.
TEST_P(BadTempo, CountsAsNoTempoAndOutputStaysFinite)
{
    auto p = makeProcessor();
    p->setParameterValue("chopEnabled", 1.0f);
    p->setParameterValue("freeze", 1.0f);
    p->setParameterValue("granEnabled", 1.0f);
    p->setParameterValue("spaceMode", 1.0f);
    FakePlayHead head;
    head.set(GetParam().bpm, 2.0, true);
    p->setPlayHead(&head);

    const auto out = render(*p, { noise(9600, 31), noise(9600, 32) }, { 480 });
    EXPECT_TRUE(allFinite(out));
    EXPECT_GT(peak(out[0]), 0.0f);
    EXPECT_NEAR(p->gestures.beatsPerSample, 140.0 / 60.0 / testRate, 1e-15);
    EXPECT_NEAR(p->engine.chop.rate, 140.0 * 4.0 / 60.0 / testRate, 1e-15);
    EXPECT_DOUBLE_EQ(p->engine.creative.bpm, 140.0);
}

INSTANTIATE_TEST_SUITE_P(Values, BadTempo,
                         ::testing::Values(TempoCase { "nan", std::numeric_limits<double>::quiet_NaN() },
                                           TempoCase { "zero", 0.0 }, TempoCase { "negative", -120.0 },
                                           TempoCase { "infinite", std::numeric_limits<double>::infinity() }),
                         [](const auto& info) { return std::string(info.param.what); });

// A NaN beat position while playing leaves the slicer without a valid clock, and the output stays
// finite.
TEST(TransportBeat, NonFiniteBeatPositionMakesTheSlicerClockInvalid)
{
    auto p = makeProcessor();
    p->setParameterValue("chopEnabled", 1.0f);
    FakePlayHead head;
    head.set(120.0, std::numeric_limits<double>::quiet_NaN(), true);
    p->setPlayHead(&head);
    const auto out = render(*p, { noise(4800, 41), noise(4800, 42) }, { 480 });
    EXPECT_TRUE(allFinite(out));
    EXPECT_FALSE(p->engine.chop.clockWasValid);
}

// ---- colour tables --------------------------------------------------------------------------------

TEST(ColourTables, SecondChoiceWaitsForTheRunningCrossfade)
{
    auto p = makeProcessor();
    // The colour-table crossfade lasts 18 ms, rounded down to whole samples.
    const int fadeLength = static_cast<int>(std::floor(0.018 * testRate));
    const int block = 64;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    auto run = [&]
    {
        buffer.clear();
        p->processBlock(buffer, midi);
    };

    p->setParameterValue("colorWave", 1.0f);
    run();
    EXPECT_EQ(p->engine.colorWave, prism::factoryColorWave(1));
    // One 64-sample block has already used 64 of the crossfade's steps.
    EXPECT_EQ(p->engine.colorWaveFade.getRemainingSteps(), fadeLength - block);

    // Within the 18 ms: another table, other slicer depths and another glass table wait.
    p->setParameterValue("colorWave", 2.0f);
    p->setParameterValue("cutPunch", 0.3f);
    p->setParameterValue("cutGlassWave", 3.0f);
    int blocks = 0;
    while (p->engine.colorWaveFade.getRemainingSteps() > 0)
    {
        run();
        ++blocks;
        EXPECT_EQ(p->engine.colorWave, prism::factoryColorWave(1));
        EXPECT_FLOAT_EQ(p->engine.cutPunch, 0.85f);
        EXPECT_EQ(p->engine.glassWave, prism::factoryColorWave(4));
    }
    // The remaining steps take ceil((fadeLength - 64) / 64) blocks. At 48 kHz, for example,
    // fadeLength is 864, 800 steps remain, and 863 / 64 gives 13 blocks.
    EXPECT_EQ(blocks, (fadeLength - block + block - 1) / block);

    // The first block after the crossfade ends takes the new choices.
    run();
    EXPECT_EQ(p->engine.colorWave, prism::factoryColorWave(2));
    // The new crossfade runs from table 1 to table 2.
    EXPECT_EQ(p->engine.previousColorWave, prism::factoryColorWave(1));
    EXPECT_FLOAT_EQ(p->engine.cutPunch, 0.3f);
    EXPECT_EQ(p->engine.glassWave, prism::factoryColorWave(3));
}

// colorWave 5 gives no colour table. cutGlassWave 5, and then 0, give no glass table.
TEST(ColourTables, ClassicAndEmptyCustomMeanNoTable)
{
    auto p = makeProcessor();
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    p->setParameterValue("colorWave", 5.0f);
    p->setParameterValue("cutGlassWave", 5.0f);
    buffer.clear();
    p->processBlock(buffer, midi);
    EXPECT_EQ(p->engine.colorWave, nullptr);
    EXPECT_EQ(p->engine.glassWave, nullptr);
    p->setParameterValue("cutGlassWave", 0.0f);
    p->processBlock(buffer, midi);
    EXPECT_EQ(p->engine.glassWave, nullptr);
}

// ---- tail and bypass -------------------------------------------------------------------------------

struct TailCase
{
    // Switch values set on the processor before asking for its tail.
    float freeze, granEnabled, grainFreeze, grainGate, spaceMode;
    // Expected getTailLengthSeconds, infinite where a frozen or held sound never ends.
    double seconds;
};

class TailRule : public ::testing::TestWithParam<TailCase>
{
};

// Uses a plain processor, never prepared: the tail follows from the parameters alone.
TEST_P(TailRule, FollowsTheSwitches)
{
    const auto& c = GetParam();
    ZindoVexlaProcessor p;
    p.setParameterValue("freeze", c.freeze);
    p.setParameterValue("granEnabled", c.granEnabled);
    p.setParameterValue("grainFreeze", c.grainFreeze);
    p.setParameterValue("grainGate", c.grainGate);
    p.setParameterValue("spaceMode", c.spaceMode);
    EXPECT_EQ(p.getTailLengthSeconds(), c.seconds);
}

constexpr double forever = std::numeric_limits<double>::infinity();
// The base tail is 8 s, and space mode makes it 50 s. Freeze is infinite, and so is granular with
// grainFreeze on or grainGate 2, while grainGate 1 is not. With granular off the grain switches
// count for nothing, as the {0, 0, 1, 2, 0} case shows.
INSTANTIATE_TEST_SUITE_P(Table, TailRule,
                         ::testing::Values(TailCase { 0, 0, 0, 0, 0, 8.0 }, TailCase { 0, 0, 0, 0, 1, 50.0 },
                                           TailCase { 1, 0, 0, 0, 0, forever }, TailCase { 1, 1, 1, 2, 1, forever },
                                           TailCase { 0, 1, 0, 2, 0, forever }, TailCase { 0, 1, 1, 0, 0, forever },
                                           TailCase { 0, 1, 0, 1, 1, 50.0 }, TailCase { 0, 1, 0, 0, 0, 8.0 },
                                           TailCase { 0, 0, 1, 2, 0, 8.0 }, TailCase { 0, 0, 1, 2, 1, 50.0 }));

class Bypass : public ::testing::TestWithParam<bool>
{
};

TEST_P(Bypass, AfterTheFadeTheOutputIsTheDelayedInputTimesTheGain)
{
    // true drives the host's bypass entry through render's last argument; false turns on the
    // bypass parameter instead.
    const bool hostEntry = GetParam();
    auto p = makeProcessor();
    p->setParameterValue("output", -6.0f);
    if (! hostEntry)
        p->setParameterValue("bypass", 1.0f);

    const int n = 24000;
    const std::vector<std::vector<float>> in { noise(n, 51), noise(n, 52) };
    const auto out = render(*p, in, { 256 }, {}, hostEntry);

    // -6 dB, about 0.501, from the output parameter set above.
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    // Checks only from past the 2048-sample latency, a further 35 ms and 4096 more samples. Output
    // must then equal the input of 2048 samples earlier times the gain, to within 1e-5.
    const size_t settled = 2048 + static_cast<size_t>(0.035 * testRate) + 4096;
    float error = 0.0f;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = settled; i < static_cast<size_t>(n); ++i)
            error = std::max(error, std::abs(out[c][i] - gain * in[c][i - 2048]));
    EXPECT_LT(error, 1e-5f);

    // Meters keep updating and the engine saw its bypass.
    EXPECT_GT(p->inputLevel.load(), 0.1f);
    EXPECT_GT(p->outputLevel.load(), 0.05f);
    EXPECT_TRUE(p->engine.settings.bypass);
}

INSTANTIATE_TEST_SUITE_P(ParameterOrHost, Bypass, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "host_entry" : "parameter"; });

// ---- publication and real time ---------------------------------------------------------------------

TEST(Publication, MetersNotesAndResetState)
{
    // Two notes at samples 100 and 120 over eight 512-sample blocks of noise at level 0.5.
    auto p = makeProcessor();
    std::vector<MidiAt> events { { 100, juce::MidiMessage::noteOn(1, 48, 0.8f) },
                                 { 120, juce::MidiMessage::noteOn(1, 55, 0.8f) } };
    const auto in = std::vector<std::vector<float>> { noise(4096, 61, 0.5f), noise(4096, 62, 0.5f) };
    const auto out = render(*p, in, { 512 }, events);
    // Meters hold the peak of the last block only: samples 3584 to 4095, the larger of the two
    // channels.
    EXPECT_NEAR(p->inputLevel.load(), std::max(peak(in[0], 3584), peak(in[1], 3584)), 1e-6f);
    EXPECT_NEAR(p->outputLevel.load(), std::max(peak(out[0], 3584), peak(out[1], 3584)), 1e-6f);
    EXPECT_EQ(p->heldNotes.load(), 2);
    EXPECT_GT(p->inputActivity.load(), 0.0f);
    // With no samples published, the ambience status is 0 and neither sample store has one in use.
    EXPECT_EQ(p->ambienceStatus.load(), 0);
    EXPECT_EQ(p->sampleStore.inUse.load(), nullptr);
    EXPECT_EQ(p->spaceSampleStore.inUse.load(), nullptr);

    // reset puts the chop step back to -1 and its level to 0.
    p->reset();
    EXPECT_EQ(p->chopStep.load(), -1);
    EXPECT_EQ(p->chopLevel.load(), 0.0f);
}

// Granular, space, slicer, MIDI harmony and a colour table are all on, with a playing host at 128
// BPM.
TEST(RealTime, NoAllocationOverAThousandBlocks)
{
    auto p = makeProcessor(2, testRate, 256);
    p->setParameterValue("midi", 1.0f);
    p->setParameterValue("granEnabled", 1.0f);
    p->setParameterValue("spaceMode", 1.0f);
    p->setParameterValue("chopEnabled", 1.0f);
    p->setParameterValue("colorWave", 3.0f);
    p->prepareToPlay(testRate, 256);
    FakePlayHead head;
    head.set(128.0, 0.0, true);
    p->setPlayHead(&head);

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);   // hosts hand over a buffer with room reserved
    const auto x = noise(256, 71);

    std::size_t allocations = 0;
    for (int b = 0; b < 1000; ++b)
    {
        buffer.copyFrom(0, 0, x.data(), 256);
        buffer.copyFrom(1, 0, x.data(), 256);
        midi.clear();
        // Each block gets a note-on and a note-off, both sweeping notes 36 to 75 at positions
        // inside the 256-sample block. Every 100 blocks adds an on-screen key, and every 50
        // switches the colour table through 0 to 4.
        midi.addEvent(juce::MidiMessage::noteOn(1, 36 + b % 40, 0.8f), b % 256);
        midi.addEvent(juce::MidiMessage::noteOff(1, 36 + (b + 20) % 40), (b * 7) % 256);
        if (b % 100 == 0)
            p->keyboardState.noteOn(1, 60 + b / 100, 0.7f);
        if (b % 50 == 0)
            p->setParameterValue("colorWave", static_cast<float>(b / 50 % 5));
        // The beat position moves on by 256 samples' worth at 128 BPM each block, as a running
        // host's would.
        head.info.setPpqPosition(b * 256 * 128.0 / 60.0 / testRate);

        // Counts allocations only inside processBlock. Filling the buffers and setting parameters
        // happen outside the scope.
        const AllocationScope scope;
        p->processBlock(buffer, midi);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(allFinite({ std::vector<float>(buffer.getReadPointer(0), buffer.getReadPointer(0) + 256) }));
}

// Hosts hand over MIDI buffers of their own making: one without spare room, or one carrying a long
// system-exclusive message, must not make the block allocate while the on-screen keyboard joins it.
struct HostMidiCase
{
    // Label for failure messages and the case name.
    const char* what;
    bool reserveRoom;      // the host's buffer has room reserved
    int sysexBytes;        // length of a system-exclusive message in each block, 0 for none
    int keysPerBlock;      // on-screen keys pressed before each block
};

class HostMidiBuffers : public ::testing::TestWithParam<HostMidiCase>
{
};

TEST_P(HostMidiBuffers, BlockAllocatesNothingAndKeysStillPlay)
{
    const auto& c = GetParam();
    auto p = makeProcessor(2, testRate, 128);
    p->setParameterValue("midi", 1.0f);

    // The system-exclusive message starts with 0xf0, ends with 0xf7 and is filled with 0x11. The
    // vector holds at least two bytes even when the case sends none.
    std::vector<juce::uint8> sysex(static_cast<size_t>(std::max(c.sysexBytes, 2)), 0x11);
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;

    juce::AudioBuffer<float> buffer(2, 128);
    std::size_t allocations = 0;
    for (int b = 0; b < 40; ++b)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        if (c.reserveRoom)
            midi.ensureSize(8192);
        if (c.sysexBytes > 0)
            midi.addEvent(sysex.data(), c.sysexBytes, 5);
        // The host buffer's storage address before the block. Afterwards it must be unchanged,
        // meaning the block did not grow the host's buffer to merge keys into it.
        const auto* storage = midi.data.getRawDataPointer();
        for (int k = 0; k < c.keysPerBlock; ++k)
        {
            // Even blocks press a group of keys, odd blocks release the same group.
            const int note = 30 + ((b / 2) * c.keysPerBlock + k) % 60;
            // With 12 keys, for example, blocks 0 and 1 use notes 30 to 41 and blocks 2 and 3
            // notes 42 to 53. The modulo keeps every note within 30 to 89.
            if (b % 2 == 0)
                p->keyboardState.noteOn(1, note, 0.7f);
            else
                p->keyboardState.noteOff(1, note, 0.0f);
        }

        {
            const AllocationScope scope;
            p->processBlock(buffer, midi);
            allocations += scope.count();
            }
        EXPECT_TRUE(midi.isEmpty());
        EXPECT_EQ(midi.data.getRawDataPointer(), storage) << c.what << ": the host's buffer was reallocated";
        // After a pressing block every key of the group is held; after a releasing block none.
        EXPECT_EQ(p->heldNotes.load(), b % 2 == 0 ? c.keysPerBlock : 0) << c.what;
    }
    EXPECT_EQ(allocations, 0u) << c.what;
}

// Keys into a buffer without reserved room, a 40-byte system-exclusive message, and a 300-byte one
// with keys.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HostMidiBuffers,
    ::testing::Values(HostMidiCase { "keys into a buffer without room", false, 0, 12 },
                      HostMidiCase { "long system-exclusive message", true, 40, 0 },
                      HostMidiCase { "both", false, 300, 6 }),
    [](const auto& info) { return juce::String(info.param.what).replaceCharacters(" -", "__").toStdString(); });

TEST(OnScreenKeyboard, VeryDenseHostBlockStillPlaysHostNotesAndKeys)
{
    // More messages than the processor's own MIDI buffer has room for: both sources still play,
    // in order (the pedal set before a note's release holds it).
    auto p = makeProcessor();
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // 5000 CC1 messages spread over the 512 samples, more than the processor's own buffer holds.
    for (int i = 0; i < 5000; ++i)
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, i % 128), i % 512);
    midi.addEvent(juce::MidiMessage::noteOn(1, 40, 0.8f), 100);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 200);
    midi.addEvent(juce::MidiMessage::noteOff(1, 40), 300);
    p->keyboardState.noteOn(1, 70, 0.8f);
    p->processBlock(buffer, midi);
    EXPECT_TRUE(midi.isEmpty());
    // The host's note 40 is sustained because its pedal at sample 200 precedes its release at 300.
    // Key 70 is held as well.
    EXPECT_EQ(p->heldNotes.load(), 2);   // the sustained host note and the key
    EXPECT_TRUE(p->engine.sustained[40]);
    EXPECT_EQ(p->engine.held[70], 1);
    // The on-screen key stays lit, while the host's released note 40 is not lit.
    EXPECT_TRUE(p->keyboardState.isNoteOn(1, 70));
    EXPECT_FALSE(p->keyboardState.isNoteOn(1, 40));
}

// A host note-on lights the key on its own channel (3), and its note-off in a later block turns it
// off.
TEST(OnScreenKeyboard, HostNotesLightTheKeys)
{
    auto p = makeProcessor();
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(3, 62, 0.8f), 10);
    p->processBlock(buffer, midi);
    EXPECT_TRUE(p->keyboardState.isNoteOn(3, 62));

    midi.addEvent(juce::MidiMessage::noteOff(3, 62), 20);
    p->processBlock(buffer, midi);
    EXPECT_FALSE(p->keyboardState.isNoteOn(3, 62));
}

TEST(Midi, ThisBuildAcceptsMidi)
{
    ZindoVexlaProcessor p;
    // The build-wide switch for MIDI input is on, and the processor reports that it accepts MIDI.
    EXPECT_TRUE(ZindoVexlaProcessor::midiInputWanted());
    EXPECT_TRUE(p.acceptsMidi());
}

} // namespace
