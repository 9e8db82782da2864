// The texture stage's faster forms against its plain path (plainPath): the LFO, the drift and the
// tone lowpass's coefficient worked out frames ahead instead of frame by frame (the coefficient for
// the activity of the frame that starts the batch, used while the activity stays there), the drive
// of both channels in two vector lanes instead of channel by channel, and what the drive, the
// slice's length and the fracture set worked out only when they change instead of on every frame.
// Both do the same float operations, so every output sample must have the same bits, across
// settings that change between blocks (the motion rate too, which throws away frames already worked
// out; drive and fracture ramping between values), triggers inside a batch, the drift set from
// outside, Hold Texture switching, host tempo and position changes, silences, bursts at the input
// limit and non-finite input.

#include "engine/Creative.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using Frame = std::array<float, 2>;
using prism::Creative;
using prism::CreativeSettings;

struct FastPathCase
{
    const char* name;
    double rate;
    float morph, life, drive, fracture, motion;
    bool sync;
    int pattern;
    int block;          // frames between settings changes
    bool moveSettings;  // morph, drive, motion and Hold Texture move from block to block
    bool hostClock;     // the host's tempo and position move too
    bool setDrift = false;   // the drift is set from outside now and then, between frames
};

const FastPathCase fastPathCases[] {
    { "defaults", 48000.0, 0.0f, 0.28f, 0.45f, 0.5f, 0.35f, true, 0, 64, false, false },
    { "heaviest", 48000.0, 1.0f, 1.0f, 1.0f, 1.0f, 8.0f, false, 0, 512, false, false },
    { "moving settings, odd block", 44100.0, 0.7f, 0.5f, 0.6f, 0.8f, 3.0f, false, 0, 37, true, false },
    { "ratchet, host clock", 96000.0, 1.0f, 0.3f, 0.9f, 0.2f, 1.0f, true, 1, 100, true, true },
    { "reverse, no drive", 48000.0, 1.0f, 0.8f, 0.0f, 0.6f, 5.0f, false, 2, 64, false, false },
    { "dropout, low rate", 8000.0, 0.5f, 0.0f, 0.3f, 1.0f, 0.03f, false, 3, 16, true, false },
    { "scatter, full crush", 48000.0, 1.0f, 1.0f, 0.7f, 1.0f, 8.0f, true, 0, 256, true, true },
    // A stage driven without the engine's parameter cleaning: the LFO's phase is not finite.
    { "infinite motion rate", 48000.0, 0.5f, 0.7f, 0.5f, 0.5f, std::numeric_limits<float>::infinity(), false, 0, 64, false,
      false },
    { "drift set from outside", 48000.0, 0.0f, 0.6f, 0.45f, 0.5f, 0.35f, true, 0, 64, false, false, true },
};

void PrintTo(const FastPathCase& c, std::ostream* os) { *os << c.name; }

// Noise with silent gaps, bursts at the stage's limit and beyond, and a few non-finite samples.
std::vector<Frame> testInput(size_t n, double rate)
{
    std::vector<Frame> in(n);
    std::uint32_t state = 12345u;
    const auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    };
    const auto period = static_cast<size_t>(rate);
    for (size_t i = 0; i < n; ++i)
    {
        const size_t t = i % period;
        const float tone = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        if (t < period / 8)
            in[i] = { 0.0f, 0.0f };
        else if (t < period / 8 + 200)
            in[i] = { 3.0e6f * next(), -2.0e6f * next() };
        else
            in[i] = { tone + 0.3f * next(), tone - 0.3f * next() };
    }
    in[n / 3] = { std::numeric_limits<float>::quiet_NaN(), 0.5f };
    in[n / 2] = { 0.25f, std::numeric_limits<float>::infinity() };
    return in;
}

std::vector<Frame> render(const FastPathCase& c, bool plain, const std::vector<Frame>& in)
{
    CreativeSettings s;
    s.morph = c.morph;
    s.life = c.life;
    s.drive = c.drive;
    s.fracture = c.fracture;
    s.rate = c.motion;
    s.sync = c.sync;
    s.pattern = c.pattern;
    s.seed = 23;

    auto stage = std::make_unique<Creative>();
    stage->plainPath = plain;
    stage->setSettings(s);
    stage->prepare(c.rate);

    std::vector<Frame> out(in.size());
    float envelope = 0.0f;
    for (size_t i = 0; i < in.size(); ++i)
    {
        const auto block = static_cast<size_t>(c.block);
        if (i % block == 0)
        {
            const size_t k = i / block;
            if (c.moveSettings)
            {
                s.morph = k % 9 < 3 ? 0.0f : c.morph;
                s.drive = k % 13 < 6 ? c.drive : 1.0f - c.drive;
                s.fracture = k % 11 < 4 ? c.fracture : 1.0f - 0.5f * c.fracture;
                s.rate = c.motion * (k % 5 == 2 ? 1.5f : 1.0f);
                s.freeze = (k / 40) % 3 == 1;
                stage->setSettings(s);
            }
            if (c.hostClock)
            {
                const double beat = static_cast<double>(i) / c.rate * 2.0 + (k % 50 == 7 ? 3.0 : 0.0);
                stage->setTransport(100.0 + static_cast<double>(k % 4) * 20.0, beat, true, k % 60 != 30);
            }
        }
        if (c.setDrift && i % 777 == 5)
            stage->drift = static_cast<float>(i % 3) * 0.4f - 0.4f;
        const float level = std::isfinite(in[i][0]) ? std::abs(in[i][0]) : 0.0f;
        envelope += (std::min(level, 1.0f) - envelope) * 0.01f;
        out[i] = stage->tick(in[i], envelope);
    }
    return out;
}

class TextureFastPath : public ::testing::TestWithParam<FastPathCase>
{
};

TEST_P(TextureFastPath, SameBitsAsThePlainPath)
{
    const auto& c = GetParam();
    const auto in = testInput(static_cast<size_t>(4.0 * c.rate), c.rate);
    const auto fast = render(c, false, in);
    const auto plain = render(c, true, in);

    ASSERT_EQ(fast.size(), plain.size());
    size_t firstDifference = fast.size();
    for (size_t i = 0; i < fast.size() && firstDifference == fast.size(); ++i)
        if (std::memcmp(&fast[i], &plain[i], sizeof(Frame)) != 0)
            firstDifference = i;
    EXPECT_EQ(firstDifference, fast.size()) << "first differing frame " << firstDifference;

    // The case is not trivially silent.
    double energy = 0.0;
    for (const auto& f : fast)
        energy += static_cast<double>(f[0]) * f[0] + static_cast<double>(f[1]) * f[1];
    EXPECT_GT(energy, 1.0);
    EXPECT_TRUE(std::isfinite(energy));
}

INSTANTIATE_TEST_SUITE_P(Cases, TextureFastPath, ::testing::ValuesIn(fastPathCases),
                         [](const ::testing::TestParamInfo<FastPathCase>& info)
                         {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
