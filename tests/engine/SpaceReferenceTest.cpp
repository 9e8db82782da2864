// The space section against a plain reference of it written from its formulas: double-precision
// state and arithmetic, every value worked out where it is used, no cached steps. The reference
// shares only juce::Reverb with the section (the reverb is JUCE's). Delay positions stay float
// values, as the section's reads take them.
//
// Also what a listener hears of each room (decay time and spectral tilt of the reverb's tail)
// and the feedback filter's two corners, measured by their response.

#include "PlainReference.h"
#include "engine/Space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Frame = std::array<float, 2>;
using D2 = std::array<double, 2>;

// The stages' linear settings ramp (float steps, the last landing on the target).
using LinearRamp = plainref::PlainRamp;

double wrap01(double x) { return x - std::floor(x); }

struct ReferenceSpace
{
    struct RoomRow { float size, damping; };
    static constexpr RoomRow rooms[6] { { 0.30f, 0.68f }, { 0.72f, 0.39f }, { 0.56f, 0.13f },
                                        { 0.96f, 0.52f }, { 0.88f, 0.73f }, { 0.93f, 0.32f } };

    double sr = 48000.0;
    double orbitPhase = 0.0, reversePhase = 0.0, shimmerPhase = 0.0;
    // The two filter coefficients and the filter's memory are floats, as the section keeps them;
    // every update is worked out in double.
    float tapeK = 0.075f, brightK = 0.23f;
    float requested = 17280.0f, previous = 17280.0f, current = 17280.0f;
    std::vector<D2> line;
    std::uint64_t w = 0, fill = 0;
    int roomInForce = -1;
    bool active = false;
    std::array<float, 2> state {};
    juce::Reverb reverb;
    LinearRamp on, wash, echo, fade, feedback, aftervexla, shimmer;
    std::array<LinearRamp, 6> weights;

    void prepare(double rate)
    {
        sr = rate;
        tapeK = static_cast<float>(1.0 - std::exp(-3750.0 / sr));
        brightK = static_cast<float>(1.0 - std::exp(-12500.0 / sr));
        line.assign(static_cast<size_t>(std::floor(1.5 * sr)) + 4, D2 {});
        reverb.setSampleRate(sr);
        for (auto* r : { &on, &wash, &echo, &feedback })
            r->setLength(0.060, sr);
        for (auto& r : weights)
            r.setLength(0.042, sr);
        aftervexla.setLength(0.050, sr);
        shimmer.setLength(0.050, sr);
        fade.setLength(0.045, sr);
        clear();
    }

    void clear()
    {
        orbitPhase = reversePhase = shimmerPhase = 0.0;
        state = {};
        w = fill = 0;
        active = false;
        previous = current = requested;
        fade.jump(1.0);
        reverb.reset();
    }

    void set(const prism::SpaceSettings& s)
    {
        on.setTarget(s.mode ? 1.0 : 0.0);
        wash.setTarget(s.wash);
        echo.setTarget(s.echo);
        feedback.setTarget(s.feedback);
        requested = static_cast<float>(std::clamp(static_cast<double>(s.time), 35.0, 1250.0) * sr * 0.001);
        const int selected = s.pattern <= 0 ? 0 : (s.pattern >= 5 ? 5 : s.pattern);
        for (int p = 0; p < 6; ++p)
        {
            if (active)
                weights[static_cast<size_t>(p)].setTarget(p == selected ? 1.0 : 0.0);
            else
                weights[static_cast<size_t>(p)].jump(p == selected ? 1.0 : 0.0);
        }
        if (! active)
            previous = current = requested;
        aftervexla.setTarget(s.room == 4 ? 1.0 : 0.0);
        shimmer.setTarget(s.room == 5 ? 1.0 : 0.0);
        const int room = std::clamp(s.room, 0, 5);
        if (room != roomInForce)
        {
            roomInForce = room;
            juce::Reverb::Parameters p;
            p.roomSize = rooms[room].size;
            p.damping = rooms[room].damping;
            p.wetLevel = 0.46f;
            p.dryLevel = 0.0f;
            p.width = s.room <= 0 ? 0.55f : 1.0f;
            p.freezeMode = 0.0f;
            reverb.setParameters(p);
        }
    }

