// The slicer's faster forms against its plain path (plainPath): each step's voicing (cut, gate,
// split, depth, tone motion, ghost timing and direction, the gains' targets) looked up from a table
// worked out when the pattern or a detail word changes, instead of from the pattern and detail word
// on every frame, and settled step gains left alone instead of glided onto themselves. Both do the
// same float operations, so every output field, the step and the hit level must have the same bits,
// across patterns, detail words, swing, edge and audition that change between blocks, host clocks
// that jump or stop, the slicer switching on and off, resets, gains set from outside and onsets.

#include "ChopRandom.h"
#include "engine/Chop.h"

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
#include <random>
#include <string>
#include <vector>

namespace
{

using prism::Chop;
using prism::ChopOutput;
using prism::ChopSettings;

struct ChopFastCase
{
    const char* name;
    double rate;
    int block;            // frames between begin() calls
    double bpm;
    bool hostClock;       // a valid host position (jumping and stopping now and then) instead of the own clock
    bool moveSettings;    // pattern, details, swing, edge, ghost level, audition and on/off change between blocks
    bool resets = false;  // reset() now and then, and step gains set from outside
};

const ChopFastCase chopFastCases[] {
    // The bench's heaviest: template 5, every step split with a reversed ghost and falling tone.
    { "heaviest", 48000.0, 512, 140.0, false, false },
    { "moving settings, odd block", 44100.0, 37, 128.0, false, true },
    { "host clock with jumps", 48000.0, 64, 174.0, true, true },
    { "fast tempo, short blocks", 96000.0, 16, 300.0, true, true, true },
    { "slow tempo, long blocks", 32000.0, 2048, 61.0, false, true, true },
};

void PrintTo(const ChopFastCase& c, std::ostream* os) { *os << c.name; }

struct Seen
{
    ChopOutput out;
    int step = -1;
    float hitLevel = 0.0f;
    std::array<float, 8> gains {};
};

std::uint64_t randomPattern(std::mt19937& rng)
{
    std::uint64_t word = 0;
    for (int i = 0; i < 16; ++i)
        word |= static_cast<std::uint64_t>(rng() % 8) << (3 * i);
    return word;
}


std::vector<Seen> render(const ChopFastCase& c, bool plain)
{
    std::mt19937 rng(7);   // the same sequence for both paths
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    auto chop = std::make_unique<Chop>();
    chop->plainPath = plain;
    chop->prepare(c.rate);

    ChopSettings s;
    s.enabled = true;
    s.swing = 0.5f;
    for (auto& d : s.details)
        d = (1 << 16) | (1 << 17) | (1 << 14);
    std::uint64_t word = prism::packChop(prism::chopTemplate(5));
    double ppq = 0.0;
    bool valid = c.hostClock;

    const auto total = static_cast<size_t>(5.0 * c.rate);
    std::vector<Seen> seen;
    seen.reserve(total);
    float transient = 0.0f;
    for (size_t i = 0, k = 0; i < total; ++k)
    {
        if (c.moveSettings && k % 7 == 3)
        {
            const auto roll = rng() % 10;
            if (roll < 4)
                enginetest::randomiseChop(s, rng, 0.15f);
            else if (roll < 7)
                word = randomPattern(rng);
            else
                s.details[rng() % 16] = static_cast<int>(rng() & 0xfffff);
        }
        if (c.hostClock)
        {
            const auto roll = rng() % 40;
            if (roll == 0)
                ppq += (unit(rng) < 0.5 ? 0.45 : 3.3) / 4.0;   // within half a step, or a real jump
            else if (roll == 1)
                valid = ! valid;
        }
        if (c.resets && k % 53 == 20)
            chop->reset();

        chop->begin(s, word, c.bpm, ppq, valid, 2048);
        const size_t end = std::min(total, i + static_cast<size_t>(c.block));
        for (; i < end; ++i)
        {
            if (c.resets && i % 3001 == 100)
                chop->stepGains[i % 8] = static_cast<float>(i % 5) * 0.25f;   // a value set from outside
            if (rng() % 400 == 0)
            {
                const float levels[] { 0.0f, 0.19f, 0.21f, 0.47f, 0.49f, 0.9f };
                transient = levels[rng() % 6];
            }
            const auto r1 = rng(), r2 = rng();
            const std::array<float, 2> high { static_cast<float>(r1 % 2001) / 2000.0f - 0.5f,
                                              static_cast<float>(r2 % 2001) / 2000.0f - 0.5f };
            const std::array<float, 2> low { 0.3f * high[1], -0.4f * high[0] };
            Seen f;
            f.out = chop->tick(high, low, transient);
            f.step = chop->currentStep;
            f.hitLevel = chop->hitLevel;
            f.gains = chop->stepGains;
            seen.push_back(f);
        }
        if (valid)
            ppq += static_cast<double>(c.block) * c.bpm / (60.0 * c.rate);
    }
    return seen;
}

class ChopFastPath : public ::testing::TestWithParam<ChopFastCase>
{
};

TEST_P(ChopFastPath, SameBitsAsThePlainPath)
{
    const auto& c = GetParam();
    const auto fast = render(c, false);
    const auto plain = render(c, true);

    ASSERT_EQ(fast.size(), plain.size());
    size_t firstDifference = fast.size();
    for (size_t i = 0; i < fast.size() && firstDifference == fast.size(); ++i)
    {
        const auto& a = fast[i];
        const auto& b = plain[i];
        if (std::memcmp(&a.out, &b.out, sizeof(ChopOutput)) != 0 || a.step != b.step
            || std::memcmp(&a.hitLevel, &b.hitLevel, sizeof(float)) != 0
            || std::memcmp(a.gains.data(), b.gains.data(), sizeof(float) * a.gains.size()) != 0)
            firstDifference = i;
    }
    EXPECT_EQ(firstDifference, fast.size()) << "first differing frame " << firstDifference;

    // The case is not trivial: the slicer played, moved its gains and replayed ghosts.
    int steps = 0, ghostFrames = 0, movingTone = 0;
    for (size_t i = 1; i < fast.size(); ++i)
    {
        steps += fast[i].step != fast[i - 1].step ? 1 : 0;
        ghostFrames += fast[i].out.ghost.high[0] != 0.0f ? 1 : 0;
        movingTone += fast[i].out.tone != fast[i - 1].out.tone ? 1 : 0;
    }
    EXPECT_GT(steps, 20);
    EXPECT_GT(ghostFrames, 100);
    EXPECT_GT(movingTone, 1000);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChopFastPath, ::testing::ValuesIn(chopFastCases),
                         [](const ::testing::TestParamInfo<ChopFastCase>& info)
                         {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
