// Exponential glides land exactly on their targets. Each one-pole glide of the engine's stages is
// driven through its own stage from a seeded sweep of starts and targets at four rates: it
// follows the exponential its rate gives (within 1e-4 of the start distance by the time that
// rate gives for 1e-4), lands exactly on the target soon after, and stays there.
// A plain float glide (value += (target - value) x rate) fails all but the first: it stops where
// (target - value) x rate rounds to nothing, hundreds to thousands of float steps short.
// Where the stall reaches the sound, a render shows the landing too.

#include "engine/Chop.h"
#include "engine/Creative.h"
#include "engine/Granular.h"
#include "engine/Imprint.h"
#include "engine/Monitor.h"
#include "engine/SampleStore.h"
#include "engine/SpectralLattice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr double rates[] { 44100.0, 48000.0, 96000.0, 192000.0 };

// The distance from a float to the next one up.
double ulp(float x)
{
    const float a = std::abs(x);
    return static_cast<double>(std::nextafter(a, INFINITY)) - static_cast<double>(a);
}

// The steps a distance |d0| takes to shrink below `to` at `keep` per step (0 when already there).
long stepsTo(double d0, double to, double keep)
{
    const double n = std::log(to / std::abs(d0)) / std::log(keep);
    return n > 0.0 ? static_cast<long>(std::ceil(n)) : 0;
}

// One glide under test, already started: each call to `step` advances it once and returns the
// value. `keep` is what one step leaves of the distance (1 - its coefficient), `floor` the
// distance below which the glide counts as arrived.
struct RunningGlide
{
    std::function<float()> step;
    float target = 0.0f;
    double keep = 0.0;
    double floor = 1.0e-30;
};

// One glide of the engine: how its starts and targets are drawn and how to start it at a rate
// (a stage that picks its own target from a seed takes the drawn target as that seed).
struct GlideCase
{
    std::string name;
    std::function<std::pair<float, float>(std::mt19937&)> draw;   // start, target
    std::function<RunningGlide(double rate, float start, float target)> start;
    int draws = 12;
};

void PrintTo(const GlideCase& c, std::ostream* os) { *os << c.name; }

// Checks one glide from `start`; returns the steps it took to land, -1 when it left the
// exponential.
long checkGlide(const std::string& where, float start, RunningGlide g)
{
    const float target = g.target;
    const double d0 = static_cast<double>(start) - target;
    if (d0 == 0.0)
        return 0;

    // The exponential, step by step: the distance is d0 keep^n, within the rounding of the value
    // itself and a thousandth of what is left. Within 1e-4 of d0 at the step the rate gives for
    // that (plus three).
    const long near = stepsTo(d0, 1.0e-4 * std::abs(d0), g.keep) + 3;
    const double arrive = std::max(g.floor, ulp(target) / 8.0);
    const long land = stepsTo(d0, arrive, g.keep) + 3;
    for (long n = 1; n <= std::max(near, land); ++n)
    {
        const float v = g.step();
        const double distance = static_cast<double>(v) - target;
        const double expected = d0 * std::pow(g.keep, static_cast<double>(n));
        const double slack = 1.0e-3 * std::abs(expected) + 4.0 * std::max(ulp(v), ulp(target));
        if (! (v == target && std::abs(expected) < 2.0 * arrive) && std::abs(distance - expected) > slack)
        {
            ADD_FAILURE() << where << ", step " << n << ": " << distance << " from the target, the exponential gives " << expected;
            return -1;
        }
        // (The value itself is a float: within a step of it.)
        if (n == near)
            EXPECT_LE(std::abs(distance), 1.0e-4 * std::abs(d0) + std::max(ulp(v), ulp(target))) << where;
    }

    // Landed exactly, and stays.
    float v = g.step();
    EXPECT_EQ(v, target) << where << ": " << static_cast<double>(v) - target << " short after " << land << " steps";
    for (long k = 0; k < land / 2 + 64 && v == target; ++k)
        v = g.step();
    EXPECT_EQ(v, target) << where << ": left the target";
    return land;
}