    D2 read(float x) const
    {
        const std::uint64_t n = line.size();
        const auto d = static_cast<std::uint64_t>(std::floor(x));
        const std::uint64_t j = (w + n - d) % n;
        const D2 a = d <= fill ? line[j] : D2 {};
        const D2 b = d < fill ? line[(j + n - 1) % n] : D2 {};
        const double f = static_cast<double>(x) - static_cast<double>(d);
        return { a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]) };
    }

    D2 windowedRead(float offset, float span, double phase) const
    {
        const float p1 = static_cast<float>(phase);
        const float p2 = static_cast<float>(phase < 0.5 ? phase + 0.5 : phase - 0.5);
        const D2 h1 = read(offset + span * p1);
        const D2 h2 = read(offset + span * p2);
        const double t = 1.0 - std::abs(2.0 * phase - 1.0);
        const double h = t * t * (3.0 - 2.0 * t);
        return { h * h1[0] + (1.0 - h) * h2[0], h * h1[1] + (1.0 - h) * h2[1] };
    }

    D2 pattern(int p, float t, float m) const
    {
        switch (p)
        {
            case 2:
            {
                const D2 main = read(t);
                const double r = read(0.5f * t)[1], l = read(0.75f * t)[0];
                return { 0.55 * main[0] + 0.28 * r + 0.17 * l, 0.55 * main[1] + 0.28 * l + 0.17 * r };
            }
            case 3:
            {
                const D2 a = read(t), b = read(0.32f * t);
                return { 0.32 * a[0] + 0.68 * b[0], 0.32 * a[1] + 0.68 * b[1] };
            }
            case 4: return { read(t + m)[0], read(t - m)[1] };
            case 5: return windowedRead(0.52f * t, std::min(0.72f * t, static_cast<float>(0.24 * sr)), reversePhase);
            default: return read(t);
        }
    }

    Frame tick(Frame in)
    {
        if (line.empty())
            return { 0.0f, 0.0f };
        const double g = on.next();
        if (g == 0.0)
        {
            if (active)
                clear();
            return { 0.0f, 0.0f };
        }
        active = true;

        double x = 1.0;
        bool crossfading = false;
        if (fade.running())
        {
            x = fade.next();
            crossfading = true;
        }
        else if (current != requested)
        {
            previous = current;
            current = requested;
            fade.jump(0.0);
            fade.setTarget(1.0);
            x = fade.next();
            crossfading = true;
        }
        const double wt = x * x * (3.0 - 2.0 * x);
        const auto m = static_cast<float>(std::sin(2.0 * M_PI * orbitPhase) * sr * 0.006);

        D2 sum {};
        std::array<double, 6> v {};
        for (int p = 0; p < 6; ++p)
        {
            v[static_cast<size_t>(p)] = weights[static_cast<size_t>(p)].next();
            if (! (v[static_cast<size_t>(p)] > 0.0))
                continue;
            D2 r = pattern(p, current, m);
            if (crossfading)
            {
                const D2 r0 = pattern(p, previous, m);
                r = { r0[0] + wt * (r[0] - r0[0]), r0[1] + wt * (r[1] - r0[1]) };
            }
            sum[0] += v[static_cast<size_t>(p)] * r[0];
            sum[1] += v[static_cast<size_t>(p)] * r[1];
            if (p == 4)
                orbitPhase = wrap01(orbitPhase + 0.37 / sr);
            if (p == 5)
                reversePhase = wrap01(reversePhase + 2.0 / std::min(0.72 * (previous + wt * (static_cast<double>(current) - previous)), 0.24 * sr));
        }

        const double fb = feedback.next();
        const double k = v[0] * (static_cast<double>(tapeK) - brightK) + brightK;
        state[0] = static_cast<float>(state[0] + k * (sum[0] - state[0]));
        state[1] = static_cast<float>(state[1] + k * (sum[1] - state[1]));
        const double pp = v[1];
        const std::uint64_t n = line.size();
        line[w] = { std::tanh(in[0] + fb * (state[0] + pp * (state[1] - state[0]))),
                    std::tanh((1.0 - 0.74 * pp) * in[1] + fb * (state[1] + pp * (state[0] - state[1]))) };
        w = (w + 1) % n;
        fill = std::min(fill + 1, n);

        const double e = echo.next(), h = wash.next();
        const D2 E { e * sum[0], e * sum[1] };
        D2 X { in[0] + 0.55 * E[0], in[1] + 0.55 * E[1] };
        const double a = aftervexla.next(), s = shimmer.next();
        if (a > 0.0)
        {
            const D2 r = read(static_cast<float>(0.086 * sr));
            for (size_t c = 0; c < 2; ++c)
                X[c] += 0.82 * a * (r[c] - X[c]);
        }
        if (s > 0.0)
        {
            const auto span = static_cast<float>(0.047 * sr);
            const D2 r = windowedRead(static_cast<float>(0.016 * sr), span, shimmerPhase);
            for (size_t c = 0; c < 2; ++c)
                X[c] = X[c] * (1.0 - 0.3 * s) + 0.42 * s * r[c];
            shimmerPhase = wrap01(shimmerPhase - 1.0 / span);
        }
        float xl = static_cast<float>(X[0]), xr = static_cast<float>(X[1]);
        reverb.processStereo(&xl, &xr, 1);
        return { static_cast<float>(g * (h * xl + E[0])), static_cast<float>(g * (h * xr + E[1])) };
    }
};

