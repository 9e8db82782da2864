// Audio, MIDI, state and instance life through the hosted bundle.

#include "HostedVexla.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace hosttest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int latency = 2048;
// About 0.708, the factor every clean impulse is scaled by.
const float outputGain = juce::Decibels::decibelsToGain(-3.0f); // the default output level

// Uses EXPECT because a fatal ASSERT cannot return a value; callers ASSERT_NE on the result
// themselves.
std::unique_ptr<juce::AudioPluginInstance> create()
{
    juce::String error;
    auto plugin = createVexla(rate, blockSize, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

// Share of a channel's energy that lies within `radius` samples of `centre`.
double energyNear(const juce::AudioBuffer<float>& buffer, int channel, int centre, int radius)
{
    // Sums squared samples over the whole buffer and over the window centre ± radius (65 samples
    // for radius 32); a silent channel gives 0 instead of dividing by zero, which fails any
    // greater-than check.
    double near = 0.0, total = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double e = (double) buffer.getSample(channel, i) * buffer.getSample(channel, i);
        total += e;
        if (std::abs(i - centre) <= radius)
            near += e;
    }
    return total > 0.0 ? near / total : 0.0;
}

juce::AudioBuffer<float> impulseAt(int numSamples, int position, float level)
{
    auto buffer = silence(numSamples);
    for (int ch = 0; ch < 2; ++ch)
        buffer.setSample(ch, position, level);
    return buffer;
}

// Renders silence and discards it so parameter changes and fades have finished before a
// measurement; hostBypass is passed on to render.
void settle(juce::AudioPluginInstance& plugin, int numSamples, bool hostBypass = false)
{
    juce::AudioBuffer<float> out;
    render(plugin, silence(numSamples), out, blockSize, {}, hostBypass);
}

constexpr int impulsePosition = 1000;
constexpr float impulseLevel = 0.25f;

// The output must be the input impulse moved by the latency, at the output gain, and little else.
void expectCleanDelayedImpulse(const juce::AudioBuffer<float>& out)
{
    // An ASSERT in this void helper ends only the helper, not the calling test.
    ASSERT_TRUE(allFinite(out));
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE(ch);
        // With the impulse at 1000 and a latency of 2048, the peak must be at sample 3048.
        EXPECT_EQ(peakIndex(out, ch), impulsePosition + latency);
        const float ratio = out.getSample(ch, impulsePosition + latency) / impulseLevel;
        // An input of 0.25 must come out near 0.177, the input times the output gain, within 0.01
        // of the ratio.
        EXPECT_NEAR(ratio, outputGain, 0.01f);
        // More than 90% of the energy within 32 samples of the peak means the impulse is not
        // smeared or echoed.
        EXPECT_GT(energyNear(out, ch, impulsePosition + latency, 32), 0.9);
    }
}
} // namespace

TEST(HostedAudio, DryImpulseComesOutAfterTheReportedLatency)
{
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getLatencySamples(), latency);

    // Mix at 0 leaves only the dry path, which this test expects to be a pure delay.
    setNormalised(*plugin, "mix", 0.0f);
    settle(*plugin, 8192);

    juce::AudioBuffer<float> out;
    render(*plugin, impulseAt(8192, impulsePosition, impulseLevel), out, blockSize);
    expectCleanDelayedImpulse(out);
}

TEST(HostedAudio, HostBypassReachesTheBypassParameter)
{
    // Without bypass the default sound colours the impulse: it rings well beyond the impulse.
    {
        auto plugin = create();
        ASSERT_NE(plugin, nullptr);
        settle(*plugin, 8192);
        juce::AudioBuffer<float> out;
        // 16384 samples leave room after the peak for the ringing to show in the energy measure.
        render(*plugin, impulseAt(16384, impulsePosition, impulseLevel), out, blockSize);
        ASSERT_TRUE(allFinite(out));
        EXPECT_LT(energyNear(out, 0, impulsePosition + latency, 32), 0.9)
            << "the default sound should not be a plain delay";
    }

    // Through the host's bypassed entry the plug-in passes the input on, delayed by its latency.
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    // The host's bypass must be the plug-in's own "bypass" parameter, not one added by the
    // wrapper.
    ASSERT_EQ(bypass, plugin->getParameters()[hostIndexOf("bypass")]);

    settle(*plugin, 8192, true); // well past the bypass fade
    // Rendering through the host's bypassed entry has set the parameter fully on.
    EXPECT_EQ(bypass->getValue(), 1.0f);

    juce::AudioBuffer<float> out;
    render(*plugin, impulseAt(16384, impulsePosition, impulseLevel), out, blockSize, {}, true);
    expectCleanDelayedImpulse(out);
}