class EngineGlides : public ::testing::TestWithParam<GlideCase> {};

TEST_P(EngineGlides, FollowTheExponentialLandExactlyOnTheTargetAndStay)
{
    const GlideCase& c = GetParam();
    for (double rate : rates)
    {
        std::mt19937 random(static_cast<unsigned>(rate) ^ 0x5eedu);
        long longest = 0;
        for (int i = 0; i < c.draws; ++i)
        {
            const auto [start, target] = c.draw(random);
            const RunningGlide g = c.start(rate, start, target);
            const std::string where = c.name + " at " + std::to_string(static_cast<int>(rate)) + " Hz from "
                                    + std::to_string(start) + " to " + std::to_string(g.target);
            const long steps = checkGlide(where, start, g);
            if (steps < 0 || HasFailure())
                return;
            longest = std::max(longest, steps);
        }
        std::printf("%s at %.0f Hz: every draw landed within %ld steps\n", c.name.c_str(), rate, longest);
    }
}

float uniform(std::mt19937& random, float low, float high)
{
    return std::uniform_real_distribution<float>(low, high)(random);
}

// 1 - c for the float coefficient c = 1 - exp(x): what the stage's step leaves of the distance.
double keepOf(double x)
{
    return 1.0 - static_cast<double>(static_cast<float>(1.0 - std::exp(x)));
}

//==================================================================================================
// The stages, each set so that its glide has one steady target.

// A live grain cloud that spawns nothing (input trigger, no envelope): its output gain heads for
// 1.7 / sqrt(1).
RunningGlide grainGain(double rate, float start, float)
{
    auto cloud = std::make_shared<prism::GrainCloud>();
    prism::GrainSettings s;
    s.enabled = true;
    s.mix = 1.0f;
    cloud->setSettings(s);
    cloud->prepare(rate);
    cloud->gain = start;
    return { [cloud] { cloud->tick({ 0.0f, 0.0f }, 0.0f, false); return cloud->gain; },
             1.7f, keepOf(-1.0 / (0.012 * rate)) };
}

// The monitor with a silent reference: its match target stays, and the match glides to it.
RunningGlide monitorMatch(double rate, float start, float target)
{
    auto m = std::make_shared<prism::Monitor>();
    m->matchCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.23 * rate)));
    m->powerCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.55 * rate)));
    m->match = start;
    m->matchTarget = target;
    return { [m] {
                 const std::array<float, 2> zero {}, full { 0.5f, -0.5f };
                 m->tick(full, zero, zero, zero, zero, false);
                 return m->match;
             },
             target, keepOf(-1.0 / (0.23 * rate)) };
}

// The slicer on its own clock with every step a PUNCH at one depth, full gate and steady tone:
// the tail gain heads for 1, the punch gain for the depth, the tone for 0.55. The edge time
// (1..24 ms) comes from the start's lower digits, so that the draws sweep it too.
RunningGlide chopGain(double rate, float start, float target, prism::Chop::Gain gain)
{
    const double edge = 1.0 + 23.0 * (static_cast<double>(start) * 1000.0 - std::floor(static_cast<double>(start) * 1000.0));
    auto chop = std::make_shared<prism::Chop>();
    chop->prepare(rate);
    prism::ChopPattern pattern;
    pattern.fill(prism::Punch);
    prism::ChopSettings s;
    s.enabled = true;
    s.edge = static_cast<float>(edge);
    const int depth = gain == prism::Chop::gainPunch ? static_cast<int>(std::lround(target * 100.0f)) : 0;
    s.details.fill((depth << 7) | (2 << 14));   // depth (0: 100 %), full gate, steady tone
    chop->begin(s, prism::packChop(pattern), 120.0, 0.0, false, 2048);
    chop->stepGains[static_cast<size_t>(gain)] = start;
    const auto i = static_cast<size_t>(gain);
    return { [chop, i] { chop->tick({ 0.0f, 0.0f }, { 0.0f, 0.0f }, 0.0f); return chop->stepGains[i]; },
             target, keepOf(-3.0 / (static_cast<double>(s.edge) * 0.001 * rate)),
             gain == prism::Chop::gainTone ? 1.0e-30 : 1.0e-6 };
}