// A smooth stereo test signal: low tones in bursts, so that echoes, repeats and tails separate,
// at a level and slope where float rounding of a read position stays below 1e-5 (the Reverse
// heads read span x phase, so a phase that differs in its 7th digit moves them by 1e-3 frames).
struct Source
{
    double sr;
    std::uint32_t seed;
    Frame operator()(std::uint64_t i) const
    {
        const double t = static_cast<double>(i) / sr;
        const double f1 = 90.0 + 40.0 * (seed % 5), f2 = 150.0 + 23.0 * (seed % 7);
        const double burst = std::pow(std::max(0.0, std::sin(2.0 * M_PI * (0.9 + 0.1 * (seed % 3)) * t)), 4.0);
        const double l = burst * (0.15 * std::sin(2.0 * M_PI * f1 * t) + 0.06 * std::sin(2.0 * M_PI * f2 * t + 1.0));
        const double r = burst * (0.13 * std::sin(2.0 * M_PI * f1 * 1.01 * t + 0.5) + 0.07 * std::sin(2.0 * M_PI * f2 * 0.99 * t));
        return { static_cast<float>(l), static_cast<float>(r) };
    }
};

prism::SpaceSettings randomSettings(std::mt19937& rng, bool allowOff)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    prism::SpaceSettings s;
    s.mode = ! allowOff || unit(rng) > 0.15f;
    s.room = static_cast<int>(rng() % 8) - 1;      // -1..6: the two outside values too
    s.pattern = static_cast<int>(rng() % 8) - 1;
    s.wash = unit(rng);
    s.echo = unit(rng);
    s.time = 20.0f + 1300.0f * unit(rng);
    s.feedback = 0.95f * unit(rng);
    return s;
}

} // namespace