// Notes reach the engine on every MIDI channel of the event input: with MIDI harmony on and the
// wet signal alone, a held note retunes the sound.
class HostedMidi : public ::testing::TestWithParam<int>
{
};

TEST_P(HostedMidi, HeldNoteOnAnyChannelChangesTheSound)
{
    const int channel = GetParam();
    constexpr int length = 24000;
    const auto input = noise(length, 0.1f, 1234);

    // Each render uses a fresh instance, so the note-free and noted runs start from the same
    // state.
    auto renderWith = [&](bool withNote) {
        auto plugin = create();
        juce::AudioBuffer<float> out;
        // An empty buffer on a failed create is caught by the sample-count asserts below.
        if (plugin == nullptr)
            return out;
        setNormalised(*plugin, "midi", 1.0f);
        setNormalised(*plugin, "mix", 1.0f);
        settle(*plugin, 4096);

        juce::MidiBuffer midi;
        if (withNote)
            midi.addEvent(juce::MidiMessage::noteOn(channel, 66, (juce::uint8) 100), 0);
        render(*plugin, input, out, blockSize, midi);
        return out;
    };

    const auto first = renderWith(false);
    const auto second = renderWith(false);
    const auto noted = renderWith(true);
    ASSERT_EQ(noted.getNumSamples(), length);
    ASSERT_EQ(first.getNumSamples(), length);
    ASSERT_TRUE(allFinite(noted));
    ASSERT_TRUE(allFinite(first));

    // 6848 = 2048 latency + 4800 samples (0.1 s at 48 kHz), skipping the onset before comparing.
    const int from = latency + 4800, to = length;
    const double level = std::max(rms(first, 0, from, to), rms(noted, 0, from, to));
    // A near-silent output would meet both relative thresholds trivially, so some level is
    // required.
    ASSERT_GT(level, 1.0e-4);
    // Two renders without the note agree, so a difference is the note's doing.
    EXPECT_LT(rmsDifference(first, second, 0, from, to), 0.02 * level);
    EXPECT_GT(rmsDifference(first, noted, 0, from, to), 0.1 * level);
}

// The first, second, tenth and last of JUCE's 1-based MIDI channels.
INSTANTIATE_TEST_SUITE_P(Channels, HostedMidi, ::testing::Values(1, 2, 10, 16),
                         [](const auto& info) { return "Channel" + std::to_string(info.param); });

TEST(HostedState, RoundTripThroughTheHostRestoresChangedParameters)
{
    struct Change
    {
        const char* id;
        float normalised;
    };
    // Values every parameter can hold exactly (choices and switches at their steps).
    const Change changes[] = { { "mix", 0.25f },          { "midi", 1.0f },       { "spaceRoom", 1.0f },
                               { "output", 0.5f },        { "colour", 0.125f },   { "echoStyle", 0.5f },
                               { "performanceBed", 0.75f }, { "chopEnabled", 1.0f } };

    auto original = create();
    ASSERT_NE(original, nullptr);
    for (const auto& c : changes)
        setNormalised(*original, c.id, c.normalised);
    // One block lets the processor take the changed values before the state is saved.
    settle(*original, blockSize);

    juce::MemoryBlock state;
    original->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    auto restored = create();
    ASSERT_NE(restored, nullptr);
    // Each changed value must differ from the fresh default, or the restore check below would
    // prove nothing.
    for (const auto& c : changes)
        ASSERT_GT(std::abs(getNormalised(*restored, c.id) - c.normalised), 1.0e-3f)
            << c.id << " already holds the changed value";

    restored->setStateInformation(state.getData(), (int) state.getSize());
    settle(*restored, blockSize);
    for (const auto& c : changes)
        EXPECT_NEAR(getNormalised(*restored, c.id), c.normalised, 1.0e-3f) << c.id;

    // The untouched parameters keep their defaults.
    const auto& params = restored->getParameters();
    for (const char* id : { "decay", "seed", "granEnabled", "spaceTime" })
    {
        auto* p = params[hostIndexOf(id)];
        EXPECT_NEAR(p->getValue(), p->getDefaultValue(), 1.0e-3f) << id;
    }
}