// The texture stage on a free clock that stands still (rate -1: no trigger after the first), so
// the drift glides to the first trigger's jitter, which the seed picks.
RunningGlide textureDrift(double rate, float start, float seedDraw)
{
    auto stage = std::make_shared<prism::Creative>();
    prism::CreativeSettings s;
    s.sync = false;
    s.rate = -1.0f;
    s.seed = static_cast<int>(seedDraw * 65535.0f);
    stage->setSettings(s);
    stage->prepare(rate);
    stage->tick({ 0.0f, 0.0f }, 0.0f);
    stage->drift = start;
    return { [stage] { stage->tick({ 0.0f, 0.0f }, 0.0f); return stage->drift; },
             stage->jitter, 1.0 - static_cast<double>(0.00015f) };
}

// A lattice without notes: its gain heads for 1, one step per hop.
RunningGlide latticeGain(double rate, float start, float)
{
    auto lattice = std::make_shared<prism::SpectralLattice>();
    lattice->prepare(rate);
    lattice->gain = start;
    return { [lattice] {
                 for (int i = 0; i < prism::SpectralLattice::hop; ++i)
                     lattice->tick(0.25f * std::sin(0.05f * static_cast<float>(i)));
                 return lattice->gain;
             },
             1.0f, 0.75 };
}

std::vector<GlideCase> glideCases()
{
    return {
        { "grain cloud output gain",
          [](std::mt19937& r) { return std::make_pair(uniform(r, 0.0f, 4.0f), 1.7f); }, grainGain },
        { "monitor match gain",
          [](std::mt19937& r) { return std::make_pair(uniform(r, 0.35f, 2.83f), uniform(r, 0.35f, 2.83f)); },
          monitorMatch, 6 },
        { "slicer tail gain",
          [](std::mt19937& r) { return std::make_pair(uniform(r, 0.0f, 1.0f), 1.0f); },
          [](double rate, float s, float t) { return chopGain(rate, s, t, prism::Chop::gainTail); } },
        { "slicer punch gain",
          [](std::mt19937& r) {
              return std::make_pair(uniform(r, 0.0f, 1.0f), static_cast<float>(std::uniform_int_distribution<int>(1, 100)(r)) / 100.0f);
          },
          [](double rate, float s, float t) { return chopGain(rate, s, t, prism::Chop::gainPunch); } },
        { "slicer tone",
          [](std::mt19937& r) { return std::make_pair(uniform(r, 0.0f, 1.0f), 0.55f); },
          [](double rate, float s, float t) { return chopGain(rate, s, t, prism::Chop::gainTone); } },
        { "texture drift",
          [](std::mt19937& r) { return std::make_pair(uniform(r, -1.0f, 1.0f), uniform(r, 0.0f, 1.0f)); },
          textureDrift, 6 },
        { "spectral lattice output gain",
          [](std::mt19937& r) { return std::make_pair(uniform(r, 0.75f, 2.1f), 1.0f); }, latticeGain },
    };
}

