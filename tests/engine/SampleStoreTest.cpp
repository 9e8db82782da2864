// User samples: every readable format arrives at 48 kHz with the level rule applied, saves to its
// text form and comes back from it bit for bit; hostile files and texts end cleanly with the
// failure text; the newest request wins; the audio side's hazard pointer and pins keep assets
// alive under threads.

#include "SampleFiles.h"
#include "support/AllocCounter.h"
#include "support/UserAudioFixtures.h"
#include "support/Watchdog.h"

#include "engine/SampleStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <random>
#include <thread>

using namespace sampletest;

namespace
{
// Every refused file or text ends with this exact status. The tests compare it string for string,
// so a change to the store's message must be made here as well.
const juce::String failure("Could not read sample (8-192 kHz audio required).");

// Gives the store's current asset by reference. It throws when there is none, so a test that
// expects a sample fails with an exception rather than following a null pointer. The reference
// stays good only while nothing else in the test replaces or clears the current sample.
const prism::SampleAsset& currentOf(const prism::SampleStore& store)
{
    const auto* a = store.current.load();
    if (a == nullptr)
        throw std::runtime_error("no current sample");
    return *a;
}

//==================================================================================================
// Formats and rates

struct FormatCase
{
    // The name given to each instantiation, through the naming lambda at the end of
    // INSTANTIATE_TEST_SUITE_P.
    const char* label;
    const char* fileName;
    // Writes the given channels to the file in one format. It returns false when JUCE refuses the
    // writer.
    std::function<bool(const juce::File&, const Channels&)> write;
};

class SampleFormats : public ::testing::TestWithParam<FormatCase> {};

// One second at 44.1 kHz must come out as exactly 48000 frames, because 44100 × 48000 / 44100 =
// 48000. The pitch is measured from 0.1 s to 0.9 s, away from both ends, and must be within 1 Hz
// of 440.
TEST_P(SampleFormats, LoadsOneSecondAt44k1AsExactly48000FramesOfTheSameTone)
{
    TempFolder folder;
    const auto file = folder.file(GetParam().fileName);
    // 44100 frames at 44100 Hz is one second of a 0.5-amplitude stereo tone.
    ASSERT_TRUE(GetParam().write(file, sine(440.0, 44100.0, 44100, 0.5f)));

    prism::SampleStore store;
    const auto info = load(store, file);
    ASSERT_TRUE(info.hasSample) << info.status;
    // A successful load shows the file name as its status, not the failure text.
    EXPECT_EQ(info.status, juce::String(GetParam().fileName));
    const auto& a = currentOf(store);
    EXPECT_EQ(a.frames(), 48000);
    EXPECT_EQ(a.right.size(), a.left.size());
    EXPECT_NEAR(toneFrequency(a.left, 4800, 43200, 48000.0), 440.0, 1.0);
    EXPECT_DOUBLE_EQ(info.seconds, 1.0);
}

// The Ogg writer gets quality index 5. The lambdas build each format object locally, because
// writeAudio takes the format by non-const reference.
INSTANTIATE_TEST_SUITE_P(Writers, SampleFormats, ::testing::Values(
    FormatCase { "Wav16", "tone.wav", [](const juce::File& f, const Channels& c) { return writeWav(f, c, 44100.0, 16); } },
    FormatCase { "Wav24", "tone24.wav", [](const juce::File& f, const Channels& c) { return writeWav(f, c, 44100.0, 24); } },
    FormatCase { "WavFloat", "tonef.wav", [](const juce::File& f, const Channels& c) { return writeWav(f, c, 44100.0, 32); } },
    FormatCase { "Aiff", "tone.aif", [](const juce::File& f, const Channels& c) { juce::AiffAudioFormat x; return writeAudio(f, x, c, 44100.0, 16); } },
    FormatCase { "Flac", "tone.flac", [](const juce::File& f, const Channels& c) { juce::FlacAudioFormat x; return writeAudio(f, x, c, 44100.0, 16); } },
    FormatCase { "Ogg", "tone.ogg", [](const juce::File& f, const Channels& c) { juce::OggVorbisAudioFormat x; return writeAudio(f, x, c, 44100.0, 16, 5); } }),
    [](const auto& info) { return std::string(info.param.label); });

// tests/engine/data/tone440-44k1.mp3 was made once from a 1 s stereo 44.1 kHz 16-bit WAV of
// 0.5 x sin(2 pi 440 t) (what sine(440, 44100, 44100, 0.5) below writes) with Debian's LAME 3.100:
//     lame --quiet -b 96 --cbr --resample 44.1 -m j tone.wav tone440-44k1.mp3
// (without --resample LAME would store it at 24 kHz as MPEG-2, which JUCE's decoder cannot read).
TEST(SampleMp3, TheFixtureLoadsWithinThreeFramesOfItsLengthAndKeepsItsPitch)
{
    // VEXLA_TEST_SOURCE_DIR points at the source tree, so the fixture is read in place rather than
    // copied into the build.
    const juce::File file(juce::String(VEXLA_TEST_SOURCE_DIR) + "/engine/data/tone440-44k1.mp3");
    ASSERT_TRUE(file.existsAsFile());
    prism::SampleStore store;
    const auto info = load(store, file);
    ASSERT_TRUE(info.hasSample) << info.status;
    const auto& a = currentOf(store);
    // The slack is three MP3 frames of 1152 samples at 44.1 kHz, counted at 48 kHz: 3 × 1152 ×
    // 48000 / 44100 = 3761 frames in integer arithmetic. This covers the decoder's padding at
    // either end.
    EXPECT_NEAR(a.frames(), 48000, 3 * 1152 * 48000 / 44100);
    // The pitch is measured from 0.2 s to 0.8 s. This leaves the padded ends of the MP3 out of the
    // zero-crossing count.
    EXPECT_NEAR(toneFrequency(a.left, 9600, 38400, 48000.0), 440.0, 1.0);
}

// A rate written into the header, the frames per channel, whether the store must accept the file,
// and the frame count it must hold afterwards at 48 kHz.
struct RateCase
{
    double rate;
    int frames;
    bool accepted;
    int expectedFrames;
};

class SampleRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(SampleRates, OnlyEightTo192kHzAndAtLeast32SamplesAreAccepted)
{
    const auto c = GetParam();
    TempFolder folder;
    const auto file = folder.file("r.wav");
    const auto data = sine(100.0, c.rate, c.frames, 0.3f);
    // The PCM is built by hand and wrapped by wavBytes rather than by a JUCE writer, so rates such
    // as 7999 or 192001 reach the file exactly as given.
    juce::MemoryOutputStream pcm;
    // Frames are interleaved left then right as little-endian 16-bit values. The values are scaled
    // by 32767, so a 0.3 sine never reaches the clipping edge.
    for (int i = 0; i < c.frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            pcm.writeShort(static_cast<short>(data[static_cast<size_t>(ch)][static_cast<size_t>(i)] * 32767.0f));
    // The number of bytes written assumes a 44-byte header before the data chunk.
    ASSERT_TRUE(file.replaceWithData(wavBytes(2, static_cast<std::uint32_t>(c.rate), 16, static_cast<std::uint32_t>(pcm.getDataSize()),
                                              pcm.getMemoryBlock()).getData(),
                                     pcm.getDataSize() + 44));

    prism::SampleStore store;
    const auto info = load(store, file);
    EXPECT_FALSE(info.loading);
    // The message names the rate and length, because several cases differ only in those.
    EXPECT_EQ(info.hasSample, c.accepted) << c.rate << " Hz, " << c.frames << " samples";
    if (c.accepted)
        EXPECT_EQ(currentOf(store).frames(), c.expectedFrames);
    else
        EXPECT_EQ(info.status, failure);
}

// 7999 and 192001 Hz lie one hertz outside the accepted range. 8000 frames at 8000 Hz is one
// second and comes out as 48000 frames. 19200 frames at 192 kHz is 0.1 s and becomes 4800 frames.
// 31 frames at 48 kHz is refused, while 32 frames at 96 kHz must come out as 32 frames.
INSTANTIATE_TEST_SUITE_P(Limits, SampleRates, ::testing::Values(
    RateCase { 7999.0, 8000, false, 0 },
    RateCase { 8000.0, 8000, true, 48000 },
    RateCase { 192000.0, 19200, true, 4800 },
    RateCase { 192001.0, 19200, false, 0 },
    RateCase { 48000.0, 31, false, 0 },
    RateCase { 96000.0, 32, true, 32 }));

// Forty seconds at 44.1 kHz are cut to the first thirty. That is 30 × 48000 = 1,440,000 frames,
// and the name gains the " [first 30s]" suffix.
TEST(SampleLength, FortySecondsKeepTheFirstThirtyAndSaySo)
{
    TempFolder folder;
    const auto file = folder.file("x.wav");
    ASSERT_TRUE(writeWav(file, sine(220.0, 44100.0, 40 * 44100, 0.3f), 44100.0));
    prism::SampleStore store;
    const auto info = load(store, file);
    ASSERT_TRUE(info.hasSample);
    EXPECT_EQ(currentOf(store).frames(), 1440000);
    EXPECT_EQ(info.name, juce::String("x.wav [first 30s]"));
    EXPECT_DOUBLE_EQ(info.seconds, 30.0);

    // The saved form of 30 s is about 11.5 million characters, under the 16,000,000 cap.
    const auto saved = store.saved();
    // Thirty seconds of 24-bit stereo at 48 kHz is 30 × 48000 × 2 × 3 = 8,640,000 bytes plus the
    // header. JUCE's base64 form carries 6 bits per character, so that is 8,640,000 × 8 / 6 =
    // 11,520,000 characters plus a short count prefix.
    EXPECT_NEAR(saved.first.length(), 11.52e6, 0.01e6);
    // Even the longest accepted sample must save under the store's cap, or it could not be
    // restored.
    EXPECT_LT(saved.first.length(), prism::SampleStore::maxSavedLength);
    EXPECT_EQ(saved.second, juce::String("x.wav [first 30s]"));
}

TEST(SampleChannels, AMonoFilePlaysTheSameOnBothSides)
{
    TempFolder folder;
    const auto file = folder.file("mono.wav");
    // The last argument of sine asks for a single channel, so the file is mono.
    ASSERT_TRUE(writeWav(file, sine(330.0, 44100.0, 22050, 0.4f, 1), 44100.0));
    prism::SampleStore store;
    ASSERT_TRUE(load(store, file).hasSample);
    const auto& a = currentOf(store);
    // Exact equality: the one channel must be copied to both sides, not filtered separately.
    EXPECT_EQ(a.left, a.right);
    // Only a floor is checked, because the level rule may scale the 0.4 tone.
    EXPECT_GT(peak(a.left), 0.1f);
}

//==================================================================================================
// Level rule and overview

TEST(SampleLevel, AQuietToneGetsTheBoostCap)
{
    TempFolder folder;
    const auto file = folder.file("quiet.wav");
    // The tone peaks at 0.01, so its RMS is about 0.00707. Reaching the 0.18 loudness target would
    // need a gain near 25. The expected peak of 0.04 shows the gain stops at 4.
    ASSERT_TRUE(writeWav(file, sine(1000.0, 48000.0, 48000, 0.01f), 48000.0, 24));
    prism::SampleStore store;
    ASSERT_TRUE(load(store, file).hasSample);
    EXPECT_NEAR(peak(currentOf(store).left), 0.04f, 0.0005f);
}

TEST(SampleLevel, NoiseComesUpToTheTargetLoudness)
{
    TempFolder folder;
    const auto file = folder.file("noise.wav");
    Channels noise(2, std::vector<float>(48000));
    // A fixed seed makes the noise, and so its measured level, the same on every run.
    std::mt19937 random(7);
    // Uniform noise in ±0.2 has an RMS of 0.2 / √3 ≈ 0.115, below the 0.18 target, so it must be
    // raised.
    std::uniform_real_distribution<float> u(-0.2f, 0.2f);
    for (auto& ch : noise)
        for (auto& v : ch)
            v = u(random);
    ASSERT_TRUE(writeWav(file, noise, 48000.0, 32));
    prism::SampleStore store;
    ASSERT_TRUE(load(store, file).hasSample);
    const auto& a = currentOf(store);
    // The level is the RMS of both channels pooled: the square root of the mean of their two
    // powers.
    const double level = std::sqrt((rms(a.left, 0, a.left.size()) * rms(a.left, 0, a.left.size())
                                    + rms(a.right, 0, a.right.size()) * rms(a.right, 0, a.right.size())) / 2.0);
    EXPECT_NEAR(level, 0.18, 0.0005);
    EXPECT_NEAR(peak(a.left) / 0.2f, 0.18 / (0.2 / std::sqrt(3.0)), 0.05);   // g about 1.56
}

TEST(SampleLevel, AClickPeaksAtTheCeiling)
{
    TempFolder folder;
    const auto file = folder.file("click.wav");
    // A single full-scale sample in silence. Its RMS is about 0.0046, so any loudness gain would
    // push its peak far past full scale. The result shows the peak held at 0.92.
    Channels click(2, std::vector<float>(48000, 0.0f));
    click[0][24000] = click[1][24000] = 1.0f;
    ASSERT_TRUE(writeWav(file, click, 48000.0, 32));
    prism::SampleStore store;
    ASSERT_TRUE(load(store, file).hasSample);
    EXPECT_NEAR(peak(currentOf(store).left), 0.92f, 1e-4f);
}

TEST(SampleLevel, ADcOffsetIsGoneAfterATenthOfASecond)
{
    TempFolder folder;
    const auto file = folder.file("dc.wav");
    // The 0.3 sine rides on a 0.5 offset, so samples span 0.2 to 0.8. The float WAV stores them
    // without clipping.
    auto x = sine(500.0, 48000.0, 96000, 0.3f);
    for (auto& ch : x)
        for (auto& v : ch)
            v += 0.5f;
    ASSERT_TRUE(writeWav(file, x, 48000.0, 32));
    prism::SampleStore store;
    ASSERT_TRUE(load(store, file).hasSample);
    const auto& a = currentOf(store);
    for (const auto* ch : { &a.left, &a.right })
    {
        double mean = 0.0;
        // The mean is taken only from frame 4800 on, that is after 0.1 s at 48 kHz. This gives the
        // offset removal that long to settle.
        for (size_t i = 4800; i < ch->size(); ++i)
            mean += (*ch)[i];
        mean /= static_cast<double>(ch->size() - 4800);
        EXPECT_NEAR(mean, 0.0, 1e-3);
    }
}

// A tone whose amplitude ramps up: the overview's columns widen column by column around zero.
TEST(SampleOverview, ARisingToneWidensColumnByColumnAroundZero)
{
    TempFolder folder;
    const auto file = folder.file("ramp.wav");
    // The 2 kHz tone has 24 samples per cycle at 48 kHz. Each of the 512 columns spans about 93.75
    // frames, nearly four cycles, so every column holds both a positive and a negative peak.
    auto ramp = sine(2000.0, 48000.0, 48000, 1.0f);
    for (auto& ch : ramp)
        for (size_t i = 0; i < ch.size(); ++i)
            ch[i] *= 0.8f * static_cast<float>(i) / 48000.0f;
    ASSERT_TRUE(writeWav(file, ramp, 48000.0, 32));
    prism::SampleStore store;
    const auto info = load(store, file);
    ASSERT_TRUE(info.hasSample);
    // The reported length is the frame count at 48 kHz, with no rounding to whole seconds.
    EXPECT_DOUBLE_EQ(info.seconds, currentOf(store).frames() / 48000.0);
    for (size_t k = 0; k < 512; ++k)
    {
        EXPECT_LE(info.overviewMin[k], 0.0f);
        EXPECT_GE(info.overviewMax[k], 0.0f);
        // The strict comparisons start at column 2 against column 1; columns 0 and 1 are not
        // compared.
        if (k > 1)
        {
            EXPECT_GT(info.overviewMax[k], info.overviewMax[k - 1]) << k;
            EXPECT_LT(info.overviewMin[k], info.overviewMin[k - 1]) << k;
        }
    }
}

// Each column shows the extremes of both channels over its stretch of the sample: a sound that
// lives only on the right (here the right side's bursts, louder than the left and of the other
// sign) draws just as tall as one on the left. Frame counts that do not divide by 512, and a
// sample shorter than the overview, whose columns then share frames.
struct OverviewCase
{
    // Frames per channel as written to the file, before conversion to 48 kHz.
    int frames;
    double rate;
};

// Lets gtest print each case as frames and rate instead of raw bytes in failure messages.
void PrintTo(const OverviewCase& c, std::ostream* os) { *os << c.frames << " frames at " << c.rate << " Hz"; }

class SampleOverviewColumns : public ::testing::TestWithParam<OverviewCase> {};

TEST_P(SampleOverviewColumns, HoldTheExtremesOfBothChannels)
{
    const auto c = GetParam();
    Channels x(2, std::vector<float>(static_cast<size_t>(c.frames), 0.0f));
    for (int i = 0; i < c.frames; ++i)
    {
        // The left channel is a quiet 0.2 sine throughout.
        x[0][static_cast<size_t>(i)] = 0.2f * static_cast<float>(std::sin(0.05 * i));
        // The file is cut into seven stretches, and the odd-numbered ones carry bursts on the
        // right. For 300 frames each stretch is 42 frames. The max with 1 keeps the divisor from
        // being zero when there are fewer than seven frames.
        const bool burst = (i / std::max(c.frames / 7, 1)) % 2 == 1;
        // In a burst the right channel alternates +0.7 and −0.5 frame by frame. Outside bursts it
        // is a 0.1 sine.
        x[1][static_cast<size_t>(i)] = burst ? (i % 2 == 0 ? 0.7f : -0.5f) : 0.1f * static_cast<float>(std::sin(0.07 * i));
    }
    TempFolder folder;
    const auto file = folder.file("sides.wav");
    ASSERT_TRUE(writeWav(file, x, c.rate, 24));
    prism::SampleStore store;
    const auto info = load(store, file);
    ASSERT_TRUE(info.hasSample) << info.status;
    const auto& a = currentOf(store);
    // The count after conversion to 48 kHz, which the column bounds must use.
    const auto m = static_cast<long long>(a.frames());

    int rightLouder = 0;
    for (long long k = 0; k < 512; ++k)
    {
        // Column k starts at m × k / 512, using a shift. With m = 300, column 1 starts at 300 >> 9
        // = 0 and column 2 at 600 >> 9 = 1.
        const long long from = (m * k) >> 9;
        // Each column covers at least one frame, and stops at the sample's end. With m = 300,
        // column 0 is [0, 1) and column 1 is also [0, 1), so short samples share frames between
        // columns.
        const long long to = std::min(m, std::max((m * (k + 1)) >> 9, from + 1));
        // The extremes start at zero, so every column's minimum is at most 0 and its maximum at
        // least 0.
        float lo = 0.0f, hi = 0.0f, leftHi = 0.0f;
        for (long long i = from; i < to; ++i)
        {
            const float l = a.left[static_cast<size_t>(i)], r = a.right[static_cast<size_t>(i)];
            lo = std::min({ lo, l, r });
            hi = std::max({ hi, l, r });
            leftHi = std::max(leftHi, l);
        }
        // Counts columns whose top comes from the right channel. Three of the seven stretches are
        // bursts at 0.7, well above the left's 0.2, so roughly 3/7 of 512 ≈ 219 columns qualify.
        rightLouder += hi > leftHi ? 1 : 0;
        // The overview is drawn before the samples go through their 24-bit saved form.
        ASSERT_NEAR(info.overviewMin[static_cast<size_t>(k)], lo, 2e-7) << "column " << k;
        ASSERT_NEAR(info.overviewMax[static_cast<size_t>(k)], hi, 2e-7) << "column " << k;
    }
    EXPECT_GT(rightLouder, 100);
}

// 48000 frames do not divide into 512 equal columns. 30001 frames at 44.1 kHz become an uneven
// count after conversion. 300 frames give fewer frames than columns.
INSTANTIATE_TEST_SUITE_P(Lengths, SampleOverviewColumns,
                         ::testing::Values(OverviewCase { 48000, 48000.0 }, OverviewCase { 30001, 44100.0 },
                                           OverviewCase { 300, 48000.0 }));

//==================================================================================================
// Saved form

TEST(SampleSavedForm, IsA24BitStereo48kWavOfTheAssetAndRestoresBitForBit)
{
    TempFolder folder;
    const auto file = folder.file("pad.flac");
    // Two seconds of a 180 Hz tone at 44.1 kHz, so the asset must be converted before it is saved.
    auto x = sine(180.0, 44100.0, 2 * 44100, 0.4f);
    std::mt19937 random(3);
    std::normal_distribution<float> n(0.0f, 0.05f);
    // Noise only on the right makes the two channels differ. A swap or a shared channel in the
    // saved form would then show.
    for (auto& v : x[1])
        v += n(random);
    juce::FlacAudioFormat flac;
    ASSERT_TRUE(writeAudio(file, flac, x, 44100.0, 24));

    prism::SampleStore store;
    ASSERT_TRUE(load(store, file).hasSample);
    const auto& a = currentOf(store);
    // saved() returns the text and the display name as a pair.
    const auto [text, name] = store.saved();
    // The saved text is the asset's own savedWav string, unchanged.
    EXPECT_EQ(text, a.savedWav);
    EXPECT_EQ(name, juce::String("pad.flac"));

    juce::MemoryBlock bytes;
    // fromBase64Encoding reads JUCE's own "count.characters" form, the same form toBase64Encoding
    // produces.
    ASSERT_TRUE(bytes.fromBase64Encoding(text));
    juce::WavAudioFormat wav;
    // The memory stream reads the block without copying it. The reader takes ownership of the
    // stream because of the final true.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::MemoryInputStream(bytes, false), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_FALSE(reader->usesFloatingPointData);
    EXPECT_EQ(reader->lengthInSamples, a.frames());

    prism::SampleStore fresh;
    // A second store restoring the text must reproduce the first store's asset field by field, the
    // material included.
    ASSERT_TRUE(fresh.restore(text, name));
    const auto& b = currentOf(fresh);
    EXPECT_EQ(b.left, a.left);
    EXPECT_EQ(b.right, a.right);
    EXPECT_EQ(b.material, a.material);
    EXPECT_EQ(b.savedWav, text);
    EXPECT_EQ(b.name, name);
    const auto info = fresh.info();
    // After a restore, the status shows the given name, as it does after a file load.
    EXPECT_EQ(info.status, name);
    EXPECT_FALSE(info.loading);
    EXPECT_EQ(fresh.saved().first, text);
}

//==================================================================================================
// Hostile files: each load ends with the failure text, without a crash or a hang.

struct HostileFile
{
    const char* label;
    // Builds the hostile file inside the test's own folder, or names a path outside it.
    std::function<juce::File(const TempFolder&)> make;
};

// Writes raw bytes under a name. The result of replaceWithData is not checked, because the load is
// expected to fail either way.
juce::File withBytes(const TempFolder& folder, const char* name, const juce::MemoryBlock& bytes)
{
    const auto file = folder.file(name);
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

class SampleHostileFiles : public ::testing::TestWithParam<HostileFile> {};

TEST_P(SampleHostileFiles, EndWithTheFailureText)
{
    // A 30-second watchdog labelled with the case guards the load against hanging.
    const vexlatest::Watchdog watchdog(30, std::string("loading hostile file ") + GetParam().label);
    TempFolder folder;
    const auto file = GetParam().make(folder);

    prism::SampleStore store;
    const auto info = load(store, file);
    // waitForLoad gives up after ten seconds. A store still loading at that point counts as a
    // hang.
    EXPECT_FALSE(info.loading) << "still loading after the deadline";
    EXPECT_FALSE(info.hasSample);
    EXPECT_EQ(info.status, failure);
}

INSTANTIATE_TEST_SUITE_P(Files, SampleHostileFiles, ::testing::Values(
    HostileFile { "TextNamedWav", [](const TempFolder& f) { auto x = f.file("t.wav"); x.replaceWithText("this is no audio at all"); return x; } },
    HostileFile { "TwentyByteHeader", [](const TempFolder& f) {
        // A genuine header cut to its first 20 bytes, so it ends before the format fields are
        // complete.
        auto b = wavBytes(2, 44100, 16, 0);
        b.setSize(20);
        return withBytes(f, "short.wav", b); } },
    HostileFile { "EmptyFile", [](const TempFolder& f) { auto x = f.file("empty.wav"); x.create(); return x; } },
    HostileFile { "MissingFile", [](const TempFolder& f) { return f.file("missing.wav"); } },
    HostileFile { "Folder", [](const TempFolder& f) { auto x = f.file("folder.wav"); x.createDirectory(); return x; } },
    HostileFile { "ChannelsTooManyToRead", [](const TempFolder& f) {
        // 1921 channels of 24-bit data, with 100 frames of random bytes.
        return withBytes(f, "wide.wav", wavBytes(1921, 44100, 24, 1921 * 3 * 100, randomBytes(1921 * 3 * 100, 1))); } },
    HostileFile { "NoChannels", [](const TempFolder& f) { return withBytes(f, "none.wav", wavBytes(0, 44100, 16, 4000, randomBytes(4000, 2))); } },
    HostileFile { "RateZero", [](const TempFolder& f) { return withBytes(f, "rate0.wav", wavBytes(2, 0, 16, 4000, randomBytes(4000, 3))); } },
    HostileFile { "EmptyDataChunk", [](const TempFolder& f) { return withBytes(f, "nodata.wav", wavBytes(2, 44100, 16, 0)); } },
    HostileFile { "RandomFlac", [](const TempFolder& f) { return withBytes(f, "r.flac", randomBytes(8192, 11)); } },
    HostileFile { "RandomOgg", [](const TempFolder& f) { return withBytes(f, "r.ogg", randomBytes(8192, 12)); } },
    HostileFile { "RandomMp3", [](const TempFolder& f) { return withBytes(f, "r.mp3", randomBytes(8192, 13)); } },
    HostileFile { "RandomAiff", [](const TempFolder& f) { return withBytes(f, "r.aif", randomBytes(8192, 14)); } },
    HostileFile { "NamedPipe", [](const TempFolder& f) {
        // A named pipe with a .wav name. Opening it for reading waits for a writer that never
        // comes, so the load must not block on it forever.
        auto x = f.file("loop.wav");
        ::mkfifo(x.getFullPathName().toRawUTF8(), 0600);
        return x; } },
    HostileFile { "LinkToNamedPipe", [](const TempFolder& f) {
        // The pipe is reached through a symbolic link named like a WAV file, so the path alone
        // gives no hint of what it leads to.
        auto pipe = f.file("pipe");
        ::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600);
        auto link = f.file("link.wav");
        pipe.createSymbolicLink(link, true);
        return link; } },
    HostileFile { "Device", [](const TempFolder&) { return juce::File("/dev/zero"); } }),
    [](const auto& info) { return std::string(info.param.label); });

// Half of a valid compressed file may load shorter or fail, but never crashes or hangs.
TEST(SampleTruncatedFiles, HalfAFileEndsCleanly)
{
    // Three loads in one test, so the watchdog allows 60 seconds.
    const vexlatest::Watchdog watchdog(60, "loading truncated files");
    TempFolder folder;
    const auto x = sine(440.0, 44100.0, 44100, 0.5f);
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    ASSERT_TRUE(writeAudio(folder.file("a.flac"), flac, x, 44100.0, 16));
    ASSERT_TRUE(writeAudio(folder.file("a.ogg"), ogg, x, 44100.0, 16, 5));
    // The MP3 fixture is copied in, because JUCE has no MP3 writer.
    juce::File(juce::String(VEXLA_TEST_SOURCE_DIR) + "/engine/data/tone440-44k1.mp3").copyFileTo(folder.file("a.mp3"));

    for (const char* name : { "a.flac", "a.ogg", "a.mp3" })
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(folder.file(name).loadFileAsData(bytes));
        // Keeps only the first half of each file's bytes.
        bytes.setSize(bytes.getSize() / 2);
        const auto half = withBytes(folder, (juce::String("half-") + name).toRawUTF8(), bytes);
        prism::SampleStore store;
        const auto info = load(store, half);
        EXPECT_FALSE(info.loading) << name;
        if (info.hasSample)
        {
            const auto& a = currentOf(store);
            // Whatever decodes may not exceed one second at 48 kHz plus three MP3 frames of
            // padding.
            EXPECT_LE(a.frames(), 48000 + 3 * 1152) << name;
            for (const float v : a.left)
                ASSERT_TRUE(std::isfinite(v)) << name;
        }
        else
        {
            EXPECT_EQ(info.status, failure) << name;
        }
    }
}

// The header claims 0x80000000 data bytes. At 8-bit mono that is 2^31 frames, while the file holds
// only 44100 bytes. The load must neither trust the claim nor exceed 30 s.
TEST(SampleHugeHeader, AClaimOf2To31FramesHoldsAtMostThirtySeconds)
{
    const vexlatest::Watchdog watchdog(60, "loading a header claiming 2^31 frames");
    TempFolder folder;
    juce::MemoryOutputStream pcm;
    const auto tone = sine(440.0, 44100.0, 44100, 0.5f, 1);
    // 8-bit WAV samples are unsigned and centred on 128, so the tone is stored as 128 ± 127 ×
    // value.
    for (const float v : tone[0])
        pcm.writeByte(static_cast<char>(128 + static_cast<int>(v * 127.0f)));
    // The claimed size is passed explicitly, while the data block holds only the real 44100 bytes.
    const auto file = withBytes(folder, "huge.wav", wavBytes(1, 44100, 8, 0x80000000u, pcm.getMemoryBlock()));

    prism::SampleStore store;
    const auto info = load(store, file);
    EXPECT_FALSE(info.loading);
    if (info.hasSample)
        EXPECT_LE(currentOf(store).frames(), 1440000);
}

TEST(SampleNonFinite, NaNAndInfinityInAFloatWavLeaveTheRestOfTheToneAlone)
{
    TempFolder folder;
    auto x = sine(1000.0, 48000.0, 96000, 0.5f);
    for (auto& ch : x)
    {
        // NaN, +∞ and −∞ sit at frames 48000 to 48002, one second in, on both channels.
        ch[48000] = std::numeric_limits<float>::quiet_NaN();
        ch[48001] = std::numeric_limits<float>::infinity();
        ch[48002] = -std::numeric_limits<float>::infinity();
    }
    const auto file = folder.file("nan.wav");
    ASSERT_TRUE(writeWav(file, x, 48000.0, 32));
    prism::SampleStore store;
    ASSERT_TRUE(load(store, file).hasSample);
    const auto& a = currentOf(store);
    for (const auto* ch : { &a.left, &a.right })
    {
        for (const float v : *ch)
            ASSERT_TRUE(std::isfinite(v));
        // The RMS from 0.2–0.9 s and from 1.1–1.8 s must match within 0.5 dB. The three bad values
        // must neither change the level applied nor leave a lasting disturbance.
        const double before = rms(*ch, 9600, 43200), after = rms(*ch, 52800, 86400);
        EXPECT_NEAR(20.0 * std::log10(after / before), 0.0, 0.5);
        EXPECT_GT(before, 0.1);
    }
}

TEST(SampleNonFinite, HugeFloatSamplesGiveAFiniteAssetAtTheCeiling)
{
    TempFolder folder;
    auto x = sine(1000.0, 48000.0, 48000, 0.5f);
    // A 1e30 spike every 4800 frames, on the left at i and on the right one frame later.
    for (size_t i = 0; i < 48000; i += 4800)
    {
        x[0][i] = 1e30f;
        x[1][i + 1] = -1e30f;
    }
    const auto file = folder.file("loud.wav");
    ASSERT_TRUE(writeWav(file, x, 48000.0, 32));
    prism::SampleStore store;
    ASSERT_TRUE(load(store, file).hasSample);
    const auto& a = currentOf(store);
    for (const auto* ch : { &a.left, &a.right })
        for (const float v : *ch)
            ASSERT_TRUE(std::isfinite(v));
    // However large the spikes, the loudest sample ends at the 0.92 ceiling.
    EXPECT_NEAR(std::max(peak(a.left), peak(a.right)), 0.92f, 1e-4f);
}

//==================================================================================================
// Hostile saved texts: false, and the store ends empty with the failure text.

juce::String base64Of(const juce::MemoryBlock& bytes)
{
    // JUCE's MemoryBlock encoding, the same "count.characters" form the store saves.
    return bytes.toBase64Encoding();
}

juce::String validText()
{
    // Built once per process from a 0.2 s, 300 Hz, 48 kHz load. Every test that needs a known-good
    // restore shares it. The store and folder used to make it are gone once the text exists.
    static const juce::String text = []
    {
        prism::SampleStore store;
        TempFolder folder;
        const auto file = folder.file("ok.wav");
        writeWav(file, sine(300.0, 48000.0, 9600, 0.3f), 48000.0);
        load(store, file);
        return store.saved().first;
    }();
    return text;
}

struct BadText
{
    const char* label;
    std::function<juce::String()> text;
};

class SampleBadTexts : public ::testing::TestWithParam<BadText> {};

// The store first holds a good sample, so the test shows that a bad text clears it rather than
// leaving the previous asset in place.
TEST_P(SampleBadTexts, FailEmptyTheStoreAndNeverAllocateTheClaimedSize)
{
    const vexlatest::Watchdog watchdog(30, std::string("restoring ") + GetParam().label);
    const auto text = GetParam().text();
    prism::SampleStore store;
    ASSERT_TRUE(store.restore(validText(), "previous"));
    ASSERT_TRUE(store.info().hasSample);

    // The scope records the largest allocation made during the bad restore. A count of
    // 2,000,000,000 must be refused before any buffer of that size is made.
    vexlatest::AllocationScope scope;
    const bool ok = store.restore(text, "bad");
    const auto largest = scope.largest();
    EXPECT_FALSE(ok);
    const auto info = store.info();
    EXPECT_FALSE(info.hasSample);
    EXPECT_FALSE(info.loading);
    EXPECT_EQ(info.status, failure);
    EXPECT_EQ(store.current.load(), nullptr);
    // A failed restore leaves nothing to save.
    EXPECT_TRUE(store.saved().first.isEmpty());
    EXPECT_LT(largest, size_t(100000000)) << "allocated " << largest << " bytes";
}

// Each text has the form "byte count, dot, characters". "12.AB" claims 12 bytes but carries only
// two characters of 6 bits each. Eleven digits overflow 32 bits. The over-the-cap text is one
// character past 16,000,000.
INSTANTIATE_TEST_SUITE_P(Texts, SampleBadTexts, ::testing::Values(
    BadText { "MinusOne", [] { return juce::String("-1.A"); } },
    BadText { "TwoGigabytes", [] { return juce::String("2000000000.A"); } },
    BadText { "ElevenDigits", [] { return juce::String("99999999999.A"); } },
    BadText { "CountWithoutData", [] { return juce::String("1024."); } },
    BadText { "TooShortForItsCount", [] { return juce::String("12.AB"); } },
    BadText { "Sign", [] { return juce::String("+5.AAAAAAA"); } },
    BadText { "LeadingBlank", [] { return juce::String(" 5.AAAAAAA"); } },
    BadText { "BlankInside", [] { return juce::String("5.AAA AAA"); } },
    BadText { "NoDot", [] { return juce::String("no dot"); } },
    BadText { "NotASample", [] { return juce::String("not a sample"); } },
    BadText { "OverTheCap", [] { return juce::String::repeatedString("A", 16000001); } },
    BadText { "TruncatedValidText", [] { return validText().dropLastCharacters(40); } },
    BadText { "BytesThatAreNoWav", [] { return base64Of(randomBytes(5000, 21)); } },
    BadText { "WavWithTooManyChannels", [] { return base64Of(wavBytes(1921, 48000, 24, 1921 * 3 * 10, randomBytes(1921 * 3 * 10, 22))); } },
    BadText { "WavAt7kHz", [] { return base64Of(wavBytes(2, 7000, 16, 4000, randomBytes(4000, 23))); } }),
    [](const auto& info) { return std::string(info.param.label); });

//==================================================================================================
// Saved forms: a restore reads the store's own form (24-bit PCM WAV, 48 kHz, one or two channels,
// at most 30 s) bit for bit, and refuses every other audio file from its header, at once.

juce::MemoryBlock formBytes(juce::AudioFormat& format, int channels, double rate, int bits, double seconds)
{
    // A 330 Hz, 0.4-amplitude tone of the given length, in memory, in the given format.
    const auto x = sine(330.0, rate, static_cast<int>(seconds * rate), 0.4f, channels);
    juce::MemoryBlock bytes;
    // When createWriterFor succeeds, the writer owns the stream. When it returns null, the stream
    // is still the caller's, hence the delete.
    auto* stream = new juce::MemoryOutputStream(bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream, rate, static_cast<unsigned int>(channels), bits, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    std::vector<const float*> pointers;
    for (const auto& ch : x)
        pointers.push_back(ch.data());
    writer->writeFromFloatArrays(pointers.data(), channels, static_cast<int>(x[0].size()));
    // Destroying the writer finishes the file, including the header's sizes, before the bytes are
    // returned.
    writer.reset();
    return bytes;
}

// Captures its arguments by value and returns a generator. The bytes are then made when the case
// runs, not when the suite is built.
template <typename Format>
std::function<juce::MemoryBlock()> written(int channels, double rate, int bits, double seconds)
{
    return [=]
    {
        Format format;
        return formBytes(format, channels, rate, bits, seconds);
    };
}

struct SavedForm
{
    const char* label;
    // Whether a restore of these bytes must succeed.
    bool restores;
    std::function<juce::MemoryBlock()> bytes;
};

class SampleSavedForms : public ::testing::TestWithParam<SavedForm> {};

TEST_P(SampleSavedForms, OnlyTheStoresOwnFormRestoresAndTheRestAreRefusedAtOnce)
{
    const auto bytes = GetParam().bytes();
    ASSERT_FALSE(bytes.isEmpty());
    const auto text = bytes.toBase64Encoding();
    prism::SampleStore store;
    ASSERT_TRUE(store.restore(validText(), "previous"));

    // CPU time spent on the restore alone. A refusal must come from the header, under a scaled
    // allowance of 0.05 s, without decoding the samples.
    const double started = vexlatest::processCpuSeconds();
    const bool ok = store.restore(text, "form");
    const double cpu = vexlatest::processCpuSeconds() - started;
    const auto info = store.info();
    EXPECT_FALSE(info.loading);
    ASSERT_EQ(ok, GetParam().restores);

    if (! ok)
    {
        EXPECT_LT(cpu, vexlatest::scaledSecondsAllowed(0.05));
        EXPECT_FALSE(info.hasSample);
        EXPECT_EQ(info.status, failure);
        EXPECT_TRUE(store.saved().first.isEmpty());
        return;
    }

    // Bit for bit what JUCE's own WAV reader reads from the same (trusted) bytes.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reference(wav.createReaderFor(new juce::MemoryInputStream(bytes, false), true));
    ASSERT_NE(reference, nullptr);
    // The reference reader's length is the frame count the restored asset must have.
    const int frames = static_cast<int>(reference->lengthInSamples);
    juce::AudioBuffer<float> expected(2, frames);
    // Both sides are read into a two-channel buffer, so the restored left and right are compared
    // with JUCE's own samples.
    reference->read(&expected, 0, frames, 0, true, true);
    const auto& a = currentOf(store);
    ASSERT_EQ(a.frames(), frames);
    EXPECT_EQ(a.left, std::vector<float>(expected.getReadPointer(0), expected.getReadPointer(0) + frames));
    EXPECT_EQ(a.right, std::vector<float>(expected.getReadPointer(1), expected.getReadPointer(1) + frames));
    EXPECT_EQ(info.status, juce::String("form"));
    EXPECT_EQ(store.saved().first, text);
}

// Only 24-bit PCM WAV at 48 kHz with one or two channels, up to 30 s, restores. Other formats,
// 16-bit or float samples, three channels, 96 kHz or 31 s are all refused.
INSTANTIATE_TEST_SUITE_P(Forms, SampleSavedForms, ::testing::Values(
    SavedForm { "TheFormOfALoadedSample", true, [] {
        juce::MemoryBlock b;
        b.fromBase64Encoding(validText());
        return b; } },
    SavedForm { "Mono", true, written<juce::WavAudioFormat>(1, 48000.0, 24, 0.25) },
    SavedForm { "ThirtySeconds", true, written<juce::WavAudioFormat>(2, 48000.0, 24, 30.0) },
    SavedForm { "Flac", false, written<juce::FlacAudioFormat>(2, 48000.0, 24, 1.0) },
    SavedForm { "OggVorbis", false, written<juce::OggVorbisAudioFormat>(2, 48000.0, 16, 1.0) },
    SavedForm { "Mp3", false, [] {
        juce::MemoryBlock b;
        juce::File(juce::String(VEXLA_TEST_SOURCE_DIR) + "/engine/data/tone440-44k1.mp3").loadFileAsData(b);
        return b; } },
    SavedForm { "Aiff", false, written<juce::AiffAudioFormat>(2, 48000.0, 24, 1.0) },
    SavedForm { "FloatWav", false, written<juce::WavAudioFormat>(2, 48000.0, 32, 1.0) },
    SavedForm { "SixteenBitWav", false, written<juce::WavAudioFormat>(2, 48000.0, 16, 1.0) },
    SavedForm { "ThreeChannels", false, written<juce::WavAudioFormat>(3, 48000.0, 24, 1.0) },
    SavedForm { "At96kHz", false, written<juce::WavAudioFormat>(2, 96000.0, 24, 1.0) },
    SavedForm { "ThirtyOneSeconds", false, written<juce::WavAudioFormat>(2, 48000.0, 24, 31.0) }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SampleRestore, EmptyTextClearsAndSucceeds)
{
    prism::SampleStore store;
    ASSERT_TRUE(store.restore(validText(), "a"));
    // An empty text is not a failure: it clears the store, returns true and leaves the status
    // empty rather than showing the failure text.
    EXPECT_TRUE(store.restore({}, "ignored"));
    const auto info = store.info();
    EXPECT_FALSE(info.hasSample);
    EXPECT_TRUE(info.status.isEmpty());
}

//==================================================================================================
// Requests: the newest loadAsync, restore or clear wins.

TEST(SampleRequests, OfTwoQuickLoadsOnlyTheSecondBecomesCurrent)
{
    TempFolder folder;
    const auto big = folder.file("big.wav"), small = folder.file("small.wav");
    // Thirty seconds at 192 kHz takes long to load, so the small file is requested while the big
    // one is still being read.
    ASSERT_TRUE(writeWav(big, sine(100.0, 192000.0, 30 * 192000, 0.3f), 192000.0));
    ASSERT_TRUE(writeWav(small, sine(300.0, 44100.0, 44100, 0.3f), 44100.0));

    prism::SampleStore store;
    store.loadAsync(big);
    store.loadAsync(small);
    const auto info = waitForLoad(store);
    ASSERT_TRUE(info.hasSample);
    EXPECT_EQ(info.name, juce::String("small.wav"));
    EXPECT_EQ(info.status, juce::String("small.wav"));
    // Waits up to ten seconds for every job to end. This lets a late result from the big file
    // arrive before the checks below.
    store.pool.removeAllJobs(false, 10000);
    EXPECT_EQ(store.info().name, juce::String("small.wav"));
    // Only the small file's asset is kept after both jobs end.
    EXPECT_EQ(store.assets.size(), 1u);

    // Whichever job ends first: a result carrying an older token is dropped.
    auto late = std::make_unique<prism::SampleAsset>();
    late->left.assign(32, 0.0f);
    late->right.assign(32, 0.0f);
    late->name = "late";
    // A finished asset carrying the previous generation is published directly, as a late job for
    // an older request would do. The store must drop it.
    store.publish(std::move(late), store.generation.load() - 1);
    EXPECT_EQ(store.info().name, juce::String("small.wav"));
}

TEST(SampleRequests, ClearDuringALoadDropsItsResult)
{
    TempFolder folder;
    const auto big = folder.file("big.wav");
    ASSERT_TRUE(writeWav(big, sine(100.0, 96000.0, 10 * 96000, 0.3f), 96000.0));
    prism::SampleStore store;
    store.loadAsync(big);
    // Clearing right after the request makes the clear the newer one, so the load's result must
    // not appear.
    store.clear();
    store.pool.removeAllJobs(false, 10000);
    const auto info = store.info();
    EXPECT_FALSE(info.hasSample);
    EXPECT_FALSE(info.loading);
    EXPECT_TRUE(info.status.isEmpty());
}

TEST(SampleRequests, AFailedLoadKeepsThePreviousSample)
{
    TempFolder folder;
    const auto good = folder.file("good.wav"), bad = folder.file("bad.wav");
    ASSERT_TRUE(writeWav(good, sine(300.0, 44100.0, 44100, 0.3f), 44100.0));
    bad.replaceWithText("no audio");
    prism::SampleStore store;
    ASSERT_TRUE(load(store, good).hasSample);
    const auto info = load(store, bad);
    // The bad load leaves the good sample current but reports the failure text as its status.
    EXPECT_TRUE(info.hasSample);
    EXPECT_EQ(info.name, juce::String("good.wav"));
    EXPECT_EQ(info.status, failure);
}

// A restore runs on the host's thread; a file dropped while it decodes is the newer request.
class SampleRestoreRace : public ::testing::TestWithParam<bool> {};

TEST_P(SampleRestoreRace, ALoadIssuedWhileARestoreDecodesWins)
{
    const bool restoreSucceeds = GetParam();
    TempFolder folder;
    const auto dropped = folder.file("dropped.wav");
    ASSERT_TRUE(writeWav(dropped, sine(300.0, 44100.0, 44100, 0.3f), 44100.0));

    juce::String text;
    if (restoreSucceeds)
    {
        const auto long30 = folder.file("long.wav");
        ASSERT_TRUE(writeWav(long30, sine(200.0, 48000.0, 30 * 48000, 0.3f), 48000.0));
        prism::SampleStore source;
        ASSERT_TRUE(load(source, long30).hasSample);
        text = source.saved().first;
    }
    else
    {
        // About 11 MB of random bytes become some 14.7 million characters. These take a while to
        // decode and then fail the header check.
        text = randomBytes(11000000, 5).toBase64Encoding();   // long to decode, then no WAV
    }

    prism::SampleStore store;
    std::atomic<bool> started { false };
    // Starts opposite to the expected outcome, so the check shows the thread actually stored its
    // result.
    bool restored = ! restoreSucceeds;
    std::thread host([&]
    {
        started = true;
        // The restore runs on a thread of its own, as a host would call it.
        restored = store.restore(text, "restored");
    });
    while (! started.load())
        std::this_thread::yield();
    // The restore's decode of this much text takes far longer than this short spin.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    // The file request is made while the restore is still working, so it is the newer request. It
    // must win whether the restore succeeds or fails.
    store.loadAsync(dropped);
    host.join();
    const auto info = waitForLoad(store);

    EXPECT_EQ(restored, restoreSucceeds);
    ASSERT_TRUE(info.hasSample);
    EXPECT_EQ(info.name, juce::String("dropped.wav"));
    EXPECT_EQ(info.status, juce::String("dropped.wav"));
}

INSTANTIATE_TEST_SUITE_P(Outcome, SampleRestoreRace, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "RestoreSucceeds" : "RestoreFails"; });

TEST(SampleRequests, DestroyingAStoreDuringALongLoadReturnsQuickly)
{
    const vexlatest::Watchdog watchdog(30, "destroying a store during a load");
    TempFolder folder;
    const auto big = folder.file("big.wav");
    ASSERT_TRUE(writeWav(big, sine(100.0, 192000.0, 30 * 192000, 0.3f), 192000.0));
    // The store is destroyed at several points, from immediately up to 150 ms into the load. Each
    // destruction time is printed, and the watchdog catches a store that never finishes.
    for (int delayMs : { 0, 5, 40, 150 })
    {
        auto store = std::make_unique<prism::SampleStore>();
        store->loadAsync(big);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        const auto t0 = std::chrono::steady_clock::now();
        // Resetting the pointer runs the store's destructor, which must end the load job.
        store.reset();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("destroyed %d ms into a 30 s 192 kHz load in %.1f ms\n", delayMs, 1000.0 * seconds);
    }
}

//==================================================================================================
// Lifetime under threads: one thread plays blocks, another loads, restores, clears and polls.

TEST(SampleLifetime, AssetsLiveWhileInUseOrPinnedAndAreCollectedAfterwards)
{
    TempFolder folder;
    std::vector<juce::File> files;
    for (int i = 0; i < 3; ++i)
    {
        files.push_back(folder.file("s" + juce::String(i) + ".wav"));
        // Three files of 0.1, 0.2 and 0.3 s at different pitches, so the requests produce
        // different assets.
        ASSERT_TRUE(writeWav(files.back(), sine(200.0 + 100.0 * i, 44100.0, 4410 * (i + 1), 0.3f), 44100.0));
    }
    prism::SampleStore store;
    ASSERT_TRUE(load(store, files[0]).hasSample);
    // The first file's saved text, used for the restores below.
    const auto text = store.saved().first;

    std::atomic<bool> stop { false };
    std::atomic<long long> blocks { 0 };
    std::thread audio([&]
    {
        // A grain holds a pinned asset for up to 200 blocks. It keeps reading the asset after the
        // store's current sample has changed.
        struct Grain { const prism::SampleAsset* asset = nullptr; int blocksLeft = 0; size_t at = 0; };
        std::array<Grain, 8> grains {};
        std::mt19937 random(1);
        double sum = 0.0;
        while (! stop.load())
        {
            // From beginAudio until inUse is set back to null, the returned asset is kept alive by
            // the hazard pointer.
            const prism::SampleAsset* a = store.beginAudio();
            for (auto& g : grains)
            {
                if (g.asset != nullptr)
                {
                    sum += g.asset->left[g.at % g.asset->left.size()] + g.asset->right[g.at % g.asset->right.size()];
                    g.at += 64;
                    if (--g.blocksLeft <= 0)
                    {
                        // Drops the grain's pin once its blocks run out. After that the asset may
                        // be collected.
                        g.asset->pins.fetch_sub(1);
                        g.asset = nullptr;
                    }
                }
                else if (a != nullptr && random() % 4 == 0)
                {
                    // The pin is taken while the hazard pointer still protects the asset, so there
                    // is no moment when the asset is unprotected.
                    a->pins.fetch_add(1);
                    g.asset = a;
                    g.blocksLeft = 1 + static_cast<int>(random() % 200);
                    // Starts at a random frame. The modulo in the reads keeps every later position
                    // inside the asset.
                    g.at = random() % a->left.size();
                }
            }
            // Reads every 997th frame and row 3 of the material table, so a freed asset would be
            // touched every block.
            if (a != nullptr)
                for (size_t i = 0; i < a->left.size(); i += 997)
                    sum += a->left[i] * a->material[3][i % 256];
            // Releases the hazard pointer, so the store may free an asset that is no longer
            // current and no longer pinned.
            store.inUse.store(nullptr);
            ++blocks;
        }
        // Releases every pin when stopping, so that collect afterwards can free everything but the
        // current asset.
        for (auto& g : grains)
            if (g.asset != nullptr)
                g.asset->pins.fetch_sub(1);
        EXPECT_TRUE(std::isfinite(sum));
    });

    std::mt19937 random(2);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until)
    {
        // One of five actions at random: load a file, restore the good text, clear, restore the
        // bad text "12.AB" (which fails and empties the store), or poll info.
        switch (random() % 5)
        {
            case 0: store.loadAsync(files[random() % files.size()]); break;
            case 1: store.restore(text, "restored"); break;
            case 2: store.clear(); break;
            case 3: store.restore("12.AB", "bad"); break;
            default: store.info(); break;
        }
        store.info();
    }
    stop = true;
    audio.join();
    // Waits for pending load jobs to end and the store to settle before counting assets.
    store.pool.removeAllJobs(false, 10000);
    waitForLoad(store);
    // More than 1000 blocks in five seconds shows the audio thread kept running alongside the
    // requests.
    EXPECT_GT(blocks.load(), 1000);

    store.collect();
    // With no hazard pointer set and no pins left, collect keeps only the current asset, or none
    // when the store is empty.
    EXPECT_EQ(store.assets.size(), store.current.load() != nullptr ? 1u : 0u);
    if (store.current.load() != nullptr)
        EXPECT_EQ(store.assets.front().get(), store.current.load());
}

} // namespace