// A seeded sweep: per case a sample rate, a first setting handed over before prepare, then a few
// seconds in blocks of random size with new settings (room, pattern, levels, time, feedback, on
// and off) at random block starts and, now and then, a host jump (the engine's reset).
TEST(SpaceReference, SectionFollowsItsPlainReference)
{
    struct Case { double sr; std::uint32_t seed; double seconds; };
    const Case cases[] { { 48000.0, 1, 3.0 }, { 44100.0, 2, 3.0 }, { 96000.0, 3, 2.0 }, { 48000.0, 4, 3.0 },
                         { 48000.0, 5, 3.0 }, { 88200.0, 6, 2.0 }, { 32000.0, 7, 3.0 }, { 48000.0, 8, 3.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE("rate " + std::to_string(c.sr) + ", seed " + std::to_string(c.seed));
        std::mt19937 rng(c.seed);
        auto product = std::make_unique<prism::Soundscape>();
        auto reference = std::make_unique<ReferenceSpace>();
        auto s = randomSettings(rng, false);
        product->set(s);
        reference->set(s);
        product->prepare(c.sr);
        reference->prepare(c.sr);

        const Source source { c.sr, c.seed };
        const auto total = static_cast<std::uint64_t>(c.seconds * c.sr);
        double worst = 0.0, peak = 0.0;
        std::uint64_t worstAt = 0;
        for (std::uint64_t i = 0; i < total;)
        {
            const auto len = std::min<std::uint64_t>(total - i, 32 + rng() % 1000);
            const auto roll = rng() % 100;
            if (roll < 12)
                s = randomSettings(rng, true);
            else if (roll < 22)
                s.time = 20.0f + 1300.0f * static_cast<float>(rng() % 1000) / 1000.0f;   // time alone: crossfades
            else if (roll < 25)
            {
                product->clearState();
                reference->clear();
            }
            product->set(s);
            reference->set(s);
            for (std::uint64_t end = i + len; i < end; ++i)
            {
                const Frame in = source(i);
                const Frame a = product->tick(in);
                const Frame b = reference->tick(in);
                for (size_t ch = 0; ch < 2; ++ch)
                {
                    peak = std::max(peak, static_cast<double>(std::abs(b[ch])));
                    const double d = std::abs(static_cast<double>(a[ch]) - b[ch]);
                    if (d > worst)
                    {
                        worst = d;
                        worstAt = i;
                    }
                }
            }
        }
        EXPECT_LE(worst, 1e-5) << "at frame " << worstAt << ", peak " << peak;
        EXPECT_GT(peak, 0.05);   // the sweep was heard
    }
}

namespace
{
// A plain band-pass (RBJ, constant peak gain) to look at one region of the return.
struct BandPass
{
    double b0, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    BandPass(double hz, double q, double sr)
    {
        const double w = 2.0 * M_PI * hz / sr, alpha = std::sin(w) / (2.0 * q), a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double operator()(double x)
    {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Decay time (to -60 dB) of a tail from its energy in 10 ms windows: a straight line through the
// levels between 5 and 35 dB below the loudest window after the input stopped.
double decaySeconds(const std::vector<double>& tail, double sr)
{
    const auto window = static_cast<size_t>(0.01 * sr);
    std::vector<double> db;
    for (size_t i = 0; i + window <= tail.size(); i += window)
    {
        double e = 0.0;
        for (size_t j = i; j < i + window; ++j)
            e += tail[j] * tail[j];
        db.push_back(10.0 * std::log10(e / window + 1e-30));
    }
    const double top = *std::max_element(db.begin(), db.end());
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (size_t i = static_cast<size_t>(std::max_element(db.begin(), db.end()) - db.begin()); i < db.size(); ++i)
    {
        if (db[i] < top - 35.0)
            break;
        if (db[i] > top - 5.0)
            continue;
        const double x = static_cast<double>(i) * 0.01;
        sx += x;
        sy += db[i];
        sxx += x * x;
        sxy += x * db[i];
        n += 1;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);   // dB per second
    return -60.0 / slope;
}
} // namespace

// What a listener hears of each room: how long its tail rings at 250 Hz and how much faster it
// dies at 2 kHz (its colour). Expected from each room's size and damping as the reverb's combs
// turn them into a loop gain (feedback 0.7 + 0.28 size, a one-pole damping of 0.4 x damping) over
// its mean comb length; the rooms are far enough apart that a room with another's size or
// damping falls outside the band.
TEST(SpaceRooms, EachRoomDecaysAndDarkensAsItsSizeAndDampingSay)
{
    constexpr double sr = 48000.0;
    struct Row { int room; double size, damping; };
    const Row rows[] { { 0, 0.30, 0.68 }, { 1, 0.72, 0.39 }, { 2, 0.56, 0.13 },
                       { 3, 0.96, 0.52 }, { 4, 0.88, 0.73 }, { 5, 0.93, 0.32 } };
    const double combs[] { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    double meanLength = 0.0;
    for (double c : combs)
        meanLength += (static_cast<int>(sr) * c / 44100.0 + static_cast<int>(sr) * (c + 23.0) / 44100.0) / 16.0;

    const auto modelDecay = [&](const Row& r, double hz)
    {
        const double fb = 0.7 + 0.28 * r.size, d = 0.4 * r.damping, w = 2.0 * M_PI * hz / sr;
        const double gain = fb * (1.0 - d) / std::sqrt(1.0 - 2.0 * d * std::cos(w) + d * d);
        return 60.0 / (-20.0 * std::log10(gain)) * meanLength / sr;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE("room " + std::to_string(row.room));
        prism::SpaceSettings s;
        s.mode = true;
        s.room = row.room;
        s.pattern = 0;
        s.wash = 1.0f;
        s.echo = 0.0f;
        s.feedback = 0.0f;
        auto space = std::make_unique<prism::Soundscape>();
        space->set(s);
        space->prepare(sr);

        // 50 ms of quiet noise, then the tail alone.
        const double longest = modelDecay(row, 250.0);
        const auto length = static_cast<size_t>((0.05 + 0.7 * longest + 0.3) * sr);
        BandPass low(250.0, 2.0, sr), high(2000.0, 2.0, sr);
        std::vector<double> lowTail, highTail;
        std::uint32_t x = 7;
        for (size_t i = 0; i < length; ++i)
        {
            x = x * 1664525u + 1013904223u;
            const float v = i < static_cast<size_t>(0.05 * sr) ? 0.05f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f) : 0.0f;
            const auto y = space->tick({ v, v });
            const double lo = low(y[0]), hi = high(y[0]);
            if (i >= static_cast<size_t>(0.05 * sr))
            {
                lowTail.push_back(lo);
                highTail.push_back(hi);
            }
        }
        const double lowDecay = decaySeconds(lowTail, sr), highDecay = decaySeconds(highTail, sr);
        EXPECT_NEAR(lowDecay / longest, 1.0, 0.08) << lowDecay << " s";
        EXPECT_NEAR((highDecay / lowDecay) / (modelDecay(row, 2000.0) / longest), 1.0, 0.10)
            << highDecay << " s at 2 kHz against " << lowDecay << " s at 250 Hz";
    }
}

// The feedback low-pass: one repeat later a tone comes back scaled by the feedback and by the
// one-pole's gain at its frequency, the dark corner (3750 / 2 pi Hz) for "Tape", the bright one
// (12500 / 2 pi Hz) for the other patterns ("Ping Pong" here, whose second repeat comes back on
// the other side).
TEST(SpaceFeedbackFilter, ARepeatComesBackThroughTheCornerOfItsPattern)
{
    constexpr double sr = 48000.0;
    struct Case { int pattern; double corner; double hz; };
    const Case cases[] { { 0, 3750.0, 300.0 }, { 0, 3750.0, 600.0 }, { 0, 3750.0, 2000.0 },
                         { 1, 12500.0, 1000.0 }, { 1, 12500.0, 2000.0 }, { 1, 12500.0, 6000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("pattern " + std::to_string(c.pattern) + ", " + std::to_string(c.hz) + " Hz");
        prism::SpaceSettings s;
        s.mode = true;
        s.room = 0;
        s.pattern = c.pattern;
        s.wash = 0.0f;
        s.echo = 1.0f;
        s.time = 250.0f;
        s.feedback = 0.8f;
        auto space = std::make_unique<prism::Soundscape>();
        space->set(s);
        space->prepare(sr);

        // A 200 ms tone on the left; the level of the first repeat (0.25 s, left) and the second
        // (0.5 s, left for Tape, right for Ping Pong), each over its steady middle.
        const auto t = static_cast<size_t>(0.25 * sr);
        double first = 0.0, second = 0.0;
        const size_t secondSide = c.pattern == 1 ? 1 : 0;
        for (size_t i = 0; i < 3 * t; ++i)
        {
            const float v = i < static_cast<size_t>(0.2 * sr) ? static_cast<float>(0.02 * std::sin(2.0 * M_PI * c.hz * static_cast<double>(i) / sr)) : 0.0f;
            const auto y = space->tick({ v, 0.0f });
            const size_t from = static_cast<size_t>(0.05 * sr), to = static_cast<size_t>(0.15 * sr);
            if (i >= t + from && i < t + to)
                first += static_cast<double>(y[0]) * y[0];
            if (i >= 2 * t + from && i < 2 * t + to)
                second += static_cast<double>(y[secondSide]) * y[secondSide];
        }
        const double k = 1.0 - std::exp(-c.corner / sr), w = 2.0 * M_PI * c.hz / sr;
        const double gain = k / std::sqrt(1.0 - 2.0 * (1.0 - k) * std::cos(w) + (1.0 - k) * (1.0 - k));
        EXPECT_NEAR(std::sqrt(second / first), 0.8 * gain, 0.004 * gain);
    }
}