INSTANTIATE_TEST_SUITE_P(Stages, EngineGlides, ::testing::ValuesIn(glideCases()),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (auto& ch : n)
                                 if (! std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

//==================================================================================================
// The material filter's taps: a whole response glides at once, every tap from where the previous
// glide left it (part of the way there) to its new target.

std::unique_ptr<prism::SampleAsset> randomMaterial(std::mt19937& random)
{
    auto a = std::make_unique<prism::SampleAsset>();
    a->left.assign(4800, 0.0f);
    a->right.assign(4800, 0.0f);
    std::normal_distribution<float> d(0.0f, 0.15f);
    for (auto& response : a->material)
        for (auto& v : response)
            v = d(random);
    return a;
}

TEST(MaterialFilterTaps, EveryTapFollowsTheExponentialLandsExactlyAndStays)
{
    for (double rate : rates)
    {
        std::mt19937 random(static_cast<unsigned>(rate) + 11u);
        for (int draw = 0; draw < 3; ++draw)
        {
            const auto first = randomMaterial(random), second = randomMaterial(random);
            auto f = std::make_unique<prism::MaterialFilter>();
            f->prepare(rate);
            const double keep = static_cast<double>(f->keep);
            EXPECT_NEAR(keep, std::exp(-1.0 / (0.015 * rate)), 1e-7);

            // Part of the way to the first response (0 to 3 time constants), then the second.
            f->setMaterial(first.get(), uniform(random, 0.0f, 1.0f));
            const int before = std::uniform_int_distribution<int>(0, static_cast<int>(0.045 * rate))(random);
            for (int i = 0; i < before; ++i)
                f->tick({ 0.0f, 0.0f });
            const auto starts = f->taps;
            f->setMaterial(second.get(), uniform(random, 0.0f, 1.0f));
            const auto targets = f->targets;

            const int count = f->tapCount;
            std::vector<long> near(static_cast<size_t>(count)), land(static_cast<size_t>(count));
            long last = 0;
            for (size_t i = 0; i < near.size(); ++i)
            {
                const double d0 = static_cast<double>(starts[i]) - targets[i];
                near[i] = d0 == 0.0 ? 0 : stepsTo(d0, 1.0e-4 * std::abs(d0), keep) + 3;
                land[i] = d0 == 0.0 ? 0 : stepsTo(d0, std::max(static_cast<double>(prism::MaterialFilter::settledDistance), ulp(targets[i]) / 8.0), keep) + 3;
                last = std::max(last, land[i]);
            }

            int failures = 0;
            for (long n = 1; n <= last + last / 2 + 64 && failures < 5; ++n)
            {
                f->tick({ 0.0f, 0.0f });
                for (size_t i = 0; i < near.size() && failures < 5; ++i)
                {
                    const double d0 = static_cast<double>(starts[i]) - targets[i];
                    const double distance = static_cast<double>(f->taps[i]) - targets[i];
                    if (n > land[i])
                    {
                        if (f->taps[i] != targets[i])
                            ADD_FAILURE() << "tap " << i << " at " << rate << " Hz is " << distance << " off its target "
                                          << n - land[i] << " steps after it should have landed (" << ++failures << ")";
                        continue;
                    }
                    const double expected = d0 * std::pow(keep, static_cast<double>(n));
                    const double slack = 1.0e-3 * std::abs(expected) + 4.0 * std::max(ulp(f->taps[i]), ulp(targets[i]))
                                       + static_cast<double>(prism::MaterialFilter::settledDistance);
                    if (std::abs(distance - expected) > slack)
                        ADD_FAILURE() << "tap " << i << " at " << rate << " Hz, step " << n << ": " << distance
                                      << " from its target, the exponential gives " << expected << " (" << ++failures << ")";
                    if (n == near[i] && std::abs(distance) > 1.0e-4 * std::abs(d0) + std::max(ulp(f->taps[i]), ulp(targets[i])))
                        ADD_FAILURE() << "tap " << i << " at " << rate << " Hz, step " << n << ": " << distance
                                      << " from its target, over 1e-4 of " << d0 << " (" << ++failures << ")";
                }
            }
            ASSERT_EQ(failures, 0);
            EXPECT_FALSE(f->gliding);
            if (draw == 0)
                std::printf("material taps at %.0f Hz: all %d landed within %ld samples\n", rate, count, last);

            // Rendered: the filter's impulse response is now the material response itself, bit
            // for bit.
            for (int i = 0; i < prism::MaterialFilter::maxTaps; ++i)
                f->tick({ 0.0f, 0.0f });
            for (int n = 0; n < count; ++n)
            {
                const auto out = f->tick(n == 0 ? std::array<float, 2> { 1.0f, -1.0f } : std::array<float, 2> { 0.0f, 0.0f });
                ASSERT_EQ(out[0], targets[static_cast<size_t>(n)]) << "sample " << n << " at " << rate << " Hz";
                ASSERT_EQ(out[1], -targets[static_cast<size_t>(n)]) << "sample " << n << " at " << rate << " Hz";
            }
        }
    }
}

//==================================================================================================
// Renders where the landing is heard.

// The matched reference plays at exactly the level the match asks for once the loudness holds
// still (here the full mix is silent, so the target is held).
TEST(MonitorMatchRender, TheReferenceIsHeardAtExactlyTheMatchedLevel)
{
    for (double rate : rates)
    {
        prism::Monitor m;
        m.matchCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.23 * rate)));
        m.powerCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.55 * rate)));
        m.select(prism::MatchedDry);
        m.match = 1.0f;
        m.matchTarget = 2.0f * 1.41421356f / 1.5f;   // +5.5 dB
        const std::array<float, 2> zero {};
        const long settle = static_cast<long>(20.0 * 0.23 * rate);
        double worst = 0.0;
        for (long i = 0; i < settle + static_cast<long>(rate); ++i)
        {
            const float s = 0.3f * std::sin(static_cast<float>(2.0 * 3.141592653589793 * 330.0 * static_cast<double>(i) / rate));
            const std::array<float, 2> reference { s, -0.5f * s };
            const auto out = m.tick(zero, reference, zero, zero, zero, false);
            if (i >= settle)
                for (size_t c = 0; c < 2; ++c)
                    worst = std::max(worst, std::abs(static_cast<double>(out[c]) - static_cast<double>(reference[c] * m.matchTarget)));
        }
        EXPECT_EQ(worst, 0.0) << rate << " Hz: the reference is off its matched level";
    }
}

