// The player's audio road, driven by the test: the demo bass line through the processor, block
// limits, the output channel mapping and real-time safety.

#include "PlayerHarness.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <thread>

using namespace playertest;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 2048;

// The demo bass line as a listener should hear it before any processing: eighth notes at 140 BPM
// on C, C, G, E flat, C, B flat, G, E flat from MIDI note 36, each starting at 0.19 and decaying.
std::vector<float> referenceBass(int numSamples)
{
    static const int line[8] = { 36, 36, 43, 39, 36, 46, 43, 39 };
    std::vector<float> y(static_cast<size_t>(numSamples));
    double t = 0.0, phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double eighths = t * 140.0 / 60.0 * 2.0;
        const int note = line[static_cast<int>(eighths) % 8];
        const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        phase += hz / rate;
        phase -= std::floor(phase);
        const float env = static_cast<float>(std::exp(-4.0 * (eighths - std::floor(eighths)))) * 0.19f;
        const double a = 2.0 * 3.14159265358979323846 * phase;
        const float shape = std::tanh(static_cast<float>(3.0 * std::sin(a) + 1.7 * std::sin(2.0 * std::sin(5.0 * t) + 3.0 * a)));
        y[static_cast<size_t>(i)] = shape * env;
        t += 1.0 / rate;
    }
    return y;
}

class PlayerAudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(guiReady());
        player = makeDrivenPlayer(512, rate);
    }

    void TearDown() override { player.reset(); }

    // Dry only: the processor passes its input through, delayed by its latency, at unity gain.
    void dryOnly()
    {
        setParameter(*player, "mix", 0.0f);
        setParameter(*player, "output", 0.0f);
        player->prepareToPlay(512, rate);   // settings take effect without ramps
    }

    std::unique_ptr<Player> player;
};
} // namespace

TEST_F(PlayerAudio, DemoBassComesOutAsTheFormulaDelayedByTheLatency)
{
    dryOnly();
    player->bassPressed();
    ASSERT_TRUE(player->bassActive.load());

    const int length = 60000;
    // An odd block size: the line must run on seamlessly across blocks.
    const auto out = render(*player, length + latency, 441);
    const auto expected = referenceBass(length);

    float worstDelay = 0.0f;
    for (int i = 0; i < latency; ++i)
        worstDelay = std::max(worstDelay, std::abs(out[0][static_cast<size_t>(i)]));
    EXPECT_LT(worstDelay, 1e-6f) << "nothing comes out before the latency";

    float worstL = 0.0f, worstR = 0.0f, peak = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        const auto k = static_cast<size_t>(i + latency);
        worstL = std::max(worstL, std::abs(out[0][k] - expected[static_cast<size_t>(i)]));
        worstR = std::max(worstR, std::abs(out[1][k] - expected[static_cast<size_t>(i)]));
        peak = std::max(peak, std::abs(expected[static_cast<size_t>(i)]));
    }
    EXPECT_LT(worstL, 1e-6f);
    EXPECT_LT(worstR, 1e-6f);
    EXPECT_LE(peak, 0.19f);
    EXPECT_GT(peak, 0.15f);
}

TEST_F(PlayerAudio, DemoBassPlaysTheLineAtItsPitches)
{
    dryOnly();
    player->bassPressed();
    const double eighth = 60.0 / 140.0 / 2.0 * rate;     // 10285.7 samples
    const auto out = render(*player, latency + static_cast<int>(4 * eighth) + 512);

    struct Expect { int eighthIndex; double hz; };
    const Expect notes[] = { { 0, 65.406 }, { 1, 65.406 }, { 2, 97.999 }, { 3, 77.782 } };
    for (const auto& e : notes)
    {
        const auto begin = static_cast<size_t>(latency + e.eighthIndex * eighth + 200);
        const auto end = static_cast<size_t>(latency + (e.eighthIndex + 1) * eighth - 200);
        // The slow timbre motion wobbles the fundamental's phase a little: within 15 cents.
        EXPECT_NEAR(pitch(out[0], begin, end, rate, 40.0, 200.0), e.hz, e.hz * 0.0087) << "eighth " << e.eighthIndex;
    }

    // Each eighth starts loud and decays: the start of a note is louder than its end.
    const auto start = static_cast<size_t>(latency + eighth);
    EXPECT_GT(rms(out[0], start, start + 1500), 2.0 * rms(out[0], start + 8000, start + 9500));
}

TEST_F(PlayerAudio, DemoBassResumesWhereItStopped)
{
    dryOnly();
    player->bassPressed();
    render(*player, 4800);
    const double stoppedAt = player->bassTime;
    EXPECT_NEAR(stoppedAt, 0.1, 1e-9);

    player->bassPressed();
    EXPECT_FALSE(player->bassActive.load());
    render(*player, 4800);
    EXPECT_DOUBLE_EQ(player->bassTime, stoppedAt) << "the line does not run while stopped";

    player->bassPressed();
    render(*player, 4800);
    EXPECT_NEAR(player->bassTime, 0.2, 1e-9) << "and resumes from where it stood";
}

TEST_F(PlayerAudio, BlockLargerThanTheWorkBufferIsSilent)
{
    dryOnly();
    player->bassPressed();
    render(*player, latency + 4096);   // the bass line is sounding now

    ASSERT_EQ(player->work.getNumSamples(), 8192);
    juce::AudioBuffer<float> device(2, 8193);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(device.getWritePointer(c), 0.5f, device.getNumSamples());
    player->getNextAudioBlock(juce::AudioSourceChannelInfo(&device, 0, 8193));
    EXPECT_EQ(device.getMagnitude(0, 8193), 0.0f);

    // A block of exactly the work size still plays.
    juce::AudioBuffer<float> fits(2, 8192);
    player->getNextAudioBlock(juce::AudioSourceChannelInfo(&fits, 0, 8192));
    EXPECT_GT(fits.getMagnitude(0, 8192), 0.05f);
}

