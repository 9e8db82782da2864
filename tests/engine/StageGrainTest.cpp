// Grain clouds: the generator, the spawn schedule and the first grains, the voice cap, pitch,
// the live geometry, freeze, sample lifetime with the store, the published view, the colour
// layer and extreme input.

#include "EngineTestHelpers.h"

#include "engine/Granular.h"
#include "engine/SampleStore.h"

#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using Frame = std::array<float, 2>;
constexpr double rate = 48000.0;

std::unique_ptr<prism::SampleAsset> makeAsset(int frames, const std::function<float(int)>& sample)
{
    auto a = std::make_unique<prism::SampleAsset>();
    a->left.resize(static_cast<size_t>(frames));
    a->right.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        a->left[static_cast<size_t>(i)] = a->right[static_cast<size_t>(i)] = sample(i);
    a->name = "test";
    return a;
}

std::unique_ptr<prism::SampleAsset> sineAsset(int frames, double hz, float level = 0.5f)
{
    return makeAsset(frames, [=](int i) { return level * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 48000.0)); });
}

std::unique_ptr<prism::GrainCloud> makeCloud(const prism::GrainSettings& s, double sampleRate = rate)
{
    auto c = std::make_unique<prism::GrainCloud>();
    c->setSettings(s);
    c->prepare(sampleRate);
    return c;
}

// The set-up of the spawn-schedule cases: a SAMPLE cloud driven by an INPUT envelope of 1.
prism::GrainSettings scheduleSettings(float spray)
{
    prism::GrainSettings s;
    s.enabled = true;
    s.source = 1;
    s.trigger = 0;
    s.density = 24.0f;
    s.size = 110.0f;
    s.reverse = 0.15f;
    s.spread = 0.75f;
    s.position = 0.7f;
    s.scan = 0.12f;
    s.spray = spray;
    return s;
}

// The granular section at its heaviest: every grain parameter at its costliest end.
prism::GrainSettings heaviestSettings()
{
    prism::GrainSettings s;
    s.enabled = true;
    s.source = 0;
    s.trigger = 2;
    s.density = 90.0f;
    s.size = 400.0f;
    s.spray = 1.0f;
    s.pitch = 12.0f;
    s.spread = 1.0f;
    s.reverse = 0.5f;
    s.scan = 1.0f;
    s.mix = 1.0f;
    return s;
}

// Slots that started a grain on the frame just ticked (a new grain has played one sample).
std::vector<int> started(prism::GrainCloud& c)
{
    c.syncGrains();
    std::vector<int> slots;
    for (int k = 0; k < prism::GrainCloud::maxGrains; ++k)
        if (c.grains[static_cast<size_t>(k)].active && c.grains[static_cast<size_t>(k)].age == 1)
            slots.push_back(k);
    return slots;
}

int activeCount(const prism::GrainCloud& c)
{
    int n = 0;
    for (const auto& g : c.grains)
        n += g.active ? 1 : 0;
    return n;
}

// Magnitude spectrum of a Hann-windowed signal, zero-padded to a power of two of at least four
// times its length (fine bins for locating peaks), scaled so that a full-scale sine reads 1.
struct Spectrum
{
    Spectrum(const std::vector<float>& x, double sampleRate) : rate(sampleRate)
    {
        int order = 1;
        while ((size_t(1) << order) < 4 * x.size())
            ++order;
        size = size_t(1) << order;
        std::vector<float> data(2 * size, 0.0f);
        const double n = static_cast<double>(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            data[i] = x[i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / n));
        juce::dsp::FFT(order).performFrequencyOnlyForwardTransform(data.data(), true);
        magnitude.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size / 2));
        for (auto& m : magnitude)
            m /= static_cast<float>(0.25 * n);
    }

    size_t bin(double hz) const { return std::min(static_cast<size_t>(std::lround(hz * static_cast<double>(size) / rate)), magnitude.size() - 1); }
    double hzOf(size_t b) const { return static_cast<double>(b) * rate / static_cast<double>(size); }

    double levelAt(double hz) const { return magnitude[bin(hz)]; }

    // The frequency of the strongest bin between lo and hi.
    double peakHz(double lo, double hi) const
    {
        size_t best = bin(lo);
        for (size_t b = bin(lo); b <= bin(hi); ++b)
            if (magnitude[b] > magnitude[best])
                best = b;
        return hzOf(best);
    }

    double rate;
    size_t size = 0;
    std::vector<float> magnitude;
};

double peakHz(const std::vector<float>& x, double sampleRate, double lo, double hi)
{
    return Spectrum(x, sampleRate).peakHz(lo, hi);
}

