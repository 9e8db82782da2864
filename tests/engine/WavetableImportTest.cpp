// Wavetable import: files written here with JUCE's writers (or by hand for headers no writer
// makes) go through zindoWave::importTable, and the frames are measured.

#include "SampleFiles.h"
#include "engine/ColorWave.h"
#include "engine/Wavetable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

using namespace sampletest;

namespace
{
constexpr double twoPi = 6.283185307179586;

struct Imported
{
    zindoWave::ColorWaveTable table;
    juce::String message;
    double seconds = 0.0;
};

Imported importFrom(const juce::File& file, int split)
{
    Imported r;
    r.message = "(not assigned)";
    const auto start = std::chrono::steady_clock::now();
    r.table = zindoWave::importTable(file, split, r.message);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

juce::File writeFile(const TempFolder& dir, const juce::String& name, const Channels& data, double rate = 48000.0,
                     int bits = 32)
{
    auto file = dir.file(name);
    juce::WavAudioFormat wav;
    EXPECT_TRUE(writeAudio(file, wav, data, rate, bits)) << name;
    return file;
}

Channels mono(int frames, const std::function<float(int)>& sample)
{
    Channels c(1, std::vector<float>(static_cast<size_t>(frames)));
    for (int n = 0; n < frames; ++n)
        c[0][static_cast<size_t>(n)] = sample(n);
    return c;
}

Channels tone(double hz, double rate, int frames, float amplitude = 0.5f, float dc = 0.0f)
{
    return mono(frames, [=](int n) { return dc + amplitude * static_cast<float>(std::sin(twoPi * hz * n / rate)); });
}

float peakOf(const std::array<float, 1024>& c)
{
    float p = 0.0f;
    for (float v : c)
        p = std::max(p, std::abs(v));
    return p;
}

double meanOf(const std::array<float, 1024>& c)
{
    double s = 0.0;
    for (float v : c)
        s += v;
    return s / 1024.0;
}

float largestDifference(const std::array<float, 1024>& a, const std::array<float, 1024>& b, int rotateB = 0)
{
    float d = 0.0f;
    for (int k = 0; k < 1024; ++k)
        d = std::max(d, std::abs(a[static_cast<size_t>(k)] - b[static_cast<size_t>((k + rotateB) % 1024)]));
    return d;
}

juce::String detected(int frames, int period)
{
    return juce::String(frames) + " frames / " + juce::String(period) + " samples per source cycle";
}

int periodIn(const juce::String& message)
{
    return message.fromFirstOccurrenceOf(" frames / ", false, false).getIntValue();
}
} // namespace

//==================================================================================================

TEST(WavetableImport, LengthAndContentBounds)
{
    TempFolder dir;
    const auto shortest = writeFile(dir, "16.wav", tone(1000.0, 48000.0, 16));
    const auto tooShort = writeFile(dir, "15.wav", tone(1000.0, 48000.0, 15));
    const auto tooLong = writeFile(dir, "long.wav", tone(100.0, 48000.0, 4194305), 48000.0, 16);
    const auto text = dir.file("notes.wav");
    text.replaceWithText("These are not samples, only words in a file with an audio name.\n");

    // A header claiming 1921 channels of 24 bits: a frame of 5763 bytes.
    const auto wide = dir.file("wide.wav");
    wide.replaceWithData(wavBytes(1921, 48000, 24, 5763 * 16, randomBytes(5763 * 16, 7)).getData(), 5763 * 16 + 44);

    // 1,000,000 samples claiming 100 MHz: outside the rates the reader accepts for wavetables.
    const auto fast = dir.file("fast.wav");
    {
        juce::MemoryOutputStream payload;
        for (int n = 0; n < 1000000; ++n)
            payload.writeShort(static_cast<short>(10000.0 * std::sin(twoPi * n / 480.0)));
        const auto bytes = wavBytes(1, 100000000u, 16, 2000000u, payload.getMemoryBlock());
        fast.replaceWithData(bytes.getData(), bytes.getSize());
    }

    struct Row
    {
        const char* what;
        juce::File file;
        juce::String message;
        size_t frames;
    };
    const juce::String unreadable = zindoWave::importUnreadableText;
    const Row rows[] = {
        { "15 samples", tooShort, unreadable, 0 },
        { "4,194,305 samples", tooLong, unreadable, 0 },
        { "16 samples", shortest, detected(1, 16), 1 },
        { "text named .wav", text, unreadable, 0 },
        { "1921 channels", wide, unreadable, 0 },
        { "100 MHz", fast, unreadable, 0 },
        { "missing file", dir.file("absent.wav"), unreadable, 0 },
        { "a folder", dir.dir, unreadable, 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto r = importFrom(row.file, 0);
        EXPECT_EQ(r.message, row.message);
        EXPECT_EQ(r.table.size(), row.frames);
        EXPECT_LT(r.seconds, 1.0);
    }
}

TEST(WavetableImport, SilenceAfterMixingIsRefusedAndNonFiniteSamplesReadAsZero)
{
    TempFolder dir;
    auto cancelling = tone(220.0, 48000.0, 9600);
    cancelling.push_back(cancelling[0]);
    for (auto& v : cancelling[1])
        v = -v;
    const auto nanOnly = mono(4800, [](int) { return std::numeric_limits<float>::quiet_NaN(); });

    for (const auto& file : { writeFile(dir, "cancel.wav", cancelling), writeFile(dir, "nan.wav", nanOnly) })
    {
        SCOPED_TRACE(file.getFileName());
        const auto r = importFrom(file, 0);
        EXPECT_EQ(r.message, zindoWave::importSilentText);
        EXPECT_TRUE(r.table.empty());
    }

    // NaN and infinite samples inside a tone: the same table as the tone with zeros there.
    auto holes = tone(100.0, 48000.0, 48000);
    auto zeros = holes;
    for (int n = 700; n < 48000; n += 997)
    {
        holes[0][static_cast<size_t>(n)] = (n & 1) ? std::numeric_limits<float>::quiet_NaN()
                                                   : std::numeric_limits<float>::infinity();
        zeros[0][static_cast<size_t>(n)] = 0.0f;
    }
    const auto a = importFrom(writeFile(dir, "holes.wav", holes), 0);
    const auto b = importFrom(writeFile(dir, "zeros.wav", zeros), 0);
    EXPECT_EQ(a.message, b.message);
    ASSERT_EQ(a.table.size(), b.table.size());
    ASSERT_FALSE(a.table.empty());
    for (size_t f = 0; f < a.table.size(); ++f)
        EXPECT_EQ(a.table[f]->cycle, b.table[f]->cycle) << "frame " << f;
}

TEST(WavetableImport, ShortFilesAndSingleCycle)
{
    TempFolder dir;
    const auto r300 = importFrom(writeFile(dir, "300.wav", tone(440.0, 48000.0, 300)), 0);
    EXPECT_EQ(r300.message, "1 frames / 300 samples per source cycle");
    EXPECT_EQ(r300.table.size(), 1u);

    const auto whole = importFrom(writeFile(dir, "100k.wav", tone(100.0, 48000.0, 100000)), -1);
    EXPECT_EQ(whole.message, "1 frames / 100000 samples per source cycle");
    EXPECT_EQ(whole.table.size(), 1u);

    // A split longer than the file is the file.
    const auto longSplit = importFrom(writeFile(dir, "1500.wav", tone(100.0, 48000.0, 1500)), 2048);
    EXPECT_EQ(longSplit.message, "1 frames / 1500 samples per source cycle");
}

TEST(WavetableImport, FixedSplitAveragesTwoReadsAndKeepsPhase)
{
    TempFolder dir;
    // Cycle c (0 to 3) is a 2048-sample sine of amplitude (c + 1) / 4; the tail after the fourth
    // cycle is silent.
    const auto data = mono(10000, [](int n)
                           {
                               const int c = n / 2048;
                               return c < 4 ? static_cast<float>((c + 1) / 4.0 * std::sin(twoPi * n / 2048.0)) : 0.0f;
                           });
    const auto r = importFrom(writeFile(dir, "steps.wav", data), 2048);
    EXPECT_EQ(r.message, "4 frames / 2048 samples per source cycle");
    ASSERT_EQ(r.table.size(), 4u);
    for (int f = 0; f < 4; ++f)
    {
        const auto& cycle = r.table[static_cast<size_t>(f)]->cycle;
        EXPECT_NEAR(peakOf(cycle), 0.22f * static_cast<float>(f + 1), 1.0e-3f) << "frame " << f;
        // Not rotated: each frame starts at its cycle's zero and peaks a quarter in.
        EXPECT_NEAR(cycle[0], 0.0f, 2.0e-3f);
        EXPECT_NEAR(cycle[256], 0.22f * static_cast<float>(f + 1), 1.0e-3f);
    }
}

TEST(WavetableImport, ManyCyclesSpreadOverSixtyFourFrames)
{
    TempFolder dir;
    // Cycle c is a 1024-sample sine of amplitude (c + 1) / 976; 976 whole cycles, then silence.
    const auto data = mono(1000000, [](int n)
                           {
                               const int c = n / 1024;
                               return c < 976 ? static_cast<float>((c + 1) / 976.0 * std::sin(twoPi * n / 1024.0)) : 0.0f;
                           });
    const auto r = importFrom(writeFile(dir, "many.wav", data), 1024);
    EXPECT_EQ(r.message, "64 frames / 1024 samples per source cycle");
    ASSERT_EQ(r.table.size(), 64u);
    for (int f = 0; f < 64; ++f)
    {
        const int source = f * 975 / 63;
        EXPECT_NEAR(peakOf(r.table[static_cast<size_t>(f)]->cycle), 0.88f * static_cast<float>(source + 1) / 976.0f, 1.0e-5f)
            << "frame " << f;
    }
    EXPECT_NEAR(peakOf(r.table[1]->cycle), 0.0144262f, 1.0e-5f);
    EXPECT_NEAR(peakOf(r.table[63]->cycle), 0.88f, 1.0e-5f);
}

TEST(WavetableImport, DetectsThePeriod)
{
    TempFolder dir;
    juce::Random random(99);
    struct Row
    {
        const char* what;
        Channels data;
        double rate;
        int period;
        int frames;
    };
    const Row rows[] = {
        { "100 Hz at 48 kHz", tone(100.0, 48000.0, 48000), 48000.0, 480, 64 },
        { "150 Hz at 48 kHz", tone(150.0, 48000.0, 48000), 48000.0, 320, 64 },
        { "60 Hz at 48 kHz", tone(60.0, 48000.0, 48000), 48000.0, 800, 60 },
        { "100 Hz at 44.1 kHz", tone(100.0, 44100.0, 44100), 44100.0, 441, 64 },
        { "white noise", mono(48000, [&](int) { return random.nextFloat() - 0.5f; }), 48000.0, 2048, 23 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto r = importFrom(writeFile(dir, "tone.wav", row.data, row.rate), 0);
        EXPECT_EQ(r.message, detected(row.frames, row.period));
        EXPECT_EQ(r.table.size(), static_cast<size_t>(row.frames));
    }
}

TEST(WavetableImport, FramesLoseTheirOffsetAndShareOneGain)
{
    TempFolder dir;
    const auto r = importFrom(writeFile(dir, "dc.wav", tone(100.0, 48000.0, 48000, 0.5f, 0.3f)), 0);
    EXPECT_EQ(periodIn(r.message), 480);
    ASSERT_EQ(r.table.size(), 64u);
    // The file peaks at 0.8; a frame swings 0.5 around its mean, so every frame peaks at 0.88 * 0.5 / 0.8.
    for (size_t f = 0; f < r.table.size(); ++f)
    {
        EXPECT_LT(std::abs(meanOf(r.table[f]->cycle)), 1.0e-6) << "frame " << f;
        EXPECT_NEAR(peakOf(r.table[f]->cycle), 0.55f, 2.0e-3f) << "frame " << f;
    }
}

TEST(WavetableImport, DetectedFramesAreTurnedIntoPhase)
{
    TempFolder dir;
    // A 480-sample periodic wave, delayed by 120 samples from cycle 45 (sample 21,600) on: the
    // step lies between the detector's analysis blocks.
    const auto wave = [](int n)
    {
        const int m = ((n % 480) + 480) % 480;
        return static_cast<float>(0.6 * std::sin(twoPi * m / 480.0) + 0.3 * std::sin(2.0 * twoPi * m / 480.0 + 0.7));
    };
    const auto data = mono(48000, [&](int n) { return wave(n < 21600 ? n : n - 120); });
    const auto file = writeFile(dir, "delayed.wav", data);

    const auto detectedSplit = importFrom(file, 0);
    EXPECT_EQ(detectedSplit.message, detected(64, 480));
    ASSERT_EQ(detectedSplit.table.size(), 64u);
    for (size_t f = 1; f < 64; ++f)
        EXPECT_LT(largestDifference(detectedSplit.table[0]->cycle, detectedSplit.table[f]->cycle), 1.0e-6f) << "frame " << f;

    // With a fixed split nothing turns: the frames after the delay are frame 0 moved by 256
    // samples (120 source samples of 480).
    const auto fixedSplit = importFrom(file, 480);
    EXPECT_EQ(fixedSplit.message, detected(64, 480));
    ASSERT_EQ(fixedSplit.table.size(), 64u);
    for (size_t f = 1; f < 64; ++f)
    {
        const int rotation = f >= 29 ? 256 : 0;
        EXPECT_LT(largestDifference(fixedSplit.table[0]->cycle, fixedSplit.table[f]->cycle, rotation), 1.0e-6f)
            << "frame " << f;
        if (rotation != 0)
            EXPECT_GT(largestDifference(fixedSplit.table[0]->cycle, fixedSplit.table[f]->cycle), 0.1f) << "frame " << f;
    }
}

TEST(WavetableImport, FormatsGiveTheSameTable)
{
    TempFolder dir;
    const auto data = tone(100.0, 48000.0, 48000);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    ASSERT_TRUE(writeAudio(dir.file("t.wav"), wav, data, 48000.0, 16));
    ASSERT_TRUE(writeAudio(dir.file("t.aiff"), aiff, data, 48000.0, 16));
    ASSERT_TRUE(writeAudio(dir.file("t.flac"), flac, data, 48000.0, 16));
    ASSERT_TRUE(writeAudio(dir.file("t.ogg"), ogg, data, 48000.0, 16, ogg.getQualityOptions().size() - 1));

    const auto reference = importFrom(dir.file("t.wav"), 0);
    EXPECT_EQ(reference.message, detected(64, 480));
    ASSERT_EQ(reference.table.size(), 64u);
    for (const char* name : { "t.aiff", "t.flac" })
    {
        SCOPED_TRACE(name);
        const auto r = importFrom(dir.file(name), 0);
        EXPECT_EQ(r.message, reference.message);
        ASSERT_EQ(r.table.size(), reference.table.size());
        for (size_t f = 0; f < r.table.size(); ++f)
            EXPECT_EQ(r.table[f]->cycle, reference.table[f]->cycle) << "frame " << f;
    }

    // Vorbis at its best quality: the same period, frames a little over 1 % of full scale away
    // (coding noise plus a slightly different file peak, hence gain).
    const auto lossy = importFrom(dir.file("t.ogg"), 0);
    EXPECT_EQ(periodIn(lossy.message), 480);
    ASSERT_EQ(lossy.table.size(), reference.table.size());
    for (size_t f = 0; f < lossy.table.size(); ++f)
        EXPECT_LT(largestDifference(lossy.table[f]->cycle, reference.table[f]->cycle), 1.5e-2f) << "frame " << f;
}

TEST(ColorWaveStoreConditionalInstall, RefusesWhenAnotherTableCameFirst)
{
    prism::ColorWaveStore store;
    std::array<float, 1024> cycle {};
    cycle[3] = 0.5f;
    const zindoWave::ColorWaveTable one { zindoWave::build(cycle) };
    const zindoWave::ColorWaveTable two { zindoWave::build(cycle), zindoWave::build(cycle) };

    const int seen = store.version.load();
    store.replace(one);   // someone else installs after our copy was taken
    EXPECT_FALSE(store.replaceIf(two, seen));
    EXPECT_EQ(store.version.load(), seen + 1);
    EXPECT_EQ(store.table().size(), 1u);

    EXPECT_TRUE(store.replaceIf(two, seen + 1));
    EXPECT_EQ(store.version.load(), seen + 2);
    EXPECT_EQ(store.table().size(), 2u);

    // More than 64 frames is refused as by replace.
    zindoWave::ColorWaveTable tooMany(65, zindoWave::build(cycle));
    EXPECT_FALSE(store.replaceIf(tooMany, seen + 2));
    EXPECT_EQ(store.version.load(), seen + 2);
}

//==================================================================================================
// Period detection against a plain reference of the detector (double precision), on sources
// where the band-pass corners and the first-peak rule decide: saws and pulses whose harmonics
// reach far above the band, tones whose second harmonic is stronger than the fundamental (the
// correlation peaks at half the period too), and two-note chords whose period is the common one.

namespace
{
int referencePeriod(const std::vector<float>& x, double sr)
{
    const int len = static_cast<int>(x.size());
    const int W = std::min(len / 4, 2048);
    const int maxLag = std::min(len - W - 1, static_cast<int>(sr / 30.0));
    const int minLag = std::max(12, static_cast<int>(sr / 700.0));
    int period = std::min(len, 2048);
    if (len < 400 || maxLag <= minLag + 2)
        return period;

    const double a1 = 1.0 - std::exp(-twoPi * 260.0 / sr), a2 = 1.0 - std::exp(-twoPi * 20.0 / sr);
    std::vector<double> h(x.size());
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        s1 += (x[n] - s1) * a1;
        s2 += (s1 - s2) * a1;
        s3 += (s2 - s3) * a2;
        h[n] = s2 - s3;
    }
    const int D = len - W - maxLag;
    const int blocks[] { D / 6, D / 3, D / 2, 4 * D / 6, 5 * D / 6 };
    std::vector<double> r(static_cast<size_t>(maxLag + 1), 0.0);
    for (int L = minLag; L <= maxLag; ++L)
    {
        double uv = 0.0, uu = 0.0, vv = 0.0;
        for (const int b : blocks)
            for (int i = 0; i < W; i += 4)
            {
                const double u = h[static_cast<size_t>(b + i)], v = h[static_cast<size_t>(b + i + L)];
                uv += u * v;
                uu += u * u;
                vv += v * v;
            }
        r[static_cast<size_t>(L)] = uv / std::sqrt(uu * vv + 1e-14);
    }
    double best = 0.72;
    for (int j = minLag + 1; j < maxLag; ++j)
        if (r[static_cast<size_t>(j)] > r[static_cast<size_t>(j - 1)] && r[static_cast<size_t>(j)] >= r[static_cast<size_t>(j + 1)])
            best = std::max(best, r[static_cast<size_t>(j)]);
    for (int j = minLag + 1; j < maxLag; ++j)
        if (r[static_cast<size_t>(j)] > r[static_cast<size_t>(j - 1)] && r[static_cast<size_t>(j)] >= r[static_cast<size_t>(j + 1)]
            && r[static_cast<size_t>(j)] >= 0.95 * best)
            return j;
    return period;
}

// A sum of harmonics of f0 (amplitude list, harmonic 1 first) plus, optionally, a second note.
Channels partials(double f0, std::vector<double> amplitudes, double sr, double second = 0.0)
{
    return mono(static_cast<int>(sr), [=](int n) {
        double v = 0.0;
        for (size_t k = 0; k < amplitudes.size(); ++k)
            v += amplitudes[k] * std::sin(twoPi * f0 * static_cast<double>(k + 1) * n / sr + 0.3 * static_cast<double>(k));
        if (second > 0.0)
            v += 0.4 * std::sin(twoPi * second * n / sr);
        return static_cast<float>(0.3 * v);
    });
}

std::vector<double> saw(int count)
{
    std::vector<double> a;
    for (int k = 1; k <= count; ++k)
        a.push_back(1.0 / k);
    return a;
}

std::vector<double> pulse(double duty, int count)
{
    std::vector<double> a;
    for (int k = 1; k <= count; ++k)
        a.push_back(std::abs(std::sin(M_PI * k * duty)) / k);
    return a;
}
} // namespace

TEST(WavetableImport, DetectedPeriodFollowsThePlainDetector)
{
    TempFolder dir;
    struct Row
    {
        const char* what;
        Channels data;
        double rate;
    };
    const Row rows[] = {
        { "saw 110 Hz", partials(110.0, saw(150), 48000.0), 48000.0 },
        { "saw 43 Hz", partials(43.0, saw(300), 48000.0), 48000.0 },
        { "saw 310 Hz at 44.1 kHz", partials(310.0, saw(60), 44100.0), 44100.0 },
        { "pulse 30 % 70 Hz", partials(70.0, pulse(0.3, 200), 48000.0), 48000.0 },
        { "pulse 10 % 90 Hz", partials(90.0, pulse(0.1, 200), 48000.0), 48000.0 },
        { "second harmonic 3x the fundamental, 75 Hz", partials(75.0, { 0.33, 1.0, 0.1 }, 48000.0), 48000.0 },
        { "second harmonic 2x the fundamental, 75 Hz", partials(75.0, { 0.5, 1.0, 0.1 }, 48000.0), 48000.0 },
        { "second harmonic 5x the fundamental, 120 Hz", partials(120.0, { 0.2, 1.0 }, 48000.0), 48000.0 },
        { "second harmonic 2x the fundamental, 160 Hz", partials(160.0, { 0.5, 1.0 }, 48000.0), 48000.0 },
        { "fifth 100 + 150 Hz", partials(100.0, { 1.0 }, 48000.0, 150.0), 48000.0 },
        { "fifth 220 + 330 Hz", partials(220.0, { 1.0 }, 48000.0, 330.0), 48000.0 },
        { "fourth 120 + 160 Hz", partials(120.0, { 1.0 }, 48000.0, 160.0), 48000.0 },
        { "octave 300 + 600 Hz at 96 kHz", partials(300.0, { 1.0 }, 96000.0, 600.0), 96000.0 },
    };
    std::set<int> periods;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const int expected = referencePeriod(row.data[0], row.rate);
        periods.insert(expected);
        const auto r = importFrom(writeFile(dir, "source.wav", row.data, row.rate), 0);
        EXPECT_EQ(periodIn(r.message), expected) << r.message;
    }
    EXPECT_GE(periods.size(), 8u);   // the sources really differ
}

// Alignment works in steps of 4 samples of the 1024-sample frame, scored on every 8th: a source
// whose cycle (512 samples, so a frame sample is half a source sample) is delayed by 2, 6 or 10
// samples at a point turns by 4, 12 or 20 frame samples and lines up exactly again.
TEST(WavetableImport, AlignmentFindsRotationsOffTheScoringGrid)
{
    TempFolder dir;
    const auto wave = [](int n)
    {
        const int m = ((n % 512) + 512) % 512;
        return static_cast<float>(0.5 * std::sin(twoPi * m / 512.0) + 0.35 * std::sin(3.0 * twoPi * m / 512.0 + 0.4)
                                  + 0.2 * std::sin(7.0 * twoPi * m / 512.0 + 1.1));
    };
    for (const int delay : { 2, 6, 10 })
    {
        SCOPED_TRACE("delay " + std::to_string(delay));
        const auto data = mono(48000, [&](int n) { return wave(n < 24576 ? n : n - delay); });
        const auto r = importFrom(writeFile(dir, "turned.wav", data), 0);
        EXPECT_EQ(r.message, detected(64, 512));
        ASSERT_EQ(r.table.size(), 64u);
        for (size_t f = 1; f < 64; ++f)
            EXPECT_LT(largestDifference(r.table[0]->cycle, r.table[f]->cycle), 1.0e-5f) << "frame " << f;
    }
}

// A tone and its octave: with a weak fundamental the correlation's first peak (half the period)
// reaches 0.95 of the best and wins; with a stronger one the full period does. The plain detector
// finds the fundamental's level where the choice turns; just either side of it (0.5 %) the import
// must choose as the detector does, so the band's corners and the 0.95 rule decide. At 32 Hz the
// fundamental sits near the lower corner, at 75 Hz the octave nears the upper one's slope.
TEST(WavetableImport, FirstPeakRuleTurnsWhereThePlainDetectorSays)
{
    TempFolder dir;
    for (const double f0 : { 75.0, 32.0 })
    {
        SCOPED_TRACE(std::to_string(f0) + " Hz");
        const auto source = [f0](double a) { return partials(f0, { a, 1.0 }, 48000.0); };
        const auto periodAt = [&](double a) { return referencePeriod(source(a)[0], 48000.0); };
        // Which of the two peaks a period is (the detected lag may be a sample off the exact one).
        const auto isHalf = [f0](int period) { return period < 0.75 * 48000.0 / f0; };
        double lo = 0.02, hi = 1.5;   // half period at lo, full period at hi
        ASSERT_TRUE(isHalf(periodAt(lo)));
        ASSERT_FALSE(isHalf(periodAt(hi)));
        for (int i = 0; i < 20; ++i)
        {
            const double mid = 0.5 * (lo + hi);
            (isHalf(periodAt(mid)) ? lo : hi) = mid;
        }
        const double below = lo * 0.995, above = hi * 1.005;
        ASSERT_TRUE(isHalf(periodAt(below)));
        ASSERT_FALSE(isHalf(periodAt(above)));
        for (const double a : { below, above })
        {
            const auto r = importFrom(writeFile(dir, "octave.wav", source(a)), 0);
            EXPECT_EQ(periodIn(r.message), periodAt(a)) << "fundamental " << a << ": " << r.message;
        }
    }
}
