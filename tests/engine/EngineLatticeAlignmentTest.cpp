// The spectral lattice inside the engine lines up with the latency-matched dry path.
//
// Set-up: spectral share 1 and COLOR 1 make the wet signal 1.15 x lattice + 0.62 x oscillators,
// which replaces the dry high band; with the low-protect corner at 0 Hz the high band is the
// whole input, so the output is the wet signal alone. Mix 1, width 0.5 (no widening), no motion,
// no transient duck and 0 dB keep everything else transparent. One held MIDI note sets the
// harmony to a single pitch class and puts the only sounding resonator far from the test tones.
// A steady quiet tone beside the burst keeps the lattice's output gain at its working level (in
// silence it rests at 0.75). Everything is measured at the burst's (or its target's) frequency.
//
// Two things are shown. Content the lattice copies bin for bin (above 10 kHz) comes out sample-
// exact: in phase with the delayed dry burst, at 1.15 times its level. And a tone the lattice
// pulls (or holds) on the harmony comes out with its envelope where the dry burst's is: the
// frames are synthesised in place, not a hop early or late.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

using namespace enginetest;

namespace
{

constexpr int latency = prism::Engine::latency;
constexpr double twoPi = 6.283185307179586476925;

double midiHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

prism::Settings alignmentSettings()
{
    auto s = plainSettings();
    s.spectral = 1.0f;
    s.colour = 1.0f;
    s.mix = 1.0f;
    s.width = 0.5f;       // 1.3 x 0.5 + 0.35 = 1: no widening
    s.motion = 0.0f;      // no motion and no feedback return
    s.transient = 0.0f;   // no duck
    s.lowcut = 0.0f;      // the high band is the whole input
    s.output = 0.0f;
    s.midi = true;
    return s;
}

// A tone burst with a raised-cosine envelope; `phaseShift` turns the carrier (pi / 2 gives the
// quadrature of the same burst).
std::vector<double> burst(size_t length, size_t start, size_t duration, double hz, double rate,
                          double amplitude, double phaseShift = 0.0)
{
    std::vector<double> x(length, 0.0);
    for (size_t i = 0; i < duration && start + i < length; ++i)
    {
        const double env = 0.5 - 0.5 * std::cos(twoPi * static_cast<double>(i) / static_cast<double>(duration));
        x[start + i] = amplitude * env * std::sin(twoPi * hz * static_cast<double>(i) / rate + phaseShift);
    }
    return x;
}

// Envelope of x at frequency hz: complex demodulation, then a centred moving average over `span`.
std::vector<double> envelopeAt(const std::vector<float>& x, double hz, double rate, size_t span)
{
    std::vector<double> env(x.size(), 0.0);
    double sr = 0.0, si = 0.0;
    std::vector<double> re(x.size()), im(x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double w = twoPi * hz * static_cast<double>(i) / rate;
        re[i] = x[i] * std::cos(w);
        im[i] = x[i] * std::sin(w);
        sr += re[i];
        si += im[i];
        if (i >= span)
        {
            sr -= re[i - span];
            si -= im[i - span];
        }
        if (i >= span / 2)
            env[i - span / 2] = 2.0 * std::sqrt(sr * sr + si * si) / static_cast<double>(span);
    }
    return env;
}

// Centre of an envelope's energy, in samples.
double centroid(const std::vector<double>& env)
{
    double sum = 0.0, weighted = 0.0;
    for (size_t i = 0; i < env.size(); ++i)
    {
        sum += env[i] * env[i];
        weighted += static_cast<double>(i) * env[i] * env[i];
    }
    return weighted / sum;
}

struct Rendered
{
    Stereo out;
    std::vector<float> dry;   // the burst alone, 2048 samples later: what the dry path delivers
    size_t start = 0, duration = 0;
};

// Renders a burst (plus a steady background tone) through an engine holding `heldNote`.
Rendered renderBurst(double rate, int heldNote, double burstHz, double burstSeconds, double backgroundHz,
                     int hopOffset, double amplitude)
{
    const auto s = alignmentSettings();
    auto engine = makeEngine(s, rate);
    engine->noteOn(heldNote);

    Rendered r;
    r.start = (static_cast<size_t>(0.25 * rate) / 512) * 512 + static_cast<size_t>(hopOffset);
    r.duration = static_cast<size_t>(burstSeconds * rate);
    const size_t length = r.start + r.duration + static_cast<size_t>(0.1 * rate);

    const auto tone = burst(length, r.start, r.duration, burstHz, rate, amplitude);
    Stereo in(length);
    for (size_t i = 0; i < length; ++i)
    {
        const double background = 0.03 * std::sin(twoPi * backgroundHz * static_cast<double>(i) / rate);
        in.left[i] = in.right[i] = static_cast<float>(tone[i] + background);
    }
    r.out = render(*engine, in, s, { 256 });
    r.dry.assign(length, 0.0f);
    for (size_t i = latency; i < length; ++i)
        r.dry[i] = static_cast<float>(tone[i - latency]);
    return r;
}

//==============================================================================
// Above 10 kHz the lattice copies every bin: what it returns there is its input, delayed by
// exactly the engine's latency.

class EngineLatticeCopiedBand : public ::testing::TestWithParam<double> {};

TEST_P(EngineLatticeCopiedBand, ComesOutSampleAlignedWithTheDryPath)
{
    const double rate = GetParam();
    const double hz = 14000.0;
    const double amplitude = 0.05;
    // C1 held: harmony C, the only resonator at 33 Hz.
    const auto r = renderBurst(rate, 24, hz, 0.02, 11000.0, 123, amplitude);
    ASSERT_TRUE(allFinite(r.out));

    const size_t length = r.dry.size();
    const auto quadrature = burst(length, r.start, r.duration, hz, rate, amplitude, twoPi / 4.0);
    for (const auto* channel : { &r.out.left, &r.out.right })
    {
        const auto& y = *channel;

        // In-phase and quadrature parts of the output against the delayed burst: a time offset
        // of d samples would turn the burst by 2 pi hz d / rate (about 1.8 radians per sample).
        double inPhase = 0.0, inQuad = 0.0, norm = 0.0;
        for (size_t i = latency; i < length; ++i)
        {
            inPhase += y[i] * r.dry[i];
            inQuad += y[i] * quadrature[i - latency];
            norm += static_cast<double>(r.dry[i]) * r.dry[i];
        }
        EXPECT_NEAR(inPhase / norm, 1.15, 0.01);
        EXPECT_NEAR(inQuad / norm, 0.0, 0.01);

        // The same by cross-correlation: its peak sits at lag 0.
        int bestLag = 0;
        double best = 0.0;
        for (int lag = -1024; lag <= 1024; ++lag)
        {
            double sum = 0.0;
            for (size_t i = r.start + latency; i < r.start + latency + r.duration; ++i)
                sum += r.dry[i] * y[static_cast<size_t>(static_cast<long>(i) + lag)];
            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_EQ(bestLag, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineLatticeCopiedBand, ::testing::Values(44100.0, 48000.0, 96000.0));

//==============================================================================
// A tone the lattice holds on (or pulls to) the harmony: its envelope comes out where the dry
// burst's does. The synthesis phase of a partial is the lattice's own, so the carrier is not
// compared, only the envelope, measured at the tone's target.

struct PullCase
{
    double rate;
    double burstHz;
    int heldNote;       // sets the harmony (its pitch class) and the one resonator, far above
    double targetHz;    // where the lattice puts the burst
    int hopOffset;      // burst start relative to the lattice's 512-sample hop
};

std::ostream& operator<<(std::ostream& os, const PullCase& c)
{
    return os << c.rate << " Hz rate, " << c.burstHz << " Hz to " << c.targetHz << " Hz, offset " << c.hopOffset;
}

class EngineLatticePulledTone : public ::testing::TestWithParam<PullCase> {};

TEST_P(EngineLatticePulledTone, EnvelopeLinesUpWithTheDelayedDryBurst)
{
    const auto c = GetParam();
    const double amplitude = 0.05;
    const auto r = renderBurst(c.rate, c.heldNote, c.burstHz, 0.06, 2.0 * c.targetHz, c.hopOffset, amplitude);
    ASSERT_TRUE(allFinite(r.out));

    const auto span = static_cast<size_t>(std::lround(4.0 * c.rate / c.targetHz));
    const auto dryEnvelope = envelopeAt(r.dry, c.burstHz, c.rate, span);
    const double dryCentre = centroid(dryEnvelope);
    ASSERT_NEAR(dryCentre, static_cast<double>(r.start + latency) + 0.5 * static_cast<double>(r.duration), 2.0)
        << "the measurement itself is off";

    for (const auto* channel : { &r.out.left, &r.out.right })
    {
        const auto wetEnvelope = envelopeAt(*channel, c.targetHz, c.rate, span);

        double peak = 0.0;
        for (double v : wetEnvelope)
            peak = std::max(peak, v);
        EXPECT_GT(peak, 0.8 * 1.15 * amplitude) << "the burst did not reach its target";

        // Within 0.6 ms (the frames' overlap smears a burst by a few periods at most); a frame
        // synthesised a hop off would put it 10 ms or more away.
        EXPECT_NEAR(centroid(wetEnvelope), dryCentre, 0.0006 * c.rate);
    }
}

INSTANTIATE_TEST_SUITE_P(RatesTonesAndHopPhases, EngineLatticePulledTone,
                         ::testing::Values(PullCase { 48000.0, 391.995, 127, 391.995, 0 },    // G4 held on G
                                           PullCase { 48000.0, 391.995, 127, 391.995, 137 },
                                           PullCase { 48000.0, 445.0, 117, 440.0, 300 },      // pulled to A4
                                           PullCase { 48000.0, 445.0, 117, 440.0, 511 },
                                           PullCase { 44100.0, 391.995, 127, 391.995, 255 },
                                           PullCase { 44100.0, 620.0, 122, 587.330, 77 },     // pulled to D5
                                           PullCase { 96000.0, 391.995, 127, 391.995, 400 },
                                           PullCase { 96000.0, 445.0, 117, 440.0, 1 }));

} // namespace