double semitonesBetween(double a, double b) { return 12.0 * std::log2(a / b); }

double db(double x) { return 20.0 * std::log10(std::max(x, 1e-30)); }

//==================================================================================================

TEST(GrainGenerator, FirstValuesAfterReset)
{
    auto c = makeCloud(prism::GrainSettings {});
    c->reset();
    const float expected[] { 0.41438174f, 0.33512223f, 0.15508795f, 0.01087004f, 0.55258077f };
    for (float e : expected)
        EXPECT_NEAR(c->random(), e, 1e-7f);
}

TEST(GrainSpawn, WithoutSprayGrainsStartEveryDensityPeriod)
{
    auto asset = sineAsset(96000, 440.0);
    auto c = makeCloud(scheduleSettings(0.0f));
    c->sampleSource = asset.get();

    std::vector<int> starts;
    for (int t = 0; t < 9000; ++t)
    {
        c->tick({ 0.0f, 0.0f }, 1.0f, false);
        if (! started(*c).empty())
            starts.push_back(t);
    }
    EXPECT_EQ(starts, (std::vector<int> { 0, 2000, 4000, 6000, 8000 }));
}

TEST(GrainSpawn, WithFullSprayTheFirstGrainsAreTheKnownOnes)
{
    auto asset = sineAsset(96000, 440.0);
    auto c = makeCloud(scheduleSettings(1.0f));
    c->sampleSource = asset.get();

    std::vector<int> starts;
    std::vector<prism::GrainCloud::Grain> first;
    std::vector<int> ends;
    std::vector<int> slotOf;
    for (int t = 0; t < 11000; ++t)
    {
        std::array<bool, 64> before {};
        for (size_t k = 0; k < 64; ++k)
            before[k] = c->grains[k].active;
        c->tick({ 0.0f, 0.0f }, 1.0f, false);
        for (int k : started(*c))
        {
            starts.push_back(t);
            first.push_back(c->grains[static_cast<size_t>(k)]);
            slotOf.push_back(k);
        }
        for (size_t k = 0; k < 64; ++k)
            if (before[k] && ! c->grains[k].active)
                ends.push_back(t);
    }
    ASSERT_EQ(starts, (std::vector<int> { 0, 2048, 4049, 6272, 8013, 10459 }));

    // Start as a fraction of the asset: the position before the grain's first advance.
    const double startOf0 = (first[0].position - first[0].increment) / 96000.0;
    const double startOf1 = (first[1].position - first[1].increment) / 96000.0;

    EXPECT_GT(first[0].increment, 0.0);
    EXPECT_NEAR(first[0].increment, 0.99241, 1e-5);
    EXPECT_NEAR(12.0 * std::log2(first[0].increment), -0.1319, 1e-4);
    EXPECT_NEAR(first[0].gainLeft, 0.8710f, 1e-4f);
    EXPECT_NEAR(first[0].gainRight, 0.4912f, 1e-4f);
    EXPECT_NEAR(startOf0, 0.43098, 1e-5);

    EXPECT_GT(first[1].increment, 0.0);
    EXPECT_NEAR(12.0 * std::log2(first[1].increment), -0.3559, 1e-4);
    EXPECT_NEAR(first[1].gainLeft, 0.7469f, 1e-4f);
    EXPECT_NEAR(first[1].gainRight, 0.6650f, 1e-4f);
    EXPECT_NEAR(startOf1, 0.92657, 1e-5);

    // Each grain lives 5280 frames: the first two end on their 5280th frame.
    for (const auto& g : first)
        EXPECT_EQ(g.length, 5280);
    ASSERT_GE(ends.size(), 2u);
    EXPECT_EQ(ends[0], 5279);
    EXPECT_EQ(ends[1], 2048 + 5279);
}

TEST(GrainSpawn, ADensityChangeRescalesTheRemainingWait)
{
    auto asset = sineAsset(96000, 440.0);
    auto s = scheduleSettings(0.0f);
    auto c = makeCloud(s);
    c->sampleSource = asset.get();

    std::vector<int> starts;
    for (int t = 0; t < 3000; ++t)
    {
        if (t == 1000)
        {
            s.density = 48.0f;   // 1000 of the 2000 samples left become 500
            c->setSettings(s);
        }
        c->tick({ 0.0f, 0.0f }, 1.0f, false);
        if (! started(*c).empty())
            starts.push_back(t);
    }
    EXPECT_EQ(starts, (std::vector<int> { 0, 1500, 2500 }));
}

