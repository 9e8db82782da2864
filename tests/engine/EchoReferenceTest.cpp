// The colour echo against a plain reference: the echo written out again from its formulas in
// double precision (every read and phase step worked out on the frame it is used, no per-tap
// geometry or phase steps kept from earlier frames). Both run over a seeded sweep of amounts,
// styles (also crossfading between them, and an unknown style), materials (also out of range),
// harmonies and sample rates, with the amount sometimes at 0 and the engine's in-place clear;
// every output sample must agree within 1e-5 of full scale. A tap time, gain, Patina corner or dry
// share, Shatter rate, depth, window or side gain, or a material factor moved by a few percent
// shows up here.

#include "PlainReference.h"
#include "engine/Echo.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using plainref::Draw;
using plainref::PlainRamp;
using plainref::pi;

using Frame = std::array<double, 2>;

// A double-precision echo over a circular stereo buffer. set and setHarmony choose ramp targets,
// and prepare jumps every ramp onto them, so the starting values come from whatever was set before
// prepare. Each tick reads four taps and blends three styles (Ascend, Patina, Shatter) by ramped
// weights, then scales the blend by the ramped amount.
class PlainEcho
{
public:
    void set(double amountValue, int style, int material)
    {
        // Index is the material clamped to 0..3, so -1 reads factor 0 and 4 reads factor 3.
        static constexpr double cutoffs[] = { 750.0, 1370.0, 3230.0, 6330.0 };
        static constexpr double factors[] = { 1.0, 0.58, 1.45, 0.8 };
        const double m = factors[std::clamp(material, 0, 3)];
        amount.setTarget(amountValue);
        // A style outside 0..2 sets every weight target to 0, so once the weights ramp down the
        // output is silent.
        for (int s = 0; s < 3; ++s)
            weights[s].setTarget(style == s ? 1.0 : 0.0);
        // One-pole coefficient 1 - exp(-2π·f·m/sr), worked out with the sr of the moment; e.g. 750
        // Hz, m = 1 at 48 kHz gives about 0.0935.
        for (int i = 0; i < 4; ++i)
            coefs[i].setTarget(1.0 - std::exp(-2.0 * pi * cutoffs[i] * m / sr));
    }

    // Each tap takes the next chosen semitone above the root, searching k = 1..12, where 12 is the
    // root's octave. Once none are left, the remaining taps repeat the last ratio. With only
    // root+4 and root+7 chosen, the taps are 1.26, 1.498, 1.498, 1.498; with nothing chosen, all
    // four are 1.0.
    void setHarmony(const std::array<bool, 12>& harmony, int root)
    {
        int k = 1;
        double previous = 1.0;
        for (int tap = 0; tap < 4; ++tap)
        {
            while (k <= 12 && ! harmony[static_cast<size_t>((root + k) % 12)])
                ++k;
            if (k <= 12)
            {
                previous = std::pow(2.0, k / 12.0);
                ++k;
            }
            else
                k = 13;
            ratios[tap].setTarget(previous);
        }
    }

    void prepare(double rate)
    {
        sr = rate;
        // Ascend window in samples: 2160 at 48 kHz.
        window = 0.045 * rate;
        // The farthest read is tap 4's 0.88 s plus the 0.045 s window plus one older sample, which
        // stays inside 1.5 s.
        buffer.assign(static_cast<size_t>(std::floor(1.5 * rate)) + 4, Frame {});
        const int shortRamp = static_cast<int>(std::floor(0.025 * rate));
        amount.length = shortRamp;
        for (auto& c : coefs)
            c.length = shortRamp;
        for (auto& w : weights)
            w.length = static_cast<int>(std::floor(0.035 * rate));
        for (auto& r : ratios)
            r.length = static_cast<int>(std::floor(0.040 * rate));
        // Ramps start on their targets, so the first frames match an engine prepared after the
        // same set calls.
        for (auto* r : { &amount, &weights[0], &weights[1], &weights[2], &coefs[0], &coefs[1], &coefs[2], &coefs[3],
                         &ratios[0], &ratios[1], &ratios[2], &ratios[3] })
            r->jump(r->target);
        clear();
    }

    // Leaves the ramps where they are: only the audio history, write position, frame counter,
    // Ascend phases and Patina states go back to zero.
    void clear()
    {
        std::fill(buffer.begin(), buffer.end(), Frame {});
        write = counter = 0;
        phases = {};
        states = {};
    }