TEST(HostedInstances, TwoInstancesAreIndependent)
{
    auto a = create();
    auto b = create();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    // Only b goes dry; a keeps the default mix.
    setNormalised(*b, "mix", 0.0f);
    settle(*a, 8192);
    settle(*b, 8192);
    // Checks a's parameter, not just its sound, against b's change.
    EXPECT_NEAR(getNormalised(*a, "mix"), a->getParameters()[hostIndexOf("mix")]->getDefaultValue(), 1.0e-6f);

    const auto input = impulseAt(16384, impulsePosition, impulseLevel);
    juce::AudioBuffer<float> outA, outB;
    // Interleave the blocks of both instances, as a host running two tracks does.
    juce::AudioBuffer<float> blockA(2, blockSize), blockB(2, blockSize);
    juce::MidiBuffer midi;
    outA.setSize(2, input.getNumSamples());
    outB.setSize(2, input.getNumSamples());
    // 16384 is 32 whole blocks of 512, so no copy runs past the buffer's end.
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            blockA.copyFrom(ch, 0, input, ch, start, blockSize);
            blockB.copyFrom(ch, 0, input, ch, start, blockSize);
        }
        // The two instances alternate block by block on one thread, as a host running two tracks
        // does.
        a->processBlock(blockA, midi);
        b->processBlock(blockB, midi);
        for (int ch = 0; ch < 2; ++ch)
        {
            outA.copyFrom(ch, start, blockA, ch, 0, blockSize);
            outB.copyFrom(ch, start, blockB, ch, 0, blockSize);
        }
    }

    expectCleanDelayedImpulse(outB);
    ASSERT_TRUE(allFinite(outA));
    // If b's dry setting had reached a, a would also pass as a clean delay.
    EXPECT_LT(energyNear(outA, 0, impulsePosition + latency, 32), 0.9)
        << "the other instance's dry setting leaked into this one";
}

TEST(HostedInstances, ComeAndGoWhileAnotherPlays)
{
    auto playing = create();
    ASSERT_NE(playing, nullptr);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        juce::Random random(7);
        int n = 0;
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample(ch, i, 0.2f * (random.nextFloat() - 0.5f));
            midi.clear();
            // Every 40th block adds a note at sample 17, cycling through channels 1 to 16 and
            // notes 48 to 71.
            if (n % 40 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1 + n % 16, 48 + n % 24, (juce::uint8) 90), 17);
            playing->processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite(buffer.getSample(ch, i)))
                        finite = false;
            ++n;
            blocks = n;
        }
    });

    // Instances are created, run, asked for state and destroyed while the audio thread keeps
    // playing the other one.
    for (int round = 0; round < 6; ++round)
    {
        auto other = create();
        if (other == nullptr)
            break; // reported by create(); the audio thread must still be stopped below
        juce::AudioBuffer<float> out;
        render(*other, noise(2048, 0.1f, round), out, 256);
        EXPECT_TRUE(allFinite(out));
        juce::MemoryBlock state;
        other->getStateInformation(state);
        other->releaseResources();
        other.reset();
    }

    // Give the audio thread time to run at least a few blocks before it stops.
    for (int wait = 0; wait < 200 && blocks.load() < 8; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    // Joined before the checks and before releaseResources, so the thread never uses a released
    // plugin.
    audio.join();

    EXPECT_GE(blocks.load(), 8);
    EXPECT_TRUE(finite.load());
    playing->releaseResources();
}