TEST(GrainSpawn, AFullCloudLosesAttemptsAndRefillsEndedSlots)
{
    auto asset = sineAsset(96000, 440.0);
    prism::GrainSettings s;
    s.enabled = true;
    s.source = 1;
    s.trigger = 2;
    s.density = 1000.0f;
    s.size = 400.0f;
    s.spray = 0.0f;
    auto c = makeCloud(s);
    c->sampleSource = asset.get();

    std::vector<std::pair<int, int>> starts;   // frame, slot
    constexpr int block = 64;
    int firstFull = -1;
    for (int t = 0; t < 24000; ++t)
    {
        c->tick({ 0.0f, 0.0f }, 0.0f, false);
        for (int k : started(*c))
            starts.emplace_back(t, k);
        if ((t + 1) % block == 0)
        {
            c->publishView();
            const int shown = c->viewActive.load();
            ASSERT_LE(shown, 64);
            // Full from frame 3024 on. Once grains end, a slot that ended on a block's last
            // frame is refilled on the next frame, so such a block end shows 63.
            if (t >= 3024 && t < 19199)
                ASSERT_EQ(shown, 64) << "block ending at " << t;
            else if (t >= 19199)
                ASSERT_GE(shown, 63) << "block ending at " << t;
            else
                ASSERT_LT(shown, 64);
            if (shown == 64 && firstFull < 0)
                firstFull = t;
        }
    }

    // 64 grains from frame 0 to 3024, then nothing until the first grain ends at 19199; the 336
    // attempts in between are lost, and each later attempt takes the slot that has just ended.
    ASSERT_GE(starts.size(), 65u);
    for (size_t k = 0; k < 64; ++k)
        EXPECT_EQ(starts[k], std::make_pair(static_cast<int>(48 * k), static_cast<int>(k)));
    EXPECT_EQ(starts[64].first, 19200);
    for (size_t k = 64; k < starts.size(); ++k)
    {
        EXPECT_EQ(starts[k].first, 19200 + 48 * static_cast<int>(k - 64));
        EXPECT_EQ(starts[k].second, static_cast<int>(k - 64));
    }
}

//==================================================================================================

TEST(GrainPitch, LiveGrainsAnOctaveUpSoundAnOctaveUp)
{
    auto s = heaviestSettings();
    s.spray = 0.0f;
    s.reverse = 0.0f;
    s.size = 110.0f;
    s.density = 24.0f;
    auto c = makeCloud(s);
    std::vector<float> out;
    for (int t = 0; t < 96000; ++t)
    {
        const float x = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * t / rate));
        const auto y = c->tick({ x, x }, 0.2f, false);
        if (t >= 48000)
            out.push_back(y[0]);
    }
    EXPECT_NEAR(peakHz(out, rate, 300.0, 1500.0), 880.0, 880.0 * 0.002);
}

TEST(GrainPitch, ASampleKeepsItsPitchAtTwiceTheRate)
{
    // One grain alone (grains that overlap at a steady spacing would comb the spectrum).
    auto asset = sineAsset(96000, 440.0);
    auto s = scheduleSettings(0.0f);
    s.reverse = 0.0f;
    s.mix = 1.0f;
    s.density = 2.0f;
    auto c = makeCloud(s, 96000.0);
    c->sampleSource = asset.get();
    std::vector<float> out;
    for (int t = 0; t < 10560; ++t)
    {
        out.push_back(c->tick({ 0.0f, 0.0f }, 1.0f, false)[0]);
        if (t == 0)
        {
            ASSERT_EQ(activeCount(*c), 1);
            EXPECT_EQ(c->grains[0].increment, 0.5);
            EXPECT_EQ(c->grains[0].length, 10560);
        }
    }
    EXPECT_EQ(activeCount(*c), 0);
    EXPECT_NEAR(peakHz(out, 96000.0, 300.0, 600.0), 440.0, 440.0 * 0.002);
}

TEST(GrainPitch, SampleGrainsFollowTheNoteListLiveGrainsDoNot)
{
    const std::array<int, 128> list { 60, 64, 67 };
    auto asset = sineAsset(96000, 440.0);
    for (int source : { 1, 0 })
    {
        auto s = scheduleSettings(0.0f);
        s.source = source;
        s.reverse = 0.0f;
        s.trigger = 2;
        s.density = 200.0f;
        auto c = makeCloud(s);
        c->sampleSource = asset.get();
        c->setNotes(list, 3, 60, true);

        std::vector<double> increments;
        for (int t = 0; t < 4000; ++t)
        {
            c->tick({ 0.25f, 0.25f }, 1.0f, false);
            for (int k : started(*c))
                increments.push_back(c->grains[static_cast<size_t>(k)].increment);
        }
        ASSERT_GE(increments.size(), 6u);
        const double followed[3] { 1.0, 1.259921, 1.498307 };
        for (size_t i = 0; i < increments.size(); ++i)
            EXPECT_NEAR(increments[i], source == 1 ? followed[i % 3] : 1.0, 1e-6) << "grain " << i;
    }
}