TEST_F(PlayerAudio, WorkBufferFollowsTheExpectedBlockSize)
{
    player->prepareToPlay(16384, rate);
    EXPECT_EQ(player->work.getNumSamples(), 16384);
    player->prepareToPlay(64, rate);
    EXPECT_EQ(player->work.getNumSamples(), 8192);
}

// Channel 0 of the device gets the processed left side, every further channel the right side.
class PlayerOutputMapping : public PlayerAudio, public ::testing::WithParamInterface<int>
{
};

TEST_P(PlayerOutputMapping, LeftToTheFirstChannelRightToAllOthers)
{
    const int channels = GetParam();
    dryOnly();

    // A stereo file whose sides differ in level and pitch.
    const int length = 24000;
    std::vector<std::vector<float>> sides(2, std::vector<float>(static_cast<size_t>(length)));
    for (int i = 0; i < length; ++i)
    {
        sides[0][static_cast<size_t>(i)] = 0.4f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 500.0 * i / rate));
        sides[1][static_cast<size_t>(i)] = 0.1f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 750.0 * i / rate));
    }
    const auto file = writeAudioFile("mapping.wav", sides, rate, 24);
    ASSERT_TRUE(player->openFile(file));
    render(*player, latency + 4096, 512, 2500);

    const int start = 128, n = 512, total = 1024;
    juce::AudioBuffer<float> device(channels, total);
    double sums[8] = {};
    int blocks = 0;
    ReadAheadDriver reader(*player);
    for (int b = 0; b < 20; ++b)
    {
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill(device.getWritePointer(c), 7.0f, total);
        reader.fill();
        player->getNextAudioBlock(juce::AudioSourceChannelInfo(&device, start, n));
        for (int c = 0; c < channels; ++c)
        {
            // Outside the requested region nothing is touched.
            EXPECT_EQ(device.getSample(c, start - 1), 7.0f);
            EXPECT_EQ(device.getSample(c, start + n), 7.0f);
            sums[c] += static_cast<double>(device.getRMSLevel(c, start, n));
            if (c >= 2)
                for (int i = start; i < start + n; ++i)
                    ASSERT_EQ(device.getSample(c, i), device.getSample(1, i));
        }
        ++blocks;
    }
    EXPECT_NEAR(sums[0] / blocks, 0.4 / std::sqrt(2.0), 0.01) << "left side on channel 0";
    for (int c = 1; c < channels; ++c)
        EXPECT_NEAR(sums[c] / blocks, 0.1 / std::sqrt(2.0), 0.005) << "right side on channel " << c;
}

INSTANTIATE_TEST_SUITE_P(DeviceChannels, PlayerOutputMapping, ::testing::Values(1, 2, 4));

// The audio callback allocates nothing once it runs, whatever it plays: the demo bass line, a
// file at the device's rate, or a file that the transport resamples; MIDI arrives meanwhile.
struct RealTimeSource
{
    const char* label;
    double fileRate;   // 0: the demo bass line
};

void PrintTo(const RealTimeSource& s, std::ostream* os)
{
    *os << s.label;
}

class PlayerRealTime : public PlayerAudio, public ::testing::WithParamInterface<RealTimeSource>
{
};

TEST_P(PlayerRealTime, OrdinaryBlocksDoNotAllocate)
{
    const auto& source = GetParam();
    if (source.fileRate > 0.0)
    {
        const int length = static_cast<int>(source.fileRate);
        std::vector<std::vector<float>> x(2, std::vector<float>(static_cast<size_t>(length)));
        for (int i = 0; i < length; ++i)
            x[0][static_cast<size_t>(i)] = x[1][static_cast<size_t>(i)]
                = 0.3f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 220.0 * i / source.fileRate));
        ASSERT_TRUE(player->openFile(writeAudioFile(juce::String(source.label) + ".wav", x, source.fileRate, 24)));
    }
    else
    {
        player->bassPressed();
    }

    // Warm up at about real-time pace so that the file's read-ahead is filled.
    render(*player, 8 * 512, 512, 2500);

    // MIDI arriving from an enabled input is queued on its own thread; collecting it into the
    // block and playing it must not allocate on the audio thread.
    for (int note = 48; note < 72; ++note)
    {
        auto on = juce::MidiMessage::noteOn(1, note, 0.8f);
        on.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
        player->midiCollector.addMessageToQueue(on);
    }

    juce::AudioBuffer<float> device(2, 512);
    float peak = 0.0f;
    {
        vexlatest::AllocationScope scope;
        for (int b = 0; b < 16; ++b)
        {
            player->getNextAudioBlock(juce::AudioSourceChannelInfo(&device, 0, 512));
            peak = std::max(peak, device.getMagnitude(0, 512));
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_GT(player->processor.heldNotes.load(), 0) << "the queued MIDI reached the processor";
    EXPECT_GT(peak, 0.01f) << "the source was sounding";
}

INSTANTIATE_TEST_SUITE_P(Sources, PlayerRealTime,
                         ::testing::Values(RealTimeSource { "DemoBass", 0.0 }, RealTimeSource { "File48k", 48000.0 },
                                           RealTimeSource { "File44k", 44100.0 }),
                         [](const auto& info) { return std::string(info.param.label); });
