// The user-audio gate: what it lets through, what it refuses, and what reading gives.

#include "AudioTestFiles.h"
#include "engine/UserAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

using namespace audiotest;
using prism::UserAudioLimits;

namespace
{
// Builds a real 16-bit WAV in memory through JUCE's own writer, for tests where the header must be
// valid and only the length, rate or channel count varies; rawWav forges the header fields
// directly instead.
juce::MemoryBlock wav16(int channels, int frames, double rate)
{
    juce::WavAudioFormat wav;
    return writeWith(wav, testSignal(channels, frames, rate), rate, 16);
}

// True when the gate hands back a reader; the reader is dropped at once, so only the open decision
// is tested.
bool opens(const juce::MemoryBlock& bytes, const UserAudioLimits& limits)
{
    return prism::openUserAudio(bytes, limits) != nullptr;
}
} // namespace

TEST(UserAudioGate, SampleRateRangeIsInclusive)
{
    const auto samples = UserAudioLimits::forSamples();
    // 4000 data bytes are 1000 stereo 16-bit frames; 7999 and 192001 sit just outside the sample
    // range and 8000 and 192000 on its ends, so both ends are inside.
    EXPECT_FALSE(opens(rawWav(2, 7999, 16, 4000), samples));
    EXPECT_TRUE(opens(rawWav(2, 8000, 16, 4000), samples));
    EXPECT_TRUE(opens(rawWav(2, 192000, 16, 4000), samples));
    EXPECT_FALSE(opens(rawWav(2, 192001, 16, 4000), samples));

    // The player has its own range: anything above 0 up to 384 kHz.
    const auto player = UserAudioLimits::forPlayer();
    // 1000 Hz is below the sample path's floor but opens for the player.
    EXPECT_TRUE(opens(rawWav(2, 1000, 16, 4000), player));
    EXPECT_TRUE(opens(rawWav(2, 384000, 16, 4000), player));
    EXPECT_FALSE(opens(rawWav(2, 384001, 16, 4000), player));
    // A zero rate is refused even though the rest of the header is sound.
    EXPECT_FALSE(opens(rawWav(2, 0, 16, 4000), player));
}

TEST(UserAudioGate, OneToSixtyFourChannels)
{
    const auto limits = UserAudioLimits::forPlayer();
    // Each data size is channels × 2 bytes × 100 frames (1 × 2 × 100 = 200 bytes), so every row
    // holds the same 100 frames and only the channel count decides.
    EXPECT_TRUE(opens(rawWav(1, 48000, 16, 2 * 100), limits));
    EXPECT_TRUE(opens(rawWav(64, 48000, 16, 64 * 2 * 100), limits));
    EXPECT_FALSE(opens(rawWav(65, 48000, 16, 65 * 2 * 100), limits));
    // 1921 channels of 24-bit audio with 16 frames each: 1921 × 3 × 16 bytes.
    EXPECT_FALSE(opens(rawWav(1921, 48000, 24, 1921 * 3 * 16), limits));
    // Zero channels is refused even with 400 bytes of data behind it.
    EXPECT_FALSE(opens(rawWav(0, 48000, 16, 400), limits));

    // The limits are a plain value: a copy with a lower channel ceiling changes only this check.
    auto fewer = limits;
    fewer.maxChannels = 2;
    EXPECT_TRUE(opens(rawWav(2, 48000, 16, 400), fewer));
    EXPECT_FALSE(opens(rawWav(3, 48000, 16, 600), fewer));
}

TEST(UserAudioGate, RefusesFilesWithoutSamples)
{
    const auto limits = UserAudioLimits::forPlayer();
    // A header with a zero-byte data chunk, an empty block and plain text are each refused.
    EXPECT_FALSE(opens(rawWav(2, 48000, 16, 0), limits));
    EXPECT_FALSE(opens(juce::MemoryBlock(), limits));
    // 47 is the exact length of the text, so no terminator is included.
    juce::MemoryBlock text("These are not the samples you are looking for.\n", 47);
    EXPECT_FALSE(opens(text, limits));
}

TEST(UserAudioGate, LengthNeverExceedsTheDataHeld)
{
    // A header claiming a million frames over 400 bytes of data: either refused, or the length
    // is what the bytes hold.
    const auto bytes = rawWav(2, 48000, 16, 4000000, 400);
    // 400 bytes at 2 channels × 2 bytes hold 100 frames, whatever the header claims.
    if (auto reader = prism::openUserAudio(bytes, UserAudioLimits::forPlayer()))
        EXPECT_LE(reader->lengthInSamples, 100);
}