    Frame tick(std::array<float, 2> in)
    {
        const double a = amount.next();
        const double styleA = weights[0].next(), styleP = weights[1].next(), styleS = weights[2].next();
        const size_t n = buffer.size();
        // Input is written before the taps read, so a whole delay of 0 would return this frame's
        // input.
        buffer[write] = { in[0], in[1] };

        Frame sum {};
        // At zero amount the output is silent, but the ramps still advance so they stay in step
        // with the engine. The Patina states are zeroed, while the Ascend phases are kept.
        if (a <= 0.0)
        {
            for (int i = 0; i < 4; ++i)
            {
                ratios[i].next();
                coefs[i].next();
                states[i] = {};
            }
        }
        else
        {
            static constexpr double gains[] = { 0.72, 0.49, 0.34, 0.23 };
            for (int i = 0; i < 4; ++i)
            {
                const double r = ratios[i].next();
                const double k = coefs[i].next();
                // Tap delays are 0.22, 0.44, 0.66 and 0.88 s.
                const double delay = 0.22 * (i + 1) * sr;
                const Frame base = read(delay);

                Frame ascend {};
                if (styleA > 0.0)
                {
                    const double ph = phases[i];
                    const Frame head1 = read(delay + window * ph);
                    // The second head trails the first by half a window.
                    const Frame head2 = read(delay + window * (ph < 0.5 ? ph + 0.5 : ph - 0.5));
                    // Triangle in the phase, smoothed: ph = 0.5 gives h = 1 (head1 only), and ph =
                    // 0 or 1 gives h = 0 (head2 only).
                    const double t = 1.0 - std::abs(2.0 * ph - 1.0);
                    const double h = t * t * (3.0 - 2.0 * t);
                    // Ratio 1 leaves the plain tap; the shifted signal is fully in once |r - 1|
                    // reaches 1/24.
                    const double q = std::min(1.0, 24.0 * std::abs(r - 1.0));
                    for (int c = 0; c < 2; ++c)
                    {
                        const double shifted = h * head1[c] + (1.0 - h) * head2[c];
                        ascend[c] = base[c] + q * (shifted - base[c]);
                    }
                    // The phase moves by (1 - r)/window and wraps into [0, 1). For r ≈ 1.498 at 48
                    // kHz the step is about -0.00023, so 0 wraps to about 0.99977. Phases only
                    // move while Ascend has weight.
                    const double next = ph + (1.0 - r) / window;
                    phases[i] = next - std::floor(next);
                }

                Frame patina {};
                // Dry share is 0.1, 0.5, 0.9 and 1.3 for taps 1 to 4; at 1.3 the mix reaches past
                // the unfiltered tap.
                const double dryShare = 0.1 + 0.4 * i;
                for (int c = 0; c < 2; ++c)
                {
                    states[i][c] += k * (base[c] - states[i][c]);
                    patina[c] = states[i][c] + dryShare * (base[c] - states[i][c]);
                }

                Frame shatter = base;
                // The first tap passes Shatter unchanged.
                if (i > 0)
                {
                    // The sawtooth runs at 22, 35 and 48 Hz for taps 2 to 4, counted from the last
                    // clear, including frames with amount at zero.
                    const double x = (9.0 + 13.0 * i) * static_cast<double>(counter) / sr;
                    const double fr = x - std::floor(x);
                    const Frame jittered = styleS > 0.0 ? read(delay + (0.008 + 0.009 * i) * sr * fr) : base;
                    // The gate peaks at mid-cycle and narrows with the tap. For tap 2 the divisor
                    // is 0.81, so the gate closes where |2·fr - 1| ≥ 0.81.
                    const double g = std::max(0.0, 1.0 - std::abs(2.0 * fr - 1.0) / (1.0 - 0.19 * i));
                    const double e = g * g * (3.0 - 2.0 * g);
                    // Even cycles favour the left side (1.45 against 0.4) and odd cycles the
                    // right.
                    const bool even = static_cast<long long>(std::floor(x)) % 2 == 0;
                    shatter = { e * jittered[0] * (even ? 1.45 : 0.4), e * jittered[1] * (even ? 0.4 : 1.45) };
                }

                for (int c = 0; c < 2; ++c)
                    sum[c] += gains[i] * (styleA * ascend[c] + styleP * patina[c] + styleS * shatter[c]);
            }
            sum = { a * sum[0], a * sum[1] };
        }
        write = (write + 1) % n;
        ++counter;
        return sum;
    }

private:
    // Linear interpolation between the sample `whole` frames back and the one before it. Delay
    // 10560.25 gives 0.75·now + 0.25·older.
    Frame read(double delay) const
    {
        const size_t n = buffer.size();
        const double whole = std::floor(delay);
        const double frac = delay - whole;
        const size_t j = (write + n - static_cast<size_t>(whole)) % n;
        const Frame& now = buffer[j];
        const Frame& older = buffer[(j + n - 1) % n];
        return { now[0] + frac * (older[0] - now[0]), now[1] + frac * (older[1] - now[1]) };
    }

    std::vector<Frame> buffer;
    size_t write = 0;
    std::uint64_t counter = 0;
    double sr = 48000.0, window = 2160.0;
    std::array<double, 4> phases {};
    std::array<PlainRamp, 4> coefs, ratios;
    std::array<std::array<double, 2>, 4> states {};
    PlainRamp amount;
    std::array<PlainRamp, 3> weights;
};

struct EchoCase
{
    const char* what;
    double sampleRate;
    // The sweep may also set 3, which selects no style.
    int style;       // at the start; the sweep moves it
    int material;
    int seconds;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.what; }

