/*
 * Tests the spectral lattice on its own, one sample at a time through tick. A steady tone settles
 * on the nearest chosen pitch class and keeps its level, except outside the band, with no notes,
 * or when pulled past the top bin. With no notes the lattice returns its input exactly one frame
 * late, silence stays exactly zero, and overflowing, NaN or infinite input gives finite output
 * that recovers. Two instances share no state, prepare starts afresh, and tick allocates nothing.
 * The helpers build 12-entry harmony masks, make sines, run a buffer through a lattice and measure
 * pitch by zero crossings, level by RMS and spectral share by FFT.
 */
#include "engine/SpectralLattice.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{

// The frame size serves as the lattice's delay, as the transparency test expects out[i] == in[i -
// latency], and as the unit for settling times.
constexpr int latency = prism::SpectralLattice::frameSize;
constexpr double twoPi = 6.283185307179586476925;

// Pitch classes: 0 C, 1 C#, ... 11 B.
template <typename Classes>
std::array<bool, 12> harmonyOf(const Classes& classes)
{
    std::array<bool, 12> notes {};
    // Each class indexes the array directly, so it must lie in 0..11; a repeated class just sets
    // the same entry again.
    for (int c : classes)
        notes[(size_t) c] = true;
    return notes;
}

std::array<bool, 12> harmony(std::initializer_list<int> classes)
{
    // A braced list cannot deduce the template's Classes parameter, so this overload lets tests
    // write harmony({ 0, 4, 7 }).
    return harmonyOf(classes);
}

