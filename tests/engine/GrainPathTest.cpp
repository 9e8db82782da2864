// The grain cloud's voice loops forced in turn over the same renders: crowded clouds of up to 64
// grains on the live input (also past the live ring's end) and on a sample, pitch, spray, spread
// and reverse moving block by block, window changes, note following and source changes while
// grains play (so eight lanes may hold both kinds of grain). The SSE2 and AVX2
// loops run the same float operations in the same order, so their output must be identical bit
// for bit; the plain loop adds the voices one by one (the vector loops keep four running sums), so
// it must agree with them within 1e-6 of full scale on every output sample.

#include "PlainReference.h"
#include "engine/Granular.h"
#include "engine/SampleStore.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using plainref::Draw;
using plainref::pi;
using prism::GrainCloud;
using prism::GrainPath;

struct PathCase
{
    const char* what;
    double sampleRate;
    int source;      // 0 LIVE, 1 SAMPLE
    int trigger;     // 0 INPUT, 1 MIDI, 2 DRONE
    float density;
    bool notes;      // note following (sample grains take the held notes' pitches)
    double seconds = 2.5;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.what; }

const PathCase pathCases[] = {
    { "live drone crowded", 48000.0, 0, 2, 400.0f, false },
    // The live ring (3.2 s) fills and wraps: grains read across its end.
    { "live drone past the ring's end", 8000.0, 0, 2, 400.0f, false, 7.0 },
    { "live input", 44100.0, 0, 0, 120.0f, false },
    { "sample drone crowded", 48000.0, 1, 2, 500.0f, false },
    { "sample midi notes", 96000.0, 1, 1, 300.0f, true },
};

std::unique_ptr<prism::SampleAsset> assetOf(int frames, double hz)
{
    auto a = std::make_unique<prism::SampleAsset>();
    a->left.resize(static_cast<size_t>(frames));
    a->right.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / 48000.0;
        a->left[static_cast<size_t>(i)] = static_cast<float>(0.7 * std::sin(2.0 * pi * hz * t));
        a->right[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * pi * hz * 1.5 * t) + 0.2 * std::sin(2.0 * pi * 2500.0 * t));
    }
    return a;
}

struct Render
{
    std::vector<float> out;   // interleaved stereo
    int mostGrains = 0;
};

// The case rendered with the voice loop forced to `path`; the settings move by the same seeded
// draws whatever the path.
Render render(const PathCase& c, GrainPath path)
{
    juce::ScopedNoDenormals noDenormals;
    Draw draw { plainref::seedOf(c.what) };
    const auto longAsset = assetOf(120000, 180.0);
    const auto shortAsset = assetOf(20000, 330.0);

    prism::GrainSettings s;
    s.enabled = true;
    s.source = c.source;
    s.trigger = c.trigger;
    s.density = c.density;
    s.size = 300.0f;
    s.spray = 0.6f;
    s.spread = 1.0f;
    s.reverse = 0.5f;
    s.pitch = 7.0f;
    s.scan = 0.5f;
    s.mix = 1.0f;
    s.seed = 321;

    GrainCloud cloud;
    cloud.setSettings(s);
    cloud.prepare(c.sampleRate);
    cloud.path = path;
    cloud.sampleSource = longAsset.get();

    Render r;
    const int frames = static_cast<int>(c.seconds * c.sampleRate);
    r.out.reserve(2 * static_cast<size_t>(frames));
    double phase = 0.0, envelope = 0.0;
    std::uint32_t noise = 7;
    for (int start = 0; start < frames;)
    {
        const int block = 64 + draw.pick(900);
        if (draw.chance(0.2))
            s.pitch = static_cast<float>(draw.range(-24.0, 24.0));
        if (draw.chance(0.1))
            s.spray = static_cast<float>(draw.range(0.0, 1.0));
        if (draw.chance(0.1))
            s.reverse = static_cast<float>(draw.range(0.0, 1.0));
        if (draw.chance(0.1))
            s.size = static_cast<float>(draw.range(20.0, 400.0));
        if (draw.chance(0.05))
            s.window = draw.pick(3);
        if (draw.chance(0.05))
            cloud.sampleSource = draw.chance(0.5) ? shortAsset.get() : longAsset.get();
        if (draw.chance(0.03))
            s.source = 1 - s.source;   // grains of the other source keep playing
        if (c.notes && draw.chance(0.2))
        {
            std::array<int, 128> list {};
            const int count = 1 + draw.pick(5);
            for (int i = 0; i < count; ++i)
                list[static_cast<size_t>(i)] = 36 + draw.pick(48);
            cloud.setNotes(list, count, 60, true);
        }
        cloud.setSettings(s);

        for (int i = start; i < std::min(frames, start + block); ++i)
        {
            phase += 150.0 / c.sampleRate;
            noise = noise * 1664525u + 1013904223u;
            const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
            const std::array<float, 2> in { static_cast<float>(0.6 * std::sin(2.0 * pi * phase) + 0.1 * white),
                                            static_cast<float>(0.5 * std::sin(2.0 * pi * phase * 2.0) - 0.1 * white) };
            envelope += (std::abs(in[0]) - envelope) * 0.003;
            const auto y = cloud.tick(in, static_cast<float>(envelope), true);
            r.out.push_back(y[0]);
            r.out.push_back(y[1]);
            if (i % 64 == 0)
            {
                int active = 0;
                for (const auto& g : cloud.grains)
                    active += g.active ? 1 : 0;
                r.mostGrains = std::max(r.mostGrains, active);
            }
        }
        start += block;
    }
    return r;
}

class GrainPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(GrainPaths, VectorLoopsAreBitIdenticalAndThePlainLoopAgrees)
{
    const auto& c = GetParam();
    const auto plain = render(c, GrainPath::plain);

    double energy = 0.0;
    for (float v : plain.out)
    {
        ASSERT_TRUE(std::isfinite(v));
        energy += static_cast<double>(v) * v;
    }
    EXPECT_GT(energy / static_cast<double>(plain.out.size()), 1e-3) << "the render must not be silent";
    EXPECT_GE(plain.mostGrains, 32) << "the cloud must be crowded";

    std::vector<Render> vectors;
    for (const auto path : { GrainPath::sse2, GrainPath::avx2 })
    {
        const char* name = path == GrainPath::sse2 ? "SSE2" : "AVX2";
        if (! GrainCloud::pathAvailable(path))
        {
            std::printf("(the %s loop cannot run here: not compared)\n", name);
            continue;
        }
        auto r = render(c, path);
        ASSERT_EQ(r.out.size(), plain.out.size());
        EXPECT_EQ(r.mostGrains, plain.mostGrains) << name;

        double worst = 0.0;
        size_t worstAt = 0;
        for (size_t i = 0; i < r.out.size(); ++i)
        {
            const double d = std::abs(static_cast<double>(r.out[i]) - plain.out[i]);
            if (d > worst)
            {
                worst = d;
                worstAt = i;
            }
        }
        RecordProperty(std::string("largest_difference_") + name, juce::String(worst).toStdString());
        EXPECT_LE(worst, 1e-6) << name << " against the plain loop, frame " << worstAt / 2;

        if (! vectors.empty())
            EXPECT_EQ(std::memcmp(r.out.data(), vectors.front().out.data(), r.out.size() * sizeof(float)), 0)
                << name << " differs from SSE2 in its bits";
        vectors.push_back(std::move(r));
    }
}

std::string nameOf(const ::testing::TestParamInfo<PathCase>& info)
{
    std::string s = info.param.what;
    for (auto& ch : s)
        if (! std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Renders, GrainPaths, ::testing::ValuesIn(pathCases), nameOf);

TEST(GrainPathChoice, PrepareTakesTheFastestLoopThisProcessorRuns)
{
    EXPECT_TRUE(GrainCloud::pathAvailable(GrainPath::plain));
    GrainCloud cloud;
    cloud.prepare(48000.0);
    EXPECT_EQ(cloud.path, GrainCloud::bestPath());
    EXPECT_TRUE(GrainCloud::pathAvailable(cloud.path));
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
    EXPECT_NE(cloud.path, GrainPath::plain);
#endif
}

} // namespace