const EchoCase echoCases[] = {
    { "ascend at 48 kHz", 48000.0, 0, 0, 3 },
    { "patina with wood and membrane", 44100.0, 1, 1, 3 },
    { "patina with metal", 96000.0, 1, 2, 2 },
    { "shatter", 48000.0, 2, 3, 3 },
    { "shatter at 22 kHz", 22050.0, 2, 0, 3 },
};

class EchoAgainstPlainReference : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoAgainstPlainReference, EveryOutputSampleAgrees)
{
    juce::ScopedNoDenormals noDenormals;
    const auto& c = GetParam();
    // Seeded from the case name, so each case draws the same sweep on every run.
    Draw draw { plainref::seedOf(c.what) };

    // Pitch classes can be drawn twice, so fewer distinct notes than the drawn count may be set.
    auto harmonyDrawn = [&draw]
    {
        std::array<bool, 12> h {};
        const int count = draw.pick(6);
        for (int i = 0; i < count; ++i)
            h[static_cast<size_t>(draw.pick(12))] = true;
        return h;
    };

    float amount = 0.8f;
    int style = c.style, material = c.material;
    auto harmony = harmonyDrawn();
    int root = draw.pick(12);

    prism::ColorEcho echo;
    PlainEcho plain;
    // Settings and harmony come before prepare, since prepare jumps the ramps onto whatever was
    // set.
    echo.set(amount, style, material);
    plain.set(amount, style, material);
    echo.setHarmony(harmony, root);
    plain.setHarmony(harmony, root);
    echo.prepare(c.sampleRate);
    plain.prepare(c.sampleRate);

    const int frames = static_cast<int>(c.seconds * c.sampleRate);
    double f1 = draw.range(60.0, 500.0), f2 = draw.range(800.0, 7000.0), phase1 = 0.0, phase2 = 0.0;
    std::uint32_t noise = 5;
    bool silent = false;
    double worst = 0.0, loudest = 0.0;
    int worstFrame = -1;

    for (int start = 0; start < frames;)
    {
        // Uneven block lengths make setting changes land at irregular frames.
        const int block = 32 + draw.pick(1000);
        if (draw.chance(0.06))
            amount = draw.chance(0.3) ? 0.0f : static_cast<float>(draw.range(0.0, 1.0));
        if (draw.chance(0.04))
            style = draw.chance(0.9) ? draw.pick(3) : 3;   // 3 is no style: silence
        if (draw.chance(0.04))
            material = draw.pick(6) - 1;                   // also -1 and 4
        if (draw.chance(0.04))
        {
            harmony = harmonyDrawn();
            root = draw.pick(12);
            echo.setHarmony(harmony, root);
            plain.setHarmony(harmony, root);
        }
        if (draw.chance(0.01))
        {
            echo.clearState();
            plain.clear();
        }
        echo.set(amount, style, material);
        // The engine gets the raw material, including -1 and 4; the reference gets it clamped to
        // the same range its table uses.
        plain.set(amount, style, std::clamp(material, 0, 3));
        // Toggling to zero input lets the echo tails ring out on their own.
        if (draw.chance(0.05))
            silent = ! silent;

        for (int i = start; i < std::min(frames, start + block); ++i)
        {
            phase1 += f1 / c.sampleRate;
            phase2 += f2 / c.sampleRate;
            noise = noise * 1664525u + 1013904223u;
            // The top 24 bits of the generator, scaled to [-1, 1).
            const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
            std::array<float, 2> in {};
            if (! silent)
                in = { static_cast<float>(0.7 * std::sin(2.0 * pi * phase1) + 0.2 * std::sin(2.0 * pi * phase2) + 0.1 * white),
                       static_cast<float>(0.5 * std::sin(2.0 * pi * phase1 + 1.0) + 0.3 * std::sin(2.0 * pi * phase2) - 0.2 * white) };
            const auto got = echo.tick(in);
            const auto want = plain.tick(in);
            for (size_t ch = 0; ch < 2; ++ch)
            {
                const double diff = std::abs(got[ch] - want[ch]);
                loudest = std::max(loudest, std::abs(static_cast<double>(got[ch])));
                // Written as a negated comparison so that a NaN difference is also recorded as the
                // worst.
                if (! (diff <= worst))
                {
                    worst = diff;
                    worstFrame = i;
                }
            }
        }
        start += block;
    }
    RecordProperty("largest_difference", juce::String(worst).toStdString());
    RecordProperty("loudest_output", juce::String(loudest).toStdString());
    EXPECT_LE(worst, 1e-5) << "largest difference at frame " << worstFrame;
}

// Turns the description into a test name: "ascend at 48 kHz" becomes "ascend_at_48_kHz".
std::string nameOf(const ::testing::TestParamInfo<EchoCase>& info)
{
    std::string s = info.param.what;
    for (auto& ch : s)
        if (! std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Sweep, EchoAgainstPlainReference, ::testing::ValuesIn(echoCases), nameOf);

} // namespace
