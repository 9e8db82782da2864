// The ambience bed: its gate, the seamless loop, rate, level, duck, tone, restarts, the send,
// pins, and what it puts on the engine's outputs and the monitor's ambience bus.

#include "EngineTestHelpers.h"

#include "engine/Ambience.h"
#include "engine/SampleStore.h"

#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using Frame = std::array<float, 2>;

std::unique_ptr<prism::SampleAsset> bedAsset(int frames, const std::function<float(int)>& sample)
{
    auto a = std::make_unique<prism::SampleAsset>();
    a->left.resize(static_cast<size_t>(frames));
    a->right.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
    {
        a->left[static_cast<size_t>(i)] = sample(i);
        a->right[static_cast<size_t>(i)] = -0.5f * sample(i);
    }
    a->name = "bed";
    return a;
}

std::unique_ptr<prism::SampleAsset> sineBed(int frames, double hz, float level = 0.5f)
{
    return bedAsset(frames, [=](int i) { return level * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 48000.0)); });
}

// Deterministic noise, so that a repeat of the output can only come from the loop.
std::unique_ptr<prism::SampleAsset> noiseBed(int frames)
{
    std::uint32_t seed = 99;
    std::vector<float> v(static_cast<size_t>(frames));
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = 0.4f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return bedAsset(frames, [v](int i) { return v[static_cast<size_t>(i)]; });
}

std::unique_ptr<prism::Engine> preparedEngine(double sampleRate = 48000.0)
{
    auto e = std::make_unique<prism::Engine>();
    e->prepare(sampleRate);
    return e;
}

struct BedSettings
{
    float level = 1.0f, duck = 0.0f, tone = 0.65f, start = 0.0f, send = 0.0f;
};

// Hands the bed its asset and settings, then lets the setting ramps and the restart fade land.
void beginSettled(prism::Ambience& bed, const prism::SampleAsset* asset, const BedSettings& s = {})
{
    bed.begin(asset, true, s.level, s.duck, s.tone, s.start, s.send);
    bed.level.snap();
    bed.duck.snap();
    bed.tone.snap();
    bed.send.snap();
    bed.restartFade.setCurrentAndTarget(1.0f);
}

// Ticks the bed n times with a constant input peak; returns the left output.
std::vector<float> play(prism::Ambience& bed, int n, float peak = 1.0f, float envelope = 0.0f, float levelScale = 1.0f,
                        std::vector<float>* right = nullptr)
{
    std::vector<float> out;
    out.reserve(static_cast<size_t>(n));
    float send = 0.0f;
    for (int t = 0; t < n; ++t)
    {
        const auto y = bed.tick(peak, envelope, send, levelScale);
        out.push_back(y[0]);
        if (right != nullptr)
            right->push_back(y[1]);
    }
    return out;
}

double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

double db(double x) { return 20.0 * std::log10(std::max(x, 1e-30)); }

//==================================================================================================

struct GateCase
{
    double rate;
    int openSamples;   // 8 ms
    int holdSamples;   // 28 ms
    int fallSamples;   // 70 ms
};

class BedGate : public ::testing::TestWithParam<GateCase>
{
};