//==================================================================================================

// Position 1, no scan, spray or pitch: where a live grain reads relative to a click.
class LiveGeometry : public ::testing::Test
{
protected:
    static prism::GrainSettings settings(float position)
    {
        prism::GrainSettings s;
        s.enabled = true;
        s.source = 0;
        s.trigger = 1;          // grains start when a note is held
        s.density = 2.0f;       // one grain in the whole window
        s.size = 110.0f;
        s.position = position;
        s.scan = 0.0f;
        s.spray = 0.0f;
        s.reverse = 0.0f;
        s.pitch = 0.0f;
        s.mix = 1.0f;
        return s;
    }

    // Feeds silence with a unit click at `click`, holds a note from frame `spawnAt` on, and
    // returns the peak of the wet output.
    static float clickHeard(float position, int click, int spawnAt, int total)
    {
        auto c = makeCloud(settings(position));
        float peak = 0.0f;
        for (int t = 0; t < total; ++t)
        {
            const float x = t == click ? 1.0f : 0.0f;
            const auto y = c->tick({ x, x }, 0.0f, t >= spawnAt);
            if (t >= spawnAt)
                peak = std::max(peak, std::abs(y[0]) + std::abs(y[1]));
            if (t == spawnAt)
                EXPECT_EQ(activeCount(*c), 1);
        }
        return peak;
    }
};

TEST_F(LiveGeometry, AGrainAtPositionOnePlaysOnlyWhatIsTwelveSamplesOld)
{
    constexpr int click = 10000;
    EXPECT_EQ(clickHeard(1.0f, click, click + 5, click + 8000), 0.0f);
    EXPECT_GT(clickHeard(1.0f, click, click + 100, click + 8000), 1e-3f);
}

TEST_F(LiveGeometry, AGrainAtPositionZeroStartsAtTheOldestAudioThatFits)
{
    auto c = makeCloud(settings(0.0f));
    const int n = c->liveFrames();
    const int spawnAt = 160000;   // the ring is full
    for (int t = 0; t <= spawnAt; ++t)
        c->tick({ 0.1f, 0.1f }, 0.0f, t >= spawnAt);
    ASSERT_EQ(activeCount(*c), 1);
    c->syncGrains();
    const auto& g = c->grains[0];
    // span = min(N - length - 8, 3 sr, filled - 4) = 144000 at 48 kHz; the grain starts at the
    // write head as it stood, less 4, less the span.
    const int writeAtSpawn = (spawnAt + 1) % n;
    const double start = std::fmod(4.0 * n + writeAtSpawn - 4 - 144000, static_cast<double>(n));
    EXPECT_NEAR(std::fmod(g.position - g.increment + n, static_cast<double>(n)), start, 1e-6);

    // And a click that old is what it plays, halfway through the grain.
    constexpr int click = 20000;
    EXPECT_GT(clickHeard(0.0f, click, click + 144003 - 2640, click + 144003 + 1000), 0.05f);
    EXPECT_EQ(clickHeard(0.0f, click, click + 144003 + 100, click + 144003 + 6000), 0.0f);
}

TEST_F(LiveGeometry, NothingIsDrawnBefore32SamplesAndNothingStartsBefore484)
{
    auto s = settings(1.0f);
    s.trigger = 2;
    s.density = 1000.0f;   // an attempt every 48 samples
    auto c = makeCloud(s);

    // How many values a frame drew: the generator's state advanced by that many steps.
    auto drawsBetween = [](unsigned from, unsigned to)
    {
        for (int k = 0; k < 16; ++k)
        {
            if (from == to)
                return k;
            from = prism::GrainCloud::hash(from + 0x9e3779b9u);
        }
        return -1;
    };

    for (int t = 0; t < 700; ++t)
    {
        const unsigned before = c->rngState;
        const bool attempt = t == 0 || c->countdown <= 0.0;
        c->tick({ 0.1f, 0.1f }, 0.0f, false);
        const int draws = drawsBetween(before, c->rngState);
        const int written = t + 1;
        if (! attempt)
        {
            EXPECT_EQ(draws, 0) << t;
            continue;
        }
        // Every attempt draws its timing jitter; a spawn that gets past the first checks also
        // draws direction, pitch, pan and position.
        EXPECT_EQ(draws, written < 32 ? 1 : 5) << "attempt at " << t;
        EXPECT_EQ(activeCount(*c) > 0, written >= 484) << "attempt at " << t;
    }
}