TEST(UserAudioGate, LongestLengthIsTheCallersChoice)
{
    auto limits = UserAudioLimits::forPlayer();
    // With a ceiling of 1000 frames, 1000 opens and 1001 does not, so the ceiling is inclusive.
    limits.maxLength = 1000;
    EXPECT_TRUE(opens(wav16(1, 1000, 48000.0), limits));
    EXPECT_FALSE(opens(wav16(1, 1001, 48000.0), limits));
    EXPECT_EQ(UserAudioLimits::forWavetables().maxLength, 4194304);
}

TEST(UserAudioGate, OnlyRegularFiles)
{
    const auto limits = UserAudioLimits::forPlayer();
    // saveBytes writes the bytes under the output folder and returns that file.
    const auto good = saveBytes("gate-good.wav", wav16(2, 4800, 48000.0));
    EXPECT_NE(prism::openUserAudio(good, limits), nullptr);

    // A link to a good file is followed.
    const auto link = outputFolder().getChildFile("gate-link.wav");
    link.deleteFile();
    // The second argument replaces a link left by an earlier run.
    ASSERT_TRUE(good.createSymbolicLink(link, true));
    EXPECT_NE(prism::openUserAudio(link, limits), nullptr);

    // A folder, a missing file, a default File and an endless device are all refused.
    EXPECT_EQ(prism::openUserAudio(outputFolder(), limits), nullptr);
    EXPECT_EQ(prism::openUserAudio(outputFolder().getChildFile("missing.wav"), limits), nullptr);
    EXPECT_EQ(prism::openUserAudio(juce::File(), limits), nullptr);
    EXPECT_EQ(prism::openUserAudio(juce::File("/dev/zero"), limits), nullptr);

    // A named pipe with no writer would block whoever opens it; it is refused before that.
    const auto pipe = outputFolder().getChildFile("gate-pipe.wav");
    pipe.deleteFile();
    // Opening this pipe without the gate's check would hang the test, since no writer ever
    // appears.
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ(prism::openUserAudio(pipe, limits), nullptr);

    // The same through a format manager, as the player asks.
    juce::AudioFormatManager manager;
    prism::registerUserAudioFormats(manager, limits);
    // Exactly one format is registered, so every reader the manager makes passes through the gate.
    EXPECT_EQ(manager.getNumKnownFormats(), 1);
    std::unique_ptr<juce::AudioFormatReader> viaManager(manager.createReaderFor(good));
    EXPECT_NE(viaManager, nullptr);
    std::unique_ptr<juce::AudioFormatReader> fromPipe(manager.createReaderFor(pipe));
    EXPECT_EQ(fromPipe, nullptr);
    // The pipe is also deleted before mkfifo, so a run that stops early does not break the next
    // one.
    pipe.deleteFile();
}

TEST(UserAudioGate, ContentDecidesNotTheName)
{
    const auto limits = UserAudioLimits::forPlayer();
    const auto bytes = wav16(2, 4800, 48000.0);
    // The .mp3 and .bin names do not stop WAV content from opening.
    EXPECT_NE(prism::openUserAudio(saveBytes("really-a-wav.mp3", bytes), limits), nullptr);
    EXPECT_NE(prism::openUserAudio(saveBytes("really-a-wav.bin", bytes), limits), nullptr);

    auto notes = outputFolder().getChildFile("notes.wav");
    // Text that starts with "RIFF" is still refused.
    notes.replaceWithText("RIFF but not really\n");
    EXPECT_EQ(prism::openUserAudio(notes, limits), nullptr);
}

