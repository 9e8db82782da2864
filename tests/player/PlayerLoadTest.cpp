// Loading audio files through the player's load path (the file dialog's answer), without a
// dialog: good files loop, bad files are refused with a warning and change nothing.

#include "PlayerHarness.h"
#include "support/WavBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <cmath>
#include <thread>

using namespace playertest;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 2048;
constexpr double twoPi = 6.283185307179586;
// Microseconds between 512-sample blocks while a file plays: the read-ahead thread refills its
// buffer in steps with pauses of up to 100 ms, so the test plays at about four times real time.
constexpr int filePace = 2500;

std::vector<std::vector<float>> tone(int length, double hz, double fileRate, float levelL, float levelR)
{
    std::vector<std::vector<float>> x(2, std::vector<float>(static_cast<size_t>(length)));
    for (int i = 0; i < length; ++i)
    {
        const auto s = static_cast<float>(std::sin(twoPi * hz * i / fileRate));
        x[0][static_cast<size_t>(i)] = levelL * s;
        x[1][static_cast<size_t>(i)] = levelR * s;
    }
    return x;
}

void writeBytes(const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.deleteFile();
    file.replaceWithData(bytes.getData(), bytes.getSize());
}

// A plain PCM WAV header (and data) with whatever the header claims.
juce::File rawWav(const juce::String& name, int channels, int sampleRateClaimed, int bits, int dataBytes)
{
    auto file = outputFolder().getChildFile(name);
    writeBytes(file, vexlatest::wavBytes(channels, static_cast<std::uint32_t>(sampleRateClaimed), bits,
                                         static_cast<std::uint32_t>(dataBytes), vexlatest::rampBytes(dataBytes)));
    return file;
}

using PlayerLoad = DryPlayerTest;
} // namespace

// A good file of each lossless kind loops: its content repeats with the file's period, at the
// pitch it was recorded with even when its rate differs from the device's.
struct GoodFile
{
    const char* name;
    double fileRate;
};

void PrintTo(const GoodFile& f, std::ostream* os)
{
    *os << f.name << " at " << f.fileRate << " Hz";
}

class PlayerLoadsGoodFile : public PlayerLoad, public ::testing::WithParamInterface<GoodFile>
{
};

TEST_P(PlayerLoadsGoodFile, PlaysItLooping)
{
    const auto& p = GetParam();
    // 0.3 s of a 441 Hz tone, then 0.2 s of silence: the gap shows where each loop starts.
    const int toneLength = static_cast<int>(0.3 * p.fileRate), length = static_cast<int>(0.5 * p.fileRate);
    auto x = tone(length, 441.0, p.fileRate, 0.5f, 0.25f);
    for (int c = 0; c < 2; ++c)
        for (int i = toneLength; i < length; ++i)
            x[static_cast<size_t>(c)][static_cast<size_t>(i)] = 0.0f;
    const auto file = writeAudioFile(p.name, x, p.fileRate, 24);
    ASSERT_TRUE(file.existsAsFile());

    setParameter(*player, "freeze", 1.0f);
    setParameter(*player, "grainFreeze", 1.0f);
    player->bassPressed();

    ASSERT_TRUE(player->openFile(file));
    EXPECT_TRUE(player->transport.isPlaying());
    EXPECT_FALSE(player->bassActive.load()) << "loading a file stops the demo";
    EXPECT_EQ(player->bassButton.getButtonText(), "Demo bass");
    EXPECT_EQ(parameter(*player, "freeze"), 0.0f);
    EXPECT_EQ(parameter(*player, "grainFreeze"), 0.0f);
    EXPECT_EQ(player->status.getText(), juce::String(p.name) + "  /  LOOP");

    // Three loops, the read-ahead filled before every block as a real-time device would find it.
    const int total = latency + static_cast<int>(1.5 * rate);
    const auto out = render(*player, total, 512, static_cast<int>(filePace * p.fileRate / rate));

    // Each half-second loop holds 0.3 s of tone and then silence.
    const int period = static_cast<int>(0.5 * rate);
    int loudLoops = 0;
    for (int loop = 0; loop < 3; ++loop)
    {
        // Find where this loop's tone starts after the latency.
        const size_t from = static_cast<size_t>(latency + loop * period);
        const double toneLevel = rms(out[0], from + 1000, from + 13000);
        const double gapLevel = rms(out[0], from + static_cast<size_t>(0.32 * rate), from + static_cast<size_t>(0.48 * rate));
        EXPECT_NEAR(toneLevel, 0.5 / std::sqrt(2.0), 0.02) << "loop " << loop;
        EXPECT_LT(gapLevel, 1e-3) << "loop " << loop;
        EXPECT_NEAR(rms(out[1], from + 1000, from + 13000), 0.25 / std::sqrt(2.0), 0.01) << "loop " << loop;
        EXPECT_NEAR(pitch(out[0], from + 500, from + 12000, rate, 200.0, 1000.0), 441.0, 1.0) << "loop " << loop;
        loudLoops += toneLevel > 0.3 ? 1 : 0;
    }
    EXPECT_EQ(loudLoops, 3);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayerLoadsGoodFile,
                         ::testing::Values(GoodFile { "loop.wav", 48000.0 }, GoodFile { "loop.flac", 48000.0 },
                                           GoodFile { "loop44k.flac", 44100.0 }, GoodFile { "loop.aiff", 48000.0 }, GoodFile { "loop96k.wav", 96000.0 }),
                         [](const auto& info)
                         {
                             return juce::String(info.param.name).replaceCharacter('.', '_').toStdString();
                         });

// Files that open badly are refused with the warning, and whatever sounded goes on sounding.
struct BadFile
{
    const char* label;
    std::function<juce::File()> make;
};