// Reads across the live ring's end: the four taps around the first and last frames come from
// both sides of the end (the frames last written there), whichever turn of the ring it is.
TEST(LiveRing, ReadsAcrossTheEndHearTheFramesOnBothSides)
{
    prism::GrainSettings s;
    s.enabled = false;   // a LIVE cloud that is off still records
    auto c = makeCloud(s, 8000.0);
    const int n = c->liveFrames();
    ASSERT_GT(n, 8);

    std::vector<std::array<float, 2>> written(static_cast<size_t>(n));
    const auto frameValue = [](int t, int channel)
    { return static_cast<float>((t * 37 + channel * 101) % 997 - 498) / 512.0f; };

    int checks = 0;
    for (int t = 0; t < 2 * n + 5; ++t)
    {
        const std::array<float, 2> in { frameValue(t, 0), frameValue(t, 1) };
        c->tick(in, 0.0f, false);
        written[static_cast<size_t>(t % n)] = in;

        // Right after each write near the end, and once the ring has turned twice.
        if (t < n - 1 || (t > n + 2 && t < 2 * n - 2) || (t > 2 * n + 1 && t != 2 * n + 4))
            continue;
        for (const double position : { 0.0, 0.25, 1.5, n - 2.75, n - 1.0, n - 0.5, n - 0.125 })
        {
            prism::GrainCloud::Grain g;
            g.live = true;
            g.position = position;
            const int i = static_cast<int>(position);
            const double f = position - i;
            for (int ch = 0; ch < 2; ++ch)
            {
                double p[4];
                for (int k = 0; k < 4; ++k)
                    p[k] = written[static_cast<size_t>((i - 1 + k + n) % n)][static_cast<size_t>(ch)];
                const double want = p[1] + 0.5 * f * (p[2] - p[0] + f * (2.0 * p[0] - 5.0 * p[1] + 4.0 * p[2] - p[3]
                                                                          + f * (3.0 * (p[1] - p[2]) + p[3] - p[0])));
                EXPECT_NEAR(c->read(g, ch), want, 1e-6) << "frame " << t << ", position " << position << ", channel " << ch;
                ++checks;
            }
        }
    }
    EXPECT_EQ(checks, 9 * 7 * 2);
}

//==================================================================================================

TEST(GrainFreeze, EngagesOnlyWithEnoughHistoryAndSignal)
{
    prism::GrainSettings s;
    s.enabled = true;
    s.source = 0;
    s.freeze = true;
    auto c = makeCloud(s);
    EXPECT_DOUBLE_EQ(c->freezeSpan, 6240.0);

    // Silence never freezes, however long.
    for (int t = 0; t < 8000; ++t)
        c->tick({ 0.0f, 0.0f }, 0.0f, false);
    EXPECT_FALSE(c->liveFrozen);

    c->reset();
    int frozeAt = -1;
    for (int t = 0; t < 8000 && frozeAt < 0; ++t)
    {
        c->tick({ 0.3f, -0.3f }, 0.1f, false);
        if (c->liveFrozen)
            frozeAt = t;
    }
    // The check comes before the frame is recorded: frame t sees t samples written.
    EXPECT_EQ(frozeAt, 6241);

    // Frozen: the rings and the view columns stand still.
    const auto ring = c->live;
    const int column = c->viewColumn.load();
    const int write = c->writePos;
    for (int t = 0; t < 3000; ++t)
        c->tick({ 0.7f, 0.7f }, 0.1f, false);
    EXPECT_EQ(c->live, ring);
    EXPECT_EQ(c->viewColumn.load(), column);
    EXPECT_EQ(c->writePos, write);

    // Switched off: the next frame is recorded.
    s.freeze = false;
    c->setSettings(s);
    c->tick({ 0.7f, 0.7f }, 0.1f, false);
    EXPECT_FALSE(c->liveFrozen);
    EXPECT_EQ(c->writePos, write + 1);
    EXPECT_EQ(c->recorded(0, write), 0.7f);
    EXPECT_EQ(c->recorded(1, write), 0.7f);
}