// After its notes are cleared, a lattice's output is the input passed through again, bit for bit
// the same as from a lattice that never had notes: its gain is back on exactly 1.
TEST(LatticeGainRender, ClearedNotesGiveBackTheUntouchedSignalBitForBit)
{
    for (double rate : rates)
    {
        auto snapped = std::make_unique<prism::SpectralLattice>();
        auto untouched = std::make_unique<prism::SpectralLattice>();
        snapped->prepare(rate);
        untouched->prepare(rate);
        snapped->setNotes({ true, false, false, false, false, false, false, false, false, true, false, false });

        const long notesOff = static_cast<long>(rate);
        // 70 hops take any gain of 0.75..2.1 to within a quarter of a float step of 1 at 0.75 per
        // hop, then the ring has to empty of frames made with notes.
        const long compareFrom = notesOff + 70 * prism::SpectralLattice::hop + 2 * prism::SpectralLattice::frameSize;
        const long end = compareFrom + static_cast<long>(rate);
        long differing = 0;
        for (long i = 0; i < end; ++i)
        {
            if (i == notesOff)
                snapped->setNotes({});
            const double t = static_cast<double>(i) / rate;
            const float x = static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * 445.0 * t)
                                               + 0.2 * std::sin(2.0 * 3.141592653589793 * 1310.0 * t));
            const float a = snapped->tick(x), b = untouched->tick(x);
            if (i >= compareFrom && a != b)
                ++differing;
        }
        EXPECT_EQ(differing, 0) << rate << " Hz, gain " << snapped->gain;
        EXPECT_EQ(snapped->gain, 1.0f);
    }
}

} // namespace
