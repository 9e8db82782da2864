// The player's file loading against hostile files and non-finite samples: every hostile file is
// either refused with "Cannot open audio" (the current sound goes on) or plays as a finite,
// bounded sound, within its time and memory.

#include "PlayerHarness.h"
#include "support/CostlyAudio.h"
#include "support/UserAudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

using namespace playertest;
using namespace vexlatest;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 2048;
constexpr int filePace = 2500;

std::vector<std::vector<float>> tone(int length, double hz, double fileRate, float level)
{
    std::vector<std::vector<float>> x(2, std::vector<float>(static_cast<size_t>(length)));
    for (int i = 0; i < length; ++i)
        x[0][static_cast<size_t>(i)] = x[1][static_cast<size_t>(i)]
            = level * static_cast<float>(std::sin(6.283185307179586 * hz * i / fileRate));
    return x;
}

bool allFinite(const std::vector<std::vector<float>>& out, float& peak)
{
    peak = 0.0f;
    for (auto& channel : out)
        for (float x : channel)
        {
            if (! std::isfinite(x))
                return false;
            peak = std::max(peak, std::abs(x));
        }
    return true;
}

class PlayerHostile : public DryPlayerTest, public ::testing::WithParamInterface<juce::File>
{
};
} // namespace

TEST_P(PlayerHostile, RefusedOrPlaysBounded)
{
    // One file per case: the cases may run at the same time in separate processes.
    const auto good = writeAudioFile("current-" + juce::String(fixtureLabel(GetParam())) + ".wav",
                                     tone(24000, 441.0, rate, 0.5f), rate, 24);
    ASSERT_TRUE(player->openFile(good));
    render(*player, 4096, 512, filePace);
    auto* sourceBefore = player->readerSource.get();
    const auto statusBefore = player->status.getText();

    const Watchdog watchdog(30, "opening " + fixtureLabel(GetParam()));
    bool opened = false;
    expectHostileTripWithinBounds([&] { opened = player->openFile(GetParam()); }, 64ll * 1024 * 1024);

    if (! opened)
    {
        EXPECT_EQ(player->readerSource.get(), sourceBefore);
        EXPECT_EQ(player->status.getText(), statusBefore);
        EXPECT_TRUE(player->transport.isPlaying());
        if (hasDisplay())
            EXPECT_TRUE(pumpUntil([] { return ! alertsTitled("Cannot open audio").empty(); }, 2000));
    }

    // Whatever plays now (the old file or the new one) is finite and bounded.
    const auto out = render(*player, 16384, 512, filePace);
    float peak = 0.0f;
    EXPECT_TRUE(allFinite(out, peak));
    EXPECT_LT(peak, 1.0e6f);
    if (! opened)
        EXPECT_GT(peak, 0.1f) << "the current sound goes on";
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerHostile, ::testing::ValuesIn(hostileAudioFiles()),
                         [](const auto& info) { return fixtureLabel(info.param); });

// Small files that cost much to decode (30 s of silence at 192 kHz over 64 channels of Ogg
// Vorbis, or FLAC's 8): the player opens each, or refuses it, within 1 s of CPU (scaled for
// sanitizer builds), and what it plays is finite. The file streams, so only the opening counts.
class PlayerCostly : public DryPlayerTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(PlayerCostly, OpenedOrRefusedWithinASecond)
{
    const bool vorbis = GetParam();
    const auto bytes = vorbis ? vorbisSilence(64, 192000, 30.0) : flacSilence(8, 192000, 30.0);
    ASSERT_FALSE(bytes.isEmpty());
    const auto file = costlyFile(vorbis ? "wide.ogg" : "wide.flac", bytes);

    const Watchdog watchdog(60, "opening a costly file");
    bool opened = false;
    expectHostileTripWithinBounds([&] { opened = player->openFile(file); }, 256ll * 1024 * 1024,
                                  scaledSecondsAllowed(1.0));
    if (opened)
    {
        float peak = 0.0f;
        EXPECT_TRUE(allFinite(render(*player, 8192, 512, filePace), peak));
    }
    file.deleteFile();
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerCostly, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Vorbis64Channels" : "Flac8Channels"); });

// A named pipe chosen as audio is refused at once: the player opens a file once, without
// blocking, and checks what it opened.
class PlayerOpen : public DryPlayerTest
{
};

TEST_F(PlayerOpen, ANamedPipeIsRefusedWithoutBlocking)
{
    const auto pipe = outputFolder().getChildFile("pipe-" + juce::String(juce::Random::getSystemRandom().nextInt64()) + ".wav");
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const Watchdog watchdog(30, "opening a named pipe");
    EXPECT_FALSE(player->openFile(pipe));
    EXPECT_EQ(player->readerSource, nullptr);
    pipe.deleteFile();
}

// A float file with NaN and infinite samples plays as if they were 0. The file runs at 44.1 kHz,
// so the player's resampler would smear any non-finite sample over its neighbours.
TEST(PlayerNonFinite, SamplesPlayAsZero)
{
    ASSERT_TRUE(guiReady());
    auto player = makeDryPlayer(512, rate);

    // 0.3 s of tone, then 0.2 s of NaN and infinities: each loop is the tone and then silence.
    const double fileRate = 44100.0;
    const int toneLength = static_cast<int>(0.3 * fileRate), length = static_cast<int>(0.5 * fileRate);
    auto x = tone(length, 441.0, fileRate, 0.5f);
    for (int i = toneLength; i < length; ++i)
    {
        x[0][static_cast<size_t>(i)] = std::numeric_limits<float>::quiet_NaN();
        x[1][static_cast<size_t>(i)] = (i % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
    }
    const auto file = writeAudioFile("nonfinite.wav", x, fileRate, 32);
    ASSERT_TRUE(player->openFile(file));

    const auto out = render(*player, latency + static_cast<int>(1.5 * rate), 512, filePace);
    float peak = 0.0f;
    EXPECT_TRUE(allFinite(out, peak));

    const int period = static_cast<int>(0.5 * rate);
    for (int loop = 0; loop < 3; ++loop)
    {
        const size_t from = static_cast<size_t>(latency + loop * period);
        EXPECT_NEAR(rms(out[0], from + 1000, from + 13000), 0.5 / std::sqrt(2.0), 0.02) << "loop " << loop;
        EXPECT_LT(rms(out[0], from + static_cast<size_t>(0.32 * rate), from + static_cast<size_t>(0.48 * rate)), 1e-3)
            << "loop " << loop;
        EXPECT_LT(rms(out[1], from + static_cast<size_t>(0.32 * rate), from + static_cast<size_t>(0.48 * rate)), 1e-3)
            << "loop " << loop;
    }
}