TEST(GrainFreeze, ASampleCloudWithoutASampleOnlyPassesTheDrySignal)
{
    prism::GrainSettings s;
    s.enabled = true;
    s.source = 1;
    s.trigger = 2;
    s.mix = 0.4f;
    auto c = makeCloud(s);
    c->sampleSource = nullptr;
    for (int t = 0; t < 5000; ++t)
    {
        const float x = 0.5f * static_cast<float>(std::sin(t * 0.01));
        const auto y = c->tick({ x, -x }, 0.5f, false);
        ASSERT_FLOAT_EQ(y[0], x * 0.6f);
        ASSERT_FLOAT_EQ(y[1], -x * 0.6f);
    }
    for (float v : c->live)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(c->writePos, 0);
}

//==================================================================================================

TEST(GrainLifetime, AssetsStayWhileGrainsPlayThemAndGoAfterwards)
{
    prism::SampleStore store;
    store.publish(sineAsset(96000, 440.0), store.generation.load());
    auto s = scheduleSettings(0.3f);
    s.trigger = 2;
    s.density = 100.0f;
    auto c = makeCloud(s);

    const prism::SampleAsset* a = nullptr;
    auto block = [&](int n)
    {
        c->sampleSource = store.beginAudio();
        for (int t = 0; t < n; ++t)
            c->tick({ 0.0f, 0.0f }, 0.0f, false);
        c->publishView();
        store.inUse.exchange(nullptr);
    };

    block(4800);
    a = store.current.load();
    ASSERT_GT(a->pins.load(), 0);

    // B replaces A while A grains play; collections meanwhile leave A alone.
    ++store.generation;
    store.publish(sineAsset(48000, 660.0), store.generation.load());
    const auto* b = store.current.load();
    ASSERT_NE(a, b);
    auto holdsA = [&]
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        for (const auto& p : store.assets)
            if (p.get() == a)
                return true;
        return false;
    };

    bool sawAPlaying = false;
    for (int k = 0; k < 40; ++k)
    {
        block(256);
        store.collect();
        const bool aGrainLeft = std::any_of(c->grains.begin(), c->grains.end(),
                                            [&](const auto& g) { return g.active && g.asset == a; });
        sawAPlaying = sawAPlaying || aGrainLeft;
        EXPECT_EQ(holdsA(), aGrainLeft) << "block " << k;   // A may be gone: only its address is used
        if (! aGrainLeft)
            break;
    }
    EXPECT_TRUE(sawAPlaying);
    EXPECT_FALSE(holdsA());   // the first collection after the last A grain removed it
    EXPECT_GT(b->pins.load(), 0);

    // Pins go back to 0 after reset, after disabling with the mix at 0, and after prepare.
    c->reset();
    EXPECT_EQ(b->pins.load(), 0);
    block(2400);
    ASSERT_GT(b->pins.load(), 0);
    s.enabled = false;
    c->setSettings(s);
    block(2400);   // the 40 ms mix ramp ends inside this block
    EXPECT_EQ(b->pins.load(), 0);
    s.enabled = true;
    c->setSettings(s);
    block(2400);
    ASSERT_GT(b->pins.load(), 0);
    c->prepare(rate);
    EXPECT_EQ(b->pins.load(), 0);
}

TEST(GrainLifetime, DestroyingTheEngineBeforeTheStoreReleasesEveryPin)
{
    prism::SampleStore store;
    store.publish(sineAsset(96000, 440.0), store.generation.load());
    const auto* a = store.current.load();

    auto s = enginetest::plainSettings();
    s.layer = 1.0f;
    s.grains.enabled = true;
    s.grains.source = 1;
    s.grains.trigger = 2;
    auto engine = enginetest::makeEngine(s, rate);
    engine->grains.sampleSource = store.beginAudio();
    engine->layerGrains.sampleSource = engine->grains.sampleSource;
    enginetest::render(*engine, enginetest::noise(9600, 0.3f), s);
    store.inUse.exchange(nullptr);
    ASSERT_GT(a->pins.load(), 1);

    engine.reset();
    EXPECT_EQ(a->pins.load(), 0);
    store.collect();
    EXPECT_EQ(store.current.load(), a);
}

//==================================================================================================