TEST(UserAudioGate, StreamsMemoryAndFilesAgree)
{
    const auto limits = UserAudioLimits::forSamples();
    const auto bytes = wav16(2, 4800, 44100.0);
    const auto file = saveBytes("gate-agree.wav", bytes);

    auto fromFile = prism::openUserAudio(file, limits);
    auto fromMemory = prism::openUserAudio(bytes, limits);
    // The stream overload takes ownership of the stream.
    auto fromStream = prism::openUserAudio(std::make_unique<juce::MemoryInputStream>(bytes, true), limits);
    ASSERT_NE(fromFile, nullptr);
    ASSERT_NE(fromMemory, nullptr);
    ASSERT_NE(fromStream, nullptr);
    for (auto* r : { fromFile.get(), fromMemory.get(), fromStream.get() })
    {
        EXPECT_EQ(r->lengthInSamples, 4800);
        EXPECT_EQ(r->numChannels, 2u);
        EXPECT_EQ(r->sampleRate, 44100.0);
        EXPECT_EQ(r->bitsPerSample, 16u);
    }
    // All three sources must give identical samples, not merely close ones.
    EXPECT_EQ(largestDifference(readAll(*fromFile), readAll(*fromMemory)), 0.0f);
    EXPECT_EQ(largestDifference(readAll(*fromFile), readAll(*fromStream)), 0.0f);

    // A stream that starts inside a larger one: the file begins at the stream's position.
    juce::MemoryBlock padded("junk", 4);
    padded.append(bytes.getData(), bytes.getSize());
    auto inner = std::make_unique<juce::MemoryInputStream>(padded, true);
    // Skipping the four bytes of "junk" leaves the stream at the WAV header.
    inner->setPosition(4);
    auto fromInner = prism::openUserAudio(std::move(inner), limits);
    ASSERT_NE(fromInner, nullptr);
    EXPECT_EQ(largestDifference(readAll(*fromFile), readAll(*fromInner)), 0.0f);
}

TEST(UserAudioGate, NonFiniteSamplesReadAsZero)
{
    auto x = testSignal(2, 1000, 48000.0);
    // Written as 32-bit float so NaN and infinities reach the file unchanged.
    x[0][10] = std::numeric_limits<float>::quiet_NaN();
    x[1][20] = std::numeric_limits<float>::infinity();
    x[0][30] = -std::numeric_limits<float>::infinity();
    x[1][40] = 3.0e38f;   // finite: kept as it is
    juce::WavAudioFormat wav;
    auto reader = prism::openUserAudio(writeWith(wav, x, 48000.0, 32), UserAudioLimits::forSamples());
    ASSERT_NE(reader, nullptr);
    const auto y = readAll(*reader);
    EXPECT_EQ(y[0][10], 0.0f);
    EXPECT_EQ(y[1][20], 0.0f);
    EXPECT_EQ(y[0][30], 0.0f);
    EXPECT_EQ(y[1][40], 3.0e38f);
    EXPECT_EQ(y[0][11], x[0][11]);
}

TEST(UserAudioGate, ReadingStopsAtTheCap)
{
    // 40 s at 8 kHz: the length is the file's, but nothing past 30 s is decoded.
    const double rate = 8000.0;
    // 40 s at 8 kHz is 320000 frames; the 30 s cap falls at frame 240000.
    const int frames = static_cast<int>(40 * rate);
    juce::WavAudioFormat wav;
    auto reader = prism::openUserAudio(writeWith(wav, testSignal(1, frames, rate), rate, 16), UserAudioLimits::forSamples());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, frames);

    // Reading 2000 frames from 239000: the first 1000 lie before the cap and carry signal, the
    // next 1000 lie past it and read as silence.
    const auto tail = readAll(*reader, 2000, static_cast<juce::int64>(30 * rate) - 1000);
    float before = 0.0f, after = 0.0f;
    for (int i = 0; i < 1000; ++i)
        before = std::max(before, std::abs(tail[0][static_cast<size_t>(i)]));
    for (int i = 1000; i < 2000; ++i)
        after = std::max(after, std::abs(tail[0][static_cast<size_t>(i)]));
    EXPECT_GT(before, 0.4f);
    EXPECT_EQ(after, 0.0f);
}

TEST(UserAudioGate, SeeksAndReadsPastTheEnd)
{
    const auto x = testSignal(2, 5000, 48000.0);
    juce::WavAudioFormat wav;
    auto reader = prism::openUserAudio(writeWith(wav, x, 48000.0, 24), UserAudioLimits::forPlayer());
    ASSERT_NE(reader, nullptr);

    // Backwards, forwards and across the end, as a looping player reads.
    const auto middle = readAll(*reader, 100, 3000);
    const auto start = readAll(*reader, 100, 0);
    // From 4950, only frames 4950..4999 exist; the remaining 50 come back as zero.
    const auto end = readAll(*reader, 100, 4950);
    EXPECT_NEAR(middle[1][0], x[1][3000], 1e-6f);
    EXPECT_NEAR(start[0][5], x[0][5], 1e-6f);
    EXPECT_NEAR(end[0][49], x[0][4999], 1e-6f);
    for (int i = 50; i < 100; ++i)
        EXPECT_EQ(end[0][static_cast<size_t>(i)], 0.0f);
}