void PrintTo(const BadFile& f, std::ostream* os)
{
    *os << f.label;
}

class PlayerRefusesBadFile : public PlayerLoad, public ::testing::WithParamInterface<BadFile>
{
};

TEST_P(PlayerRefusesBadFile, WarnsAndChangesNothing)
{
    const auto bad = GetParam().make();
    ASSERT_TRUE(bad.existsAsFile());

    // A file is playing, the demo runs with it and freeze is on.
    // Its own name per case: CTest runs the cases side by side in one folder.
    const auto good = writeAudioFile("current-" + juce::String(GetParam().label) + ".wav",
                                     tone(24000, 441.0, rate, 0.5f, 0.5f), rate, 24);
    ASSERT_TRUE(player->openFile(good));
    player->bassActive = true;
    player->bassButton.setButtonText("Stop demo");
    setParameter(*player, "freeze", 1.0f);
    render(*player, 4096, 512, filePace);
    auto* sourceBefore = player->readerSource.get();
    const auto statusBefore = player->status.getText();

    const Watchdog watchdog(20, std::string("refusing ") + GetParam().label);
    const auto started = std::chrono::steady_clock::now();
    player->fileChosen(bad);
    EXPECT_FALSE(player->openFile(bad));

    EXPECT_EQ(player->readerSource.get(), sourceBefore);
    EXPECT_TRUE(player->transport.isPlaying());
    EXPECT_TRUE(player->bassActive.load());
    EXPECT_EQ(player->bassButton.getButtonText(), "Stop demo");
    EXPECT_EQ(parameter(*player, "freeze"), 1.0f);
    EXPECT_EQ(player->status.getText(), statusBefore);

    // The sound goes on, and nothing waits on a reader that never finishes.
    const auto out = render(*player, 24000, 512, filePace);
    EXPECT_GT(rms(out[0], 4000, 24000), 0.03);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    if (hasDisplay())
    {
        EXPECT_TRUE(pumpUntil([] { return ! alertsTitled("Cannot open audio").empty(); }, 10000));
        EXPECT_EQ(alertsTitled("Cannot open audio").size(), 2u) << "one warning per attempt";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayerRefusesBadFile,
    ::testing::Values(
        BadFile { "EmptyWav",
                  [] { return writeAudioFile("empty.wav", { std::vector<float>(), std::vector<float>() }, 48000.0, 16); } },
        BadFile { "TextRenamedWav",
                  []
                  {
                      auto f = outputFolder().getChildFile("notes.wav");
                      f.replaceWithText("These are not the samples you are looking for.\n");
                      return f;
                  } },
        BadFile { "HugeFrameWav", [] { return rawWav("channels1921.wav", 1921, 48000, 24, 1921 * 3 * 16); } },
        BadFile { "ImpossibleRateWav", [] { return rawWav("rate768k.wav", 2, 768000, 16, 4 * 4800); } }),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PlayerLoad, LargestSupportedRateStillLoads)
{
    const auto file = rawWav("rate384k.wav", 2, 384000, 16, 4 * 38400);
    EXPECT_TRUE(player->openFile(file));
}

// A file at a very high rate plays without dropouts: the read-ahead buffer holds more than the
// reading thread's longest rest at the file's rate (checked on the size; the render fills the
// read-ahead itself before each block, so a slow, loaded machine cannot fail it by scheduling).
TEST_F(PlayerLoad, HighRateFilePlaysWithoutDropouts)
{
    const double fileRate = 384000.0;
    const auto file = writeAudioFile("tone384k.wav", tone(static_cast<int>(fileRate), 1000.0, fileRate, 0.5f, 0.5f),
                                     fileRate, 16);
    ASSERT_TRUE(player->openFile(file));
    EXPECT_GE(player->readAheadFor(fileRate), 96000);

    // 0.8 s of device blocks.
    const auto out = render(*player, latency + static_cast<int>(0.8 * rate), 512, 10600);
    int quietBlocks = 0;
    for (size_t b = latency + 1024; b + 512 <= out[0].size(); b += 512)
        quietBlocks += rms(out[0], b, b + 512) < 0.3 ? 1 : 0;
    EXPECT_EQ(quietBlocks, 0);
}

TEST_F(PlayerLoad, CancelledChoiceDoesNothing)
{
    player->bassPressed();
    const auto statusBefore = player->status.getText();

    player->fileChosen(juce::File());
    player->fileChosen(outputFolder().getChildFile("no such file.wav"));
    player->fileChosen(outputFolder());   // a folder is not a file either

    EXPECT_EQ(player->readerSource, nullptr);
    EXPECT_TRUE(player->bassActive.load());
    EXPECT_EQ(player->status.getText(), statusBefore);
    if (hasDisplay())
    {
        pump(100);
        EXPECT_TRUE(alertsTitled("Cannot open audio").empty());
    }
}

TEST_F(PlayerLoad, NewFileReplacesTheOldOne)
{
    const auto first = writeAudioFile("first.wav", tone(24000, 441.0, rate, 0.5f, 0.5f), rate, 24);
    const auto second = writeAudioFile("second.wav", tone(24000, 882.0, rate, 0.2f, 0.2f), rate, 24);
    ASSERT_TRUE(player->openFile(first));
    render(*player, 8192, 512, filePace);
    ASSERT_TRUE(player->openFile(second));
    EXPECT_EQ(player->status.getText(), "second.wav  /  LOOP");

    const auto out = render(*player, latency + 16384, 512, filePace);
    const size_t from = latency + 4096;
    EXPECT_NEAR(rms(out[0], from, from + 8192), 0.2 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(pitch(out[0], from, from + 8192, rate, 200.0, 1500.0), 882.0, 2.0);
}