TEST(GrainView, ColumnsGrainsAndScanFollowTheCloud)
{
    auto asset = sineAsset(96000, 440.0);
    prism::GrainSettings s;
    s.enabled = true;
    s.source = 0;
    s.trigger = 2;
    s.density = 50.0f;
    s.spray = 0.0f;
    s.scan = 0.0f;
    s.position = 1.0f;
    s.pitch = 0.0f;
    s.reverse = 0.0f;
    auto c = makeCloud(s);

    // A column every 281 samples; the newest column is the view's last.
    int t = 0;
    for (; t < 281 * 3; ++t)
    {
        const float x = (t / 281) == 2 ? 0.9f : 0.2f;
        c->tick({ x, -x * 0.5f }, 0.2f, false);
        if (t == 281 * 2 - 1)
            EXPECT_EQ(c->viewColumn.load(), 2);
    }
    EXPECT_EQ(c->viewColumn.load(), 3);
    auto v = c->view();
    EXPECT_FLOAT_EQ(v.maximum[511], 0.225f);
    EXPECT_FLOAT_EQ(v.minimum[511], 0.0f);
    EXPECT_FLOAT_EQ(v.maximum[510], 0.05f);

    // A live grain at position 1 starts near the newest audio (the history is full here).
    s.trigger = 1;
    s.density = 2.0f;
    c = makeCloud(s);
    for (t = 0; t < 160000; ++t)
        c->tick({ 0.2f, 0.2f }, 0.2f, false);
    c->tick({ 0.2f, 0.2f }, 0.2f, true);
    const auto slots = started(*c);
    ASSERT_EQ(slots.size(), 1u);
    c->publishView();
    v = c->view();
    const auto k = static_cast<size_t>(slots[0]);
    EXPECT_GT(v.position[k], 0.96f);
    EXPECT_EQ(v.activeCount, 1);
    EXPECT_FLOAT_EQ(v.age[k], 1.0f / static_cast<float>(c->grains[k].length));
    EXPECT_FLOAT_EQ(v.level[k], 1.0f);

    // The grain ages in the view; an idle slot shows level 0.
    for (int n = 0; n < 1000; ++n)
        c->tick({ 0.2f, 0.2f }, 0.2f, true);
    c->publishView();
    v = c->view();
    EXPECT_FLOAT_EQ(v.age[k], 1001.0f / static_cast<float>(c->grains[k].length));
    for (size_t j = 0; j < 64; ++j)
        if (! c->grains[j].active)
            EXPECT_EQ(v.level[j], 0.0f);
    EXPECT_EQ(v.activeCount, activeCount(*c));

    // A SAMPLE grain publishes its place in the asset; the scan is the override while the lane
    // drives it.
    s.source = 1;
    s.trigger = 2;
    s.position = 0.25f;
    auto d = makeCloud(s);
    d->sampleSource = asset.get();
    d->positionOverridden = true;
    d->positionOverride = 0.6f;
    d->tick({ 0.0f, 0.0f }, 0.0f, false);
    d->publishView();
    v = d->view();
    EXPECT_EQ(v.activeCount, 1);
    EXPECT_NEAR(v.position[0], 0.6f, 1e-4f);
    EXPECT_FLOAT_EQ(v.scan, 0.6f);
    d->positionOverridden = false;
    d->tick({ 0.0f, 0.0f }, 0.0f, false);
    EXPECT_NEAR(d->view().scan, 0.25f, 1e-6f);
}

//==================================================================================================

// The colour layer's record from the engine, following the C minor scale list.
TEST(ColourLayer, PlaysTheSampleOnTheScaleNotes)
{
    auto asset = sineAsset(96000, 440.0, 0.5f);
    prism::GrainSettings s;
    s.enabled = true;
    s.source = 1;
    s.trigger = 0;
    s.mix = 1.0f;
    s.size = 120.0f;
    s.density = 30.0f;
    s.position = 0.3f;
    s.spray = 0.3f;
    s.spread = 0.75f;
    s.reverse = 0.05f;
    s.scan = 0.08f;
    auto c = makeCloud(s);
    c->sampleSource = asset.get();

    std::array<int, 128> list {};
    int count = 0;
    for (int n = 60; n <= 83; ++n)
        if (std::array<int, 12> { 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0 }[static_cast<size_t>(n % 12)] != 0)
            list[static_cast<size_t>(count++)] = n;
    ASSERT_EQ(count, 14);
    c->setNotes(list, count, 60, true);

    std::vector<float> out;
    for (int t = 0; t < 48000 * 8; ++t)
        out.push_back(c->tick({ 0.0f, 0.0f }, 0.5f, false)[0]);

    const Spectrum spectrum(out, rate);
    std::vector<double> peaks;
    for (int k : { 0, 2, 3, 5, 7, 8, 10, 12, 14, 15, 17, 19, 20, 22 })
    {
        const double f = 440.0 * std::pow(2.0, k / 12.0);
        const double found = spectrum.peakHz(f * std::pow(2.0, -0.45 / 12.0), f * std::pow(2.0, 0.45 / 12.0));
        EXPECT_NEAR(semitonesBetween(found, f), 0.0, 0.15) << "k = " << k;
        peaks.push_back(spectrum.levelAt(found));
    }
    const double weakest = *std::min_element(peaks.begin(), peaks.end());
    for (double off : { 466.16, 554.37, 622.25 })
        EXPECT_LT(db(spectrum.levelAt(off)), db(weakest) - 20.0) << off << " Hz";
}