double midiHz(int note)
{
    // Equal temperament from A4: midiHz(69) is 440, midiHz(60) about 261.63 and midiHz(72) about
    // 523.25.
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

std::vector<float> sine(double hz, double sampleRate, int length, float amplitude = 0.5f)
{
    std::vector<float> x((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = amplitude * (float) std::sin(twoPi * hz * (double) i / sampleRate);
    return x;
}

std::vector<float> run(prism::SpectralLattice& lattice, const std::vector<float>& in)
{
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = lattice.tick(in[i]);
    return out;
}

// Average frequency over [start, start + count) from the first and last rising zero crossings,
// each placed by linear interpolation.
double crossingFrequency(const std::vector<float>& x, size_t start, size_t count, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = start + 1; i < start + count; ++i)
    {
        const double a = x[i - 1], b = x[i];
        if (a < 0.0 && b >= 0.0)
        {
            // Linear interpolation of the crossing: a = -0.2 and b = 0.6 put it 0.25 of a sample
            // past i - 1.
            const double t = (double) (i - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // Fewer than two crossings give 0 Hz, which fails any expected frequency rather than dividing
    // by zero.
    if (crossings < 2)
        return 0.0;
    // The first and last crossings span crossings - 1 whole periods; for example 441 crossings
    // spread over exactly 48000 samples at 48 kHz give 440 Hz.
    return (crossings - 1) * sampleRate / (last - first);
}

double rms(const std::vector<float>& x, size_t start, size_t count)
{
    double sum = 0.0;
    for (size_t i = start; i < start + count; ++i)
        sum += (double) x[i] * (double) x[i];
    // count must be nonzero.
    return std::sqrt(sum / (double) count);
}

// Share of the signal's power within +-3 % of hz (Hann-windowed spectrum of 16384 samples), so a
// stray second tone, such as the unmoved original, shows up.
double shareNear(const std::vector<float>& x, size_t start, double hz, double sampleRate)
{
    constexpr int order = 14;
    constexpr int n = 1 << order;
    // A 16384-point transform, so x must hold start + 16384 samples; the moved-tone test renders
    // exactly that many past its settling time.
    juce::dsp::FFT fft(order);
    // JUCE's frequency-only transform needs a buffer twice the transform size, even though only
    // the first half is read back.
    std::vector<float> buffer(2 * n, 0.0f);
    for (int i = 0; i < n; ++i)
        buffer[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos(twoPi * i / n));
    fft.performFrequencyOnlyForwardTransform(buffer.data(), true);

    double total = 0.0, near = 0.0;
    // Starting at k = 1 skips DC. Bins are 48000 / 16384, about 2.93 Hz apart, so the +-3 % window
    // around 261.6 Hz (about +-7.8 Hz) spans several bins on each side.
    for (int k = 1; k < n / 2; ++k)
    {
        const double f = k * sampleRate / n;
        const double p = (double) buffer[(size_t) k] * (double) buffer[(size_t) k];
        total += p;
        if (std::abs(f - hz) < 0.03 * hz)
            near += p;
    }
    // A silent span counts as no share at all.
    return total > 0.0 ? near / total : 0.0;
}

//==============================================================================
// Where a steady tone ends up.

struct PullCase
{
    std::string name;
    double inHz;
    std::vector<int> classes;
    double expectedHz;
    double sampleRate = 48000.0;
};

// Makes gtest print the case name rather than the struct's raw bytes.
void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

class LatticePull : public ::testing::TestWithParam<PullCase> {};

TEST_P(LatticePull, SteadyToneSettlesOnItsTarget)
{
    const auto& c = GetParam();
    prism::SpectralLattice lattice;
    lattice.prepare(c.sampleRate);
    lattice.setNotes(harmonyOf(c.classes));

    // Measurement skips four frames, so the frame of delay and the frames straddling the onset are
    // over.
    const int settle = 4 * latency;
    const int span = (int) c.sampleRate; // one second of steady output
    const auto in = sine(c.inHz, c.sampleRate, settle + span);
    const auto out = run(lattice, in);

    const double hz = crossingFrequency(out, (size_t) settle, (size_t) span, c.sampleRate);
    // Allows 0.005 Hz over one second, which leaves no room for a tone that is only nearly on its
    // target.
    EXPECT_NEAR(hz, c.expectedHz, 0.005) << "input " << c.inHz << " Hz";

    // The tone itself moves, with its level kept.
    const double level = rms(out, (size_t) settle, (size_t) span) / rms(in, (size_t) settle, (size_t) span);
    EXPECT_NEAR(level, 1.0, 0.05);
}

// Worked pulls: 360 Hz is about MIDI 65.5, which lies 5.5 semitones above C4 and 6.5 below C5, so
// it goes down, while 380 Hz is about 66.5 and goes up. 1510 Hz is about 90.35, and since F# is
// not in C major it goes to G (91). 440 Hz against G# and A# lies 1 semitone from each, and
// against D# 6 from each; both ties go to the lower note.
INSTANTIATE_TEST_SUITE_P(
    Tones, LatticePull,
    ::testing::Values(
        PullCase { "A445ToA", 445.0, { 9 }, 440.0 },
        PullCase { "A445ToA_44k1", 445.0, { 9 }, 440.0, 44100.0 },
        PullCase { "A435ToA_96k", 435.0, { 9 }, 440.0, 96000.0 },
        PullCase { "F360DownToC", 360.0, { 0 }, midiHz(60) },
        PullCase { "F380UpToC", 380.0, { 0 }, midiHz(72) },
        PullCase { "InAScaleToNearestNote", 1510.0, { 0, 2, 4, 5, 7, 9, 11 }, midiHz(91) },
        PullCase { "Below120HzStays", 100.0, { 9 }, 100.0 },
        PullCase { "Above10kHzStays", 12000.0, { 9 }, 12000.0 },
        PullCase { "NoNotesStays", 445.0, {}, 445.0 },
        // 440 Hz sits exactly on bin 20 at 45056 Hz, so its measured pitch is exactly 69.
        PullCase { "TieGoesToLowerNote", 440.0, { 8, 10 }, midiHz(68), 45056.0 },
        PullCase { "JustAboveTieGoesUp", 441.0, { 8, 10 }, midiHz(70), 45056.0 },
        PullCase { "TritoneMovesSixSemitonesDown", 440.0, { 3 }, midiHz(63), 45056.0 }),
    [](const auto& info) { return info.param.name; });

TEST(SpectralLattice, MovedToneLeavesNoTraceOfTheOriginal)
{
    prism::SpectralLattice lattice;
    lattice.prepare(48000.0);
    lattice.setNotes(harmony({ 0 }));
    const auto out = run(lattice, sine(360.0, 48000.0, 4 * latency + 16384));

    // At least 98 % of the power sits near C4 and under 0.5 % near 360 Hz, so no second tone is
    // left where the input was.
    EXPECT_GT(shareNear(out, 4 * latency, midiHz(60), 48000.0), 0.98);
    EXPECT_LT(shareNear(out, 4 * latency, 360.0, 48000.0), 0.005);
}

TEST(SpectralLattice, PartialPulledPastTheTopBinIsDropped)
{
    // At 8 kHz the snapping band reaches Nyquist: a 3950 Hz tone heads for C8 (4186 Hz), beyond
    // the last bin, and is dropped rather than folded back.
    prism::SpectralLattice lattice;
    // At 8 kHz Nyquist is 4000 Hz, below the 4186 Hz target.
    lattice.prepare(8000.0);
    lattice.setNotes(harmony({ 0 }));
    const int settle = 4 * latency, span = 8000;
    const auto in = sine(3950.0, 8000.0, settle + span);
    const auto out = run(lattice, in);
    // Dropped means the output RMS is under 1 % of the input's.
    EXPECT_LT(rms(out, (size_t) settle, (size_t) span), 0.01 * rms(in, (size_t) settle, (size_t) span));
}

TEST(SpectralLattice, PullNeverExceedsSixSemitones)
{
    // A rising sweep against a single pitch class: every bin's ratio stays within a tritone,
    // well inside the ratio limits.
    prism::SpectralLattice lattice;
    lattice.prepare(48000.0);
    lattice.setNotes(harmony({ 0 }));
    double phase = 0.0;
    float lowest = 10.0f, highest = 0.0f;
    // The sweep's frequency is 150 * 40^(i / 96000), rising from 150 Hz to 6000 Hz over two
    // seconds.
    for (int i = 0; i < 48000 * 2; ++i)
    {
        const double hz = 150.0 * std::pow(40.0, i / 96000.0);
        phase += twoPi * hz / 48000.0;
        lattice.tick(0.5f * (float) std::sin(phase));
        // The ratios are read only on ticks where hopCounter is zero, not on every sample.
        if (lattice.hopCounter == 0)
            for (float r : lattice.ratio)
            {
                lowest = std::min(lowest, r);
                highest = std::max(highest, r);
            }
    }
    // sqrt(0.5) and sqrt(2) are 2^(-6/12) and 2^(6/12), a tritone down and up, with a small
    // allowance for float rounding; the second pair is the looser ratio bound.
    EXPECT_GE(lowest, std::sqrt(0.5f) * 0.9999f);
    EXPECT_LE(highest, std::sqrt(2.0f) * 1.0001f);
    EXPECT_GE(lowest, 0.65f);
    EXPECT_LE(highest, 1.55f);
}

// A tone pulled by any fraction of a bin keeps its level: the moved peak's lobe is split between
// two bins without cancelling itself.
class LatticeMoveLevel : public ::testing::TestWithParam<double> {};

TEST_P(LatticeMoveLevel, MovedToneKeepsItsLevel)
{
    const double inHz = GetParam();
    prism::SpectralLattice lattice;
    lattice.prepare(48000.0);
    // 1480 Hz is about MIDI 90.0 and 1560 about 90.9, so every input's nearest G is G6.
    lattice.setNotes(harmony({ 7 })); // G: all these inputs go to G6
    const int settle = 4 * latency, span = 24000;
    const auto in = sine(inHz, 48000.0, settle + span);
    const auto out = run(lattice, in);

    EXPECT_NEAR(crossingFrequency(out, (size_t) settle, (size_t) span, 48000.0), midiHz(91), 0.005);
    const double level = rms(out, (size_t) settle, (size_t) span) / rms(in, (size_t) settle, (size_t) span);
    EXPECT_NEAR(level, 1.0, 0.05);
}

// G6 is 1567.98 Hz; a bin is 23.4 Hz: these move by 0.3 to 3.8 bins in steps of about 0.2 bin.
INSTANTIATE_TEST_SUITE_P(AcrossBinFractions, LatticeMoveLevel,
                         ::testing::Values(1480.0, 1485.0, 1490.0, 1495.0, 1500.0, 1505.0, 1510.0, 1515.0,
                                           1520.0, 1525.0, 1530.0, 1535.0, 1540.0, 1545.0, 1550.0, 1555.0, 1560.0));

//==============================================================================
// Transparency and silence.

class LatticeTransparent : public ::testing::TestWithParam<double> {};

TEST_P(LatticeTransparent, WithoutNotesReturnsTheInputDelayedByTheFrame)
{
    const double sampleRate = GetParam();
    prism::SpectralLattice lattice;
    lattice.prepare(sampleRate);

    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.25f);
    // Twelve frames of Gaussian noise plus a 997 Hz tone give a broad spectrum that has to survive
    // analysis and resynthesis.
    std::vector<float> in(12 * latency);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = noise(random) + 0.3f * (float) std::sin(twoPi * 997.0 * (double) i / sampleRate);

    const auto out = run(lattice, in);

    float worst = 0.0f;
    for (size_t i = 0; i < out.size(); ++i)
    {
        // For the first frame of output the expected value is silence.
        const float expected = i >= (size_t) latency ? in[i - latency] : 0.0f;
        worst = std::max(worst, std::abs(out[i] - expected));
    }
    // Within 1e-5 the round trip returns the input, and the gain stays exactly 1.
    EXPECT_LT(worst, 1.0e-5f);
    EXPECT_EQ(lattice.gain, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, LatticeTransparent, ::testing::Values(44100.0, 48000.0, 96000.0));

TEST(SpectralLattice, ImpulseComesOutExactlyOneFrameLater)
{
    prism::SpectralLattice lattice;
    lattice.prepare(48000.0);
    std::vector<float> in(3 * latency, 0.0f);
    // The impulse sits at an offset inside the first frame, so the test checks the delay from that
    // offset, not from a frame start.
    in[777] = 1.0f;
    const auto out = run(lattice, in);
    size_t loudest = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs(out[i]) > std::abs(out[loudest]))
            loudest = i;
    // The peak lands exactly one frame later, with its height of 1 kept.
    EXPECT_EQ(loudest, 777u + latency);
    EXPECT_NEAR(out[loudest], 1.0f, 1.0e-5f);
}

class LatticeSilence : public ::testing::TestWithParam<bool> {};

TEST_P(LatticeSilence, SilenceInGivesSilenceOut)
{
    prism::SpectralLattice lattice;
    lattice.prepare(48000.0);
    // The case runs once without notes and once with a C major triad.
    if (GetParam())
        lattice.setNotes(harmony({ 0, 4, 7 }));
    for (int i = 0; i < 8 * latency; ++i)
        ASSERT_EQ(lattice.tick(0.0f), 0.0f) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutNotes, LatticeSilence, ::testing::Bool());

TEST(SpectralLattice, ToneThenSilenceDiesAway)
{
    prism::SpectralLattice lattice;
    lattice.prepare(48000.0);
    lattice.setNotes(harmony({ 9 }));
    auto in = sine(445.0, 48000.0, 6 * latency);
    // Six frames of tone, then six of zeros.
    in.resize(12 * latency, 0.0f);
    const auto out = run(lattice, in);
    // Input stops at 6 frames; after its last frame has passed (one frame of delay, one frame of
    // window) nothing is left.
    for (size_t i = 8 * latency; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << "sample " << i;
}

//==============================================================================
// Bad input, independence, real-time safety.

TEST(SpectralLattice, RecoversFromOverflowingInput)
{
    prism::SpectralLattice lattice;
    lattice.prepare(48000.0);
    lattice.setNotes(harmony({ 9 }));

    std::vector<float> in = sine(445.0, 48000.0, 16 * latency);
    // Alternating +-3e38 for 600 samples, whose squares overflow a float.
    for (int i = 2 * latency; i < 2 * latency + 600; ++i)
        in[(size_t) i] = (i & 1) ? 3.0e38f : -3.0e38f;
    // A NaN and an infinity follow right after the overflowing burst.
    in[(size_t) 3 * latency] = std::numeric_limits<float>::quiet_NaN();
    in[(size_t) 3 * latency + 1] = std::numeric_limits<float>::infinity();

    const auto out = run(lattice, in);

    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i;

    // Once the bad stretch has left the frame, the output is the moved tone again.
    const size_t settled = 3 * latency + 1 + 2 * latency + 2 * latency;
    EXPECT_TRUE(std::isfinite(lattice.gain));
    // The pitch is expected back at 440 Hz within 0.05 Hz.
    EXPECT_NEAR(crossingFrequency(out, settled, out.size() - settled, 48000.0), 440.0, 0.05);
}

TEST(SpectralLattice, TwoLatticesDoNotInfluenceEachOther)
{
    const auto a = sine(445.0, 48000.0, 10 * latency);
    std::vector<float> b(a.size());
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.8f, 0.8f);
    for (auto& v : b)
        v = noise(random);

    prism::SpectralLattice alone;
    alone.prepare(48000.0);
    alone.setNotes(harmony({ 9 }));
    const auto reference = run(alone, a);

    prism::SpectralLattice left, right;
    left.prepare(48000.0);
    right.prepare(48000.0);
    left.setNotes(harmony({ 9 }));
    right.setNotes(harmony({ 1, 6 }));
    for (size_t i = 0; i < a.size(); ++i)
    {
        const float l = left.tick(a[i]);
        // The right lattice is ticked between the left's ticks, so any state the two shared would
        // make the left differ bit for bit from the lone reference.
        right.tick(b[i]);
        ASSERT_EQ(l, reference[i]) << "sample " << i;
    }
}

TEST(SpectralLattice, PrepareStartsAfresh)
{
    prism::SpectralLattice lattice;
    lattice.prepare(48000.0);
    lattice.setNotes(harmony({ 9 }));
    // Stopping 123 samples into a frame leaves state mid-frame, which the next prepare must clear
    // for the output to match a fresh instance exactly.
    run(lattice, sine(300.0, 48000.0, 5 * latency + 123));

    lattice.prepare(48000.0);
    lattice.setNotes(harmony({ 9 }));
    const auto again = run(lattice, sine(445.0, 48000.0, 6 * latency));

    prism::SpectralLattice fresh;
    fresh.prepare(48000.0);
    fresh.setNotes(harmony({ 9 }));
    const auto reference = run(fresh, sine(445.0, 48000.0, 6 * latency));
    EXPECT_EQ(again, reference);
}

TEST(SpectralLattice, ProcessingAllocatesNothing)
{
    auto lattice = std::make_unique<prism::SpectralLattice>();
    lattice->prepare(48000.0);
    lattice->setNotes(harmony({ 0, 4, 7 }));
    const auto in = sine(330.0, 48000.0, 4 * latency);

    // prepare and setNotes run before the scope opens, so only the allocations made by tick are
    // counted.
    vexlatest::AllocationScope scope;
    float sum = 0.0f;
    for (float x : in)
        sum += lattice->tick(x);
    EXPECT_EQ(scope.count(), 0u);
    // The sum is checked so the loop's output is used, and it must also be finite.
    EXPECT_TRUE(std::isfinite(sum));
}

} // namespace