TEST_P(BedGate, OpensHoldsClosesAndReenters)
{
    const auto c = GetParam();
    auto engine = preparedEngine(c.rate);
    auto& bed = engine->ambience;
    auto asset = noiseBed(96000);
    beginSettled(bed, asset.get(), { 1.0f, 0.0f, 0.65f, 0.5f, 0.0f });
    float send = 0.0f;

    // Below the opening threshold nothing opens.
    play(bed, 2000, 0.0005f);
    EXPECT_FALSE(bed.gateOpen);
    EXPECT_EQ(bed.gate.getCurrentValue(), 0.0f);

    // 0.0011 opens it; the envelope reaches 1 on the opening ramp's last sample.
    bed.tick(0.0011f, 0.0f, send, 1.0f);
    EXPECT_TRUE(bed.gateOpen);
    play(bed, c.openSamples - 2, 0.0011f);
    EXPECT_LT(bed.gate.getCurrentValue(), 1.0f);
    play(bed, 1, 0.0011f);
    EXPECT_EQ(bed.gate.getCurrentValue(), 1.0f);

    // 0.0005 keeps an open gate open.
    play(bed, 5000, 0.0005f);
    EXPECT_TRUE(bed.gateOpen);

    // Quiet: closes on the hold-th quiet sample, then falls to 0 over the fall length.
    play(bed, c.holdSamples - 1, 0.0f);
    EXPECT_TRUE(bed.gateOpen);
    play(bed, 1, 0.0f);
    EXPECT_FALSE(bed.gateOpen);
    play(bed, c.fallSamples - 2, 0.0f);
    EXPECT_GT(bed.gate.getCurrentValue(), 0.0f);

    // Input back during the fall: playback continues where it was.
    const double during = bed.readPos;
    const double step = 48000.0 / c.rate;
    bed.tick(0.01f, 0.0f, send, 1.0f);
    EXPECT_TRUE(bed.gateOpen);
    EXPECT_NEAR(bed.readPos, during + step, 1e-9);

    // Input back after a complete fall: playback restarts at the loop start.
    play(bed, c.holdSamples + c.fallSamples, 0.0f);
    EXPECT_EQ(bed.gate.getCurrentValue(), 0.0f);
    bed.tick(0.01f, 0.0f, send, 1.0f);
    EXPECT_EQ(bed.startPos, (96000 - 32) / 2);
    EXPECT_NEAR(bed.readPos, bed.startPos + step, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Rates, BedGate,
                         ::testing::Values(GateCase { 48000.0, 384, 1344, 3360 }, GateCase { 44100.0, 352, 1235, 3087 }));

//==================================================================================================

struct LoopCase
{
    const char* name;
    int frames;
    float start;
    int period;
};

class BedLoop : public ::testing::TestWithParam<LoopCase>
{
};

TEST_P(BedLoop, RepeatsWithThePeriodOfSpanLessCrossfade)
{
    const auto c = GetParam();
    auto engine = preparedEngine();
    auto asset = noiseBed(c.frames);
    beginSettled(engine->ambience, asset.get(), { 1.0f, 0.0f, 0.65f, c.start, 0.0f });
    // Past the first pass and the gate's 8 ms opening, with the tone filter settled.
    const int settled = std::max(c.frames - engine->ambience.startPos, 384) + 100;
    const auto out = play(engine->ambience, settled + 3 * c.period);

    float worst = 0.0f, level = 0.0f;
    for (int t = settled; t < settled + 2 * c.period; ++t)
    {
        worst = std::max(worst, std::fabs(out[static_cast<size_t>(t + c.period)] - out[static_cast<size_t>(t)]));
        level = std::max(level, std::fabs(out[static_cast<size_t>(t)]));
    }
    EXPECT_LT(worst, 1e-6f);
    EXPECT_GT(level, 0.05f);
    // And not with a shorter period.
    float other = 0.0f;
    for (int t = settled; t < settled + c.period; ++t)
        other = std::max(other, std::fabs(out[static_cast<size_t>(t + c.period - 1)] - out[static_cast<size_t>(t)]));
    EXPECT_GT(other, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Beds, BedLoop,
                         ::testing::Values(LoopCase { "long", 48000, 0.0f, 44160 }, LoopCase { "short", 10000, 0.0f, 7500 },
                                           LoopCase { "startOne", 48000, 1.0f, 24 }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BedLoop, TheSeamIsNoLargerThanTheSignalsOwnSteps)
{
    auto engine = preparedEngine();
    auto& bed = engine->ambience;
    auto asset = sineBed(48000, 441.3);   // 48000 frames hold no whole number of periods
    beginSettled(bed, asset.get(), { 1.0f, 0.0f, 1.0f, 0.0f, 0.0f });

    // Without a crossfade the seam would jump by this much.
    const auto& d = asset->left;
    float rawInside = 0.0f;
    for (size_t i = 1; i < d.size(); ++i)
        rawInside = std::max(rawInside, std::fabs(d[i] - d[i - 1]));
    ASSERT_GT(std::fabs(d.front() - d.back()), 1.5f * rawInside);

    const auto out = play(bed, 3 * 44160);
    const int wrap = 48000;   // readPos first reaches the end here
    float across = 0.0f, inside = 0.0f;
    for (int t = 200; t < 3 * 44160 - 1; ++t)
    {
        const float step = std::fabs(out[static_cast<size_t>(t + 1)] - out[static_cast<size_t>(t)]);
        const bool nearWrap = std::abs((t - wrap) % 44160) < 4 || std::abs((t - wrap) % 44160) > 44160 - 4;
        (nearWrap ? across : inside) = std::max(nearWrap ? across : inside, step);
    }
    EXPECT_LE(across, 1.5f * inside);
}

TEST(BedRate, At96kHzTheBedKeepsItsPitchAndLoopsAtHalfSpeed)
{
    auto engine = preparedEngine(96000.0);
    auto& bed = engine->ambience;
    auto asset = sineBed(48000, 1000.0);
    beginSettled(bed, asset.get());
    float send = 0.0f;
    bed.tick(1.0f, 0.0f, send, 1.0f);
    EXPECT_DOUBLE_EQ(bed.readPos, 0.5);

    const auto out = play(bed, 96000);
    int crossings = 0;
    for (size_t t = 10000; t < 58000; ++t)
        crossings += out[t - 1] < 0.0f && out[t] >= 0.0f ? 1 : 0;
    EXPECT_NEAR(crossings, 500, 1);   // 0.5 s of a 1 kHz tone

    auto noise = noiseBed(48000);
    beginSettled(bed, noise.get());
    const auto loop = play(bed, 96100 + 2 * 88320);
    float worst = 0.0f;
    for (size_t t = 96100; t < 96100 + 88320; ++t)
        worst = std::max(worst, std::fabs(loop[t + 88320] - loop[t]));
    EXPECT_LT(worst, 1e-6f);
}

//==================================================================================================

// Output level of a sine bed through the tone filter, relative to the bed itself, in dB.
double toneResponse(double sampleRate, float tone, double hz)
{
    auto engine = preparedEngine(sampleRate);
    auto asset = sineBed(96000, hz, 0.5f);
    beginSettled(engine->ambience, asset.get(), { 1.0f, 0.0f, tone, 0.0f, 0.0f });
    const auto out = play(engine->ambience, static_cast<int>(sampleRate));
    const size_t from = static_cast<size_t>(0.25 * sampleRate);
    return db(rms(out, from, out.size()) / (0.5 / std::sqrt(2.0)));
}

// Where the tone filter is 3 dB down, by bisection.
double cornerHz(double sampleRate, float tone)
{
    double lo = 20.0, hi = 20000.0;
    for (int k = 0; k < 30; ++k)
    {
        const double mid = std::sqrt(lo * hi);
        (toneResponse(sampleRate, tone, mid) > -3.0103 ? lo : hi) = mid;
    }
    return std::sqrt(lo * hi);
}

TEST(BedTone, DarkensByTheToneAndKeepsItsCornerAcrossRates)
{
    EXPECT_NEAR(toneResponse(48000.0, 0.65f, 1000.0), -0.75, 0.1);
    EXPECT_NEAR(toneResponse(48000.0, 0.65f, 8000.0), -10.79, 0.1);
    EXPECT_NEAR(cornerHz(48000.0, 0.0f), 178.0, 178.0 * 0.03);
    EXPECT_NEAR(cornerHz(48000.0, 1.0f), 7200.0, 7200.0 * 0.03);
    const double at48 = cornerHz(48000.0, 0.65f);
    const double at96 = cornerHz(96000.0, 0.65f);
    EXPECT_NEAR(at48, 2314.0, 2314.0 * 0.02);
    EXPECT_NEAR(at96, 2128.0, 2128.0 * 0.02);
    EXPECT_NEAR(at96 / at48, 1.0, 0.1);
}

TEST(BedLevel, DuckAndLevelScaleSetTheOutput)
{
    auto asset = sineBed(48000, 300.0);
    auto render = [&](float duck, float envelope, float levelScale)
    {
        auto engine = preparedEngine();
        beginSettled(engine->ambience, asset.get(), { 1.0f, duck, 0.65f, 0.0f, 0.0f });
        return play(engine->ambience, 4000, 1.0f, envelope, levelScale);
    };
    const auto plain = render(0.0f, 0.3125f, 1.0f);
    ASSERT_GT(rms(plain, 1000, 4000), 0.05);

    for (float envelope : { 0.3125f, 0.5f, 1.0f })
        for (float v : render(1.0f, envelope, 1.0f))
            ASSERT_EQ(v, 0.0f);
    const auto half = render(0.5f, 0.3125f, 1.0f);
    for (size_t t = 0; t < plain.size(); ++t)
        ASSERT_NEAR(half[t], 0.5f * plain[t], 1e-6f);

    for (float v : render(0.0f, 0.0f, 0.0f))
        ASSERT_EQ(v, 0.0f);
    const auto doubled = render(0.0f, 0.0f, 2.0f);
    const auto unity = render(0.0f, 0.0f, 1.0f);
    for (size_t t = 0; t < unity.size(); ++t)
        ASSERT_NEAR(doubled[t], 2.0f * unity[t], 1e-6f * std::max(1.0f, std::fabs(unity[t])));
}

TEST(BedLevel, SettingRampsAndTheSendTake35Ms)
{
    auto engine = preparedEngine();
    auto& bed = engine->ambience;
    auto asset = sineBed(48000, 300.0);
    bed.begin(asset.get(), true, 0.8f, 0.4f, 0.3f, 0.0f, 0.25f);
    float send = 0.0f;
    for (int t = 1; t <= 1680; ++t)
    {
        bed.tick(1.0f, 0.0f, send, 1.0f);
        if (t == 1679)
        {
            EXPECT_LT(send, 0.25f);
            EXPECT_LT(bed.level.getCurrentValue(), 0.8f);
        }
    }
    EXPECT_FLOAT_EQ(send, 0.25f);
    EXPECT_FLOAT_EQ(bed.level.getCurrentValue(), 0.8f);
    EXPECT_FLOAT_EQ(bed.duck.getCurrentValue(), 0.4f);
    EXPECT_FLOAT_EQ(bed.tone.getCurrentValue(), 0.3f);

    // The send follows a new value.
    bed.begin(asset.get(), true, 0.8f, 0.4f, 0.3f, 0.0f, 0.6f);
    for (int t = 0; t < 1680; ++t)
        bed.tick(1.0f, 0.0f, send, 1.0f);
    EXPECT_FLOAT_EQ(send, 0.6f);
}

//==================================================================================================

TEST(BedRestart, ANewStartCrossfadesFromTheHeldOutput)
{
    auto engine = preparedEngine();
    auto& bed = engine->ambience;
    auto asset = sineBed(96000, 220.0);
    beginSettled(bed, asset.get());
    const auto before = play(bed, 4000);
    float own = 0.0f, peak = 0.0f;
    for (size_t t = 2001; t < before.size(); ++t)
    {
        own = std::max(own, std::fabs(before[t] - before[t - 1]));
        peak = std::max(peak, std::fabs(before[t]));
    }

    bed.begin(asset.get(), true, 1.0f, 0.0f, 0.65f, 0.5f, 0.0f);
    EXPECT_EQ(bed.startPos, (96000 - 32) / 2);
    EXPECT_EQ(bed.readPos, bed.startPos);
    auto after = play(bed, 576);
    EXPECT_FLOAT_EQ(bed.restartFade.getCurrentValue(), 1.0f);
    after.insert(after.begin(), before.back());
    float worst = 0.0f;
    for (size_t t = 1; t < after.size(); ++t)
        worst = std::max(worst, std::fabs(after[t] - after[t - 1]));
    // A 576-step linear crossfade from the held value adds at most the signal's range / 576 to the
    // signal's own step; an unfaded jump to the new start (its tone filter cleared) is far larger.
    EXPECT_LE(worst, own + 2.0f * peak / 576.0f);

    // A change while a restart fade runs waits for the first block after it.
    bed.begin(asset.get(), true, 1.0f, 0.0f, 0.65f, 0.25f, 0.0f);
    play(bed, 100);
    bed.begin(asset.get(), true, 1.0f, 0.0f, 0.65f, 0.75f, 0.0f);
    EXPECT_EQ(bed.start, 0.25f);
    play(bed, 476);
    bed.begin(asset.get(), true, 1.0f, 0.0f, 0.65f, 0.75f, 0.0f);
    EXPECT_EQ(bed.start, 0.75f);
    EXPECT_EQ(bed.readPos, bed.startPos);
}

TEST(BedRestart, ReleasingTheSampleFadesToExactlyZero)
{
    auto engine = preparedEngine();
    auto& bed = engine->ambience;
    auto asset = sineBed(96000, 220.0);
    beginSettled(bed, asset.get());
    play(bed, 1000);
    ASSERT_NE(bed.lastOut[0], 0.0f);
    bed.begin(nullptr, true, 1.0f, 0.0f, 0.65f, 0.0f, 0.0f);
    const auto out = play(bed, 576);
    EXPECT_NE(out[574], 0.0f);
    EXPECT_EQ(out[575], 0.0f);
    EXPECT_EQ(bed.lastOut, (Frame { 0.0f, 0.0f }));
}

TEST(BedRestart, StartsOutsideTheRangeActAsTheirNearestAndNaNAsZero)
{
    auto asset = sineBed(96000, 220.0);
    for (float start : { -0.5f, std::numeric_limits<float>::quiet_NaN() })
    {
        auto engine = preparedEngine();
        auto& bed = engine->ambience;
        bed.begin(asset.get(), true, 1.0f, 0.0f, 0.65f, start, 0.0f);
        EXPECT_EQ(bed.startPos, 0);
        EXPECT_EQ(bed.start, 0.0f);
        // Block after block with the same start: no restart once the first fade is over.
        for (int block = 0; block < 20; ++block)
        {
            bed.begin(asset.get(), true, 1.0f, 0.0f, 0.65f, start, 0.0f);
            play(bed, 512);
        }
        EXPECT_NEAR(bed.readPos, 20 * 512, 1e-9);
        EXPECT_FALSE(bed.restartFade.isSmoothing());
    }
    auto engine = preparedEngine();
    engine->ambience.begin(asset.get(), true, 1.0f, 0.0f, 0.65f, 7.0f, 0.0f);
    EXPECT_EQ(engine->ambience.startPos, 96000 - 32);
}

//==================================================================================================

TEST(BedPins, OnePinPerHeldAssetReleasedByEngineResetPrepareAndDestruction)
{
    auto a = sineBed(48000, 220.0);
    auto b = sineBed(48000, 330.0);
    auto engine = preparedEngine();
    auto& bed = engine->ambience;
    bed.begin(a.get(), true, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f);
    EXPECT_EQ(a->pins.load(), 1);
    bed.begin(a.get(), true, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f);
    EXPECT_EQ(a->pins.load(), 1);
    bed.begin(b.get(), true, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f);
    EXPECT_EQ(a->pins.load(), 0);
    EXPECT_EQ(b->pins.load(), 1);
    bed.begin(nullptr, true, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f);
    EXPECT_EQ(b->pins.load(), 0);

    bed.begin(a.get(), true, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f);
    engine->reset();
    EXPECT_EQ(a->pins.load(), 0);
    engine->ambience.begin(a.get(), true, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f);
    engine->prepare(44100.0);
    EXPECT_EQ(a->pins.load(), 0);
    engine->ambience.begin(a.get(), true, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f);
    engine.reset();
    EXPECT_EQ(a->pins.load(), 0);
}

TEST(BedPins, TheStoreKeepsAPlayingBedUntilTheNextBlockHandsOver)
{
    prism::SampleStore store;
    store.publish(sineBed(48000, 220.0), store.generation.load());
    auto engine = preparedEngine();
    auto& bed = engine->ambience;
    const auto* a = store.current.load();

    std::size_t allocations = 0;   // and frees
    auto block = [&]
    {
        vexlatest::AllocationScope scope;
        bed.begin(store.beginAudio(), true, 1.0f, 0.3f, 0.5f, 0.0f, 0.2f);
        float send = 0.0f;
        for (int t = 0; t < 512; ++t)
            bed.tick(0.5f, 0.2f, send, 1.0f);
        store.inUse.exchange(nullptr);
        allocations += scope.count() + scope.frees();
    };
    block();
    ASSERT_EQ(a->pins.load(), 1);

    ++store.generation;
    store.publish(sineBed(48000, 330.0), store.generation.load());
    auto holds = [&](const prism::SampleAsset* p)
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        return std::any_of(store.assets.begin(), store.assets.end(), [p](const auto& x) { return x.get() == p; });
    };
    store.collect();
    EXPECT_TRUE(holds(a));   // still pinned by the bed
    block();                 // begin hands B over and releases A
    store.collect();
    EXPECT_FALSE(holds(a));
    EXPECT_EQ(store.current.load()->pins.load(), 1);
    EXPECT_EQ(allocations, 0u);
}

//==================================================================================================

// The engine's buses: the bed on its own in listen mode 3, absent from the reference, in the full
// mix scaled by mix, and out of it once bypassed. Each run hands the bed over at every block, with
// no send, so the bed reaches the output only through its own path.
struct EngineRun
{
    enginetest::Stereo out;
    std::vector<float> bed;   // the bed's own left output, per sample
    float gain = 0.0f;        // the engine's output gain
};

EngineRun runEngine(prism::MonitorMode mode, float bedAmplitude, float mix = 1.0f, int bypassFrom = -1)
{
    const auto asset = sineBed(48000, 300.0, bedAmplitude);
    auto s = enginetest::plainSettings();
    s.space.mode = true;
    s.mix = mix;
    auto engine = enginetest::makeEngine(s, 48000.0);
    const auto input = enginetest::noise(24576, 0.2f);
    EngineRun r;
    r.out = enginetest::Stereo(input.size());
    for (size_t pos = 0; pos < input.size(); pos += 256)
    {
        s.bypass = bypassFrom >= 0 && static_cast<int>(pos) >= bypassFrom;
        engine->setSettings(s, false);
        engine->ambience.begin(asset.get(), true, 1.0f, 0.0f, 0.65f, 0.0f, 0.0f);
        engine->monitor.select(mode);
        for (size_t i = pos; i < pos + 256; ++i)
        {
            engine->colourTarget = s.colour;
            const auto y = engine->tick(input.left[i], input.right[i]);
            r.out.left[i] = y[0];
            r.out.right[i] = y[1];
            r.bed.push_back(engine->ambience.lastOut[0]);
        }
    }
    r.gain = engine->outputGain.getCurrentValue();
    return r;
}

// How much of the bed a difference of two outputs holds, as a factor on the bed.
double bedShare(const EngineRun& with, const EngineRun& without, size_t from, size_t to)
{
    double dot = 0.0, power = 0.0;
    for (size_t t = from; t < to; ++t)
    {
        dot += static_cast<double>(with.out.left[t] - without.out.left[t]) * with.bed[t];
        power += static_cast<double>(with.bed[t]) * with.bed[t];
    }
    return dot / power;
}

TEST(BedInEngine, ListenModeThreePlaysTheBedAloneTimesTheOutputGain)
{
    const auto r = runEngine(prism::AmbienceOnly, 0.5f);
    float worst = 0.0f, level = 0.0f;
    for (size_t t = 768; t < r.out.size(); ++t)   // after the 16 ms crossfade
    {
        worst = std::max(worst, std::fabs(r.out.left[t] - r.bed[t] * r.gain));
        level = std::max(level, std::fabs(r.bed[t]));
    }
    EXPECT_LT(worst, 1e-6f);
    EXPECT_GT(level, 0.05f);   // the bed plays once the delayed input opens the gate
}

TEST(BedInEngine, TheReferenceHoldsNoBed)
{
    const auto with = runEngine(prism::MatchedDry, 0.5f);
    const auto without = runEngine(prism::MatchedDry, 0.0f);
    EXPECT_NEAR(bedShare(with, without, 4096, with.out.size()), 0.0, 0.02);
}

TEST(BedInEngine, TheFullMixHoldsTheBedScaledByMixUntilBypassed)
{
    for (float mix : { 1.0f, 0.5f })
    {
        const auto with = runEngine(prism::FullMix, 0.5f, mix);
        const auto without = runEngine(prism::FullMix, 0.0f, mix);
        EXPECT_NEAR(bedShare(with, without, 4096, with.out.size()), mix * with.gain, 1e-3) << "mix " << mix;
    }

    // Bypassed from sample 12288: after the 35 ms ramp the bed has left the output.
    const auto with = runEngine(prism::FullMix, 0.5f, 1.0f, 12288);
    const auto without = runEngine(prism::FullMix, 0.0f, 1.0f, 12288);
    EXPECT_NEAR(bedShare(with, without, 4096, 12288), with.gain, 1e-3);
    EXPECT_LT(std::fabs(bedShare(with, without, 12288 + 1680, with.out.size())), 1e-6);
    EXPECT_GT(std::fabs(bedShare(with, without, 12288, 12288 + 1680)), 0.1);
}

} // namespace