TEST(ColourLayer, ThroughTheEngineLayerZeroAddsNothingAndOneAddsTheSample)
{
    auto asset = sineAsset(96000, 440.0, 0.5f);
    const auto input = enginetest::noise(48000, 0.2f);
    auto renderWith = [&](float layer, const prism::SampleAsset* sample)
    {
        auto s = enginetest::plainSettings();
        s.layer = layer;
        s.layerMode = 0;
        auto e = enginetest::makeEngine(s, rate);
        e->layerGrains.sampleSource = sample;
        e->grains.sampleSource = sample;
        return enginetest::render(*e, input, s);
    };

    const auto none = renderWith(0.0f, nullptr);
    const auto layer0 = renderWith(0.0f, asset.get());
    EXPECT_EQ(none.left, layer0.left);
    EXPECT_EQ(none.right, layer0.right);

    const auto layer1 = renderWith(1.0f, asset.get());
    std::vector<float> added(layer1.size());
    double energy = 0.0;
    for (size_t i = 0; i < added.size(); ++i)
    {
        added[i] = layer1.left[i] - none.left[i];
        energy += static_cast<double>(added[i]) * added[i];
    }
    EXPECT_GT(std::sqrt(energy / static_cast<double>(added.size())), 1e-3);
    // What the layer adds is the sample, tuned to a note: a peak on a semitone from 440 Hz.
    const double found = peakHz(std::vector<float>(added.begin() + 12000, added.end()), rate, 200.0, 1800.0);
    const double off = semitonesBetween(found, 440.0);
    EXPECT_NEAR(off, std::round(off), 0.15) << found << " Hz";
}

//==================================================================================================

TEST(GrainExtremeInput, BurstsNearTheFloatLimitLeaveNoNaN)
{
    auto s = heaviestSettings();
    auto c = makeCloud(s);
    auto reference = makeCloud(s);

    auto signal = [](int t) { return 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * t / rate)); };
    double level = 0.0, referenceLevel = 0.0;
    for (int t = 0; t < 48000 * 8; ++t)
    {
        float x = signal(t);
        if (t >= 24000 && t < 24400)
            x = (t & 1) != 0 ? 3.0e38f : -3.0e38f;
        else if (t >= 30000 && t < 30400)
            x = (t & 2) != 0 ? 1.0e30f : -1.0e30f;
        const auto y = c->tick({ x, x }, 0.2f, false);
        const auto r = reference->tick({ signal(t), signal(t) }, 0.2f, false);
        ASSERT_TRUE(std::isfinite(y[0]) && std::isfinite(y[1])) << t;
        if (t >= 48000 * 6)   // the bursts have left the 3.2 s history
        {
            level += static_cast<double>(y[0]) * y[0];
            referenceLevel += static_cast<double>(r[0]) * r[0];
        }
    }
    EXPECT_TRUE(std::isfinite(c->power));
    EXPECT_NEAR(db(std::sqrt(level)), db(std::sqrt(referenceLevel)), 3.0);

    s.freeze = true;
    c->setSettings(s);
    for (int t = 0; t < 100; ++t)
        c->tick({ signal(t), signal(t) }, 0.2f, false);
    EXPECT_TRUE(c->liveFrozen);
}

TEST(GrainRealTime, TickAndPublishAllocateNothing)
{
    auto asset = sineAsset(96000, 440.0);
    for (int source : { 0, 1 })
    {
        auto s = heaviestSettings();
        s.source = source;
        s.density = 1000.0f;
        auto c = makeCloud(s);
        c->sampleSource = asset.get();
        c->setNotes({ 60, 64, 67 }, 3, 60, true);
        vexlatest::AllocationScope scope;
        for (int t = 0; t < 48000; ++t)
        {
            c->tick({ 0.1f, -0.1f }, 0.2f, false);
            if (t % 512 == 511)
                c->publishView();
        }
        EXPECT_EQ(scope.count(), 0u);
    }
}

} // namespace
