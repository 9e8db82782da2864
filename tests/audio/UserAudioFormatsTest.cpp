// Valid files read through the user-audio reader exactly as JUCE's own readers read them: the
// same length and, for PCM and float data, the same samples. Lossy formats match the signal
// within their codec's tolerance.

#include "AudioTestFiles.h"
#include "engine/UserAudio.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <functional>
#include <ostream>

using namespace audiotest;
using prism::UserAudioLimits;

namespace
{
struct ValidFormat
{
    const char* label;
    std::function<std::unique_ptr<juce::AudioFormat>()> make;
    int bits;
    int channels;
    double rate;
    float tolerance;   // largest difference from JUCE's own reader
};

void PrintTo(const ValidFormat& f, std::ostream* os)
{
    *os << f.label;
}

class ReadsLikeJuce : public ::testing::TestWithParam<ValidFormat>
{
};

template <typename Format>
std::function<std::unique_ptr<juce::AudioFormat>()> maker()
{
    return [] { return std::make_unique<Format>(); };
}
} // namespace

TEST_P(ReadsLikeJuce, SameLengthAndSamples)
{
    const auto& p = GetParam();
    auto format = p.make();
    const int frames = static_cast<int>(p.rate * 0.75) + 17;
    const auto bytes = writeWith(*format, testSignal(p.channels, frames, p.rate), p.rate, p.bits);
    ASSERT_GT(bytes.getSize(), 0u);

    std::unique_ptr<juce::AudioFormatReader> theirs(
        format->createReaderFor(new juce::MemoryInputStream(bytes, true), true));
    auto ours = prism::openUserAudio(bytes, UserAudioLimits::forSamples());
    ASSERT_NE(theirs, nullptr);
    ASSERT_NE(ours, nullptr);

    EXPECT_EQ(ours->lengthInSamples, theirs->lengthInSamples);
    EXPECT_EQ(ours->numChannels, theirs->numChannels);
    EXPECT_EQ(ours->sampleRate, theirs->sampleRate);

    const auto a = readAll(*theirs), b = readAll(*ours);
    EXPECT_LE(largestDifference(a, b), p.tolerance);

    // Reading in pieces from the middle agrees with reading the whole.
    const auto piece = readAll(*ours, 1000, frames / 2);
    for (int c = 0; c < p.channels; ++c)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(piece[static_cast<size_t>(c)][static_cast<size_t>(i)],
                      b[static_cast<size_t>(c)][static_cast<size_t>(frames / 2 + i)]);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ReadsLikeJuce,
    ::testing::Values(ValidFormat { "Wav16", maker<juce::WavAudioFormat>(), 16, 2, 44100.0, 1e-6f },
                      ValidFormat { "Wav24", maker<juce::WavAudioFormat>(), 24, 2, 48000.0, 1e-6f },
                      ValidFormat { "Wav32Float", maker<juce::WavAudioFormat>(), 32, 2, 96000.0, 1e-6f },
                      ValidFormat { "Wav16Mono", maker<juce::WavAudioFormat>(), 16, 1, 22050.0, 1e-6f },
                      ValidFormat { "Wav24SixChannels", maker<juce::WavAudioFormat>(), 24, 6, 48000.0, 1e-6f },
                      ValidFormat { "Aiff16", maker<juce::AiffAudioFormat>(), 16, 2, 44100.0, 1e-6f },
                      ValidFormat { "Aiff24", maker<juce::AiffAudioFormat>(), 24, 2, 48000.0, 1e-6f },
                      ValidFormat { "Flac16", maker<juce::FlacAudioFormat>(), 16, 2, 44100.0, 1e-6f },
                      ValidFormat { "Flac24", maker<juce::FlacAudioFormat>(), 24, 1, 96000.0, 1e-6f },
                      // Both decode with libvorbis; they differ only in float rounding.
                      ValidFormat { "OggVorbis", maker<juce::OggVorbisAudioFormat>(), 16, 2, 44100.0, 1e-4f }),
    [](const auto& info) { return std::string(info.param.label); });

// There is no MP3 writer in JUCE: libsndfile writes one with LAME, and the reader must give back
// the signal (same length, gapless) within what a 128 kbit/s encoder keeps.
TEST(UserAudioMp3, ReadsAnEncodedTone)
{
    const double rate = 44100.0;
    const int frames = 44100;
    const auto x = testSignal(2, frames, rate, 0.4f);

    const auto file = outputFolder().getChildFile("tone.mp3");
    file.deleteFile();
    SF_INFO info {};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* out = sf_open(file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (out == nullptr)
        GTEST_SKIP() << "this libsndfile writes no MP3: " << sf_strerror(nullptr);
    std::vector<float> interleaved(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[static_cast<size_t>(i * 2 + c)] = x[static_cast<size_t>(c)][static_cast<size_t>(i)];
    ASSERT_EQ(sf_writef_float(out, interleaved.data(), frames), frames);
    sf_close(out);

    auto reader = prism::openUserAudio(file, UserAudioLimits::forSamples());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, rate);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_NEAR(static_cast<double>(reader->lengthInSamples), frames, 1152.0);

    // Compare away from the edges: the error is far below the signal.
    const auto y = readAll(*reader);
    for (size_t c = 0; c < 2; ++c)
    {
        double signal = 0.0, error = 0.0;
        for (size_t i = 2000; i < 40000; ++i)
        {
            signal += static_cast<double>(x[c][i]) * x[c][i];
            const double e = y[c][i] - x[c][i];
            error += e * e;
        }
        EXPECT_GT(10.0 * std::log10(signal / (error + 1e-30)), 20.0) << "channel " << c;
    }
}
