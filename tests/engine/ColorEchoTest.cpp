// The colour echo on its own: tap times and gains, the pitch of the Ascend taps, the Patina
// filters, the Shatter fragments, recording while silent and non-finite input.
// Settings go in before prepare, so every ramp stands at its target from the first frame.

#include "engine/Echo.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using Frame = std::array<float, 2>;
using Signal = std::vector<Frame>;

constexpr double rate = 48000.0;

std::array<bool, 12> harmonyOf(std::initializer_list<int> pitchClasses)
{
    std::array<bool, 12> h {};
    for (int pc : pitchClasses)
        h[static_cast<size_t>(pc)] = true;
    return h;
}

std::unique_ptr<prism::ColorEcho> makeEcho(float amount, int style, int material = 0,
                                           const std::array<bool, 12>& harmony = {}, double sr = rate)
{
    auto echo = std::make_unique<prism::ColorEcho>();
    echo->set(amount, style, material);
    echo->setHarmony(harmony, 0);
    echo->prepare(sr);
    return echo;
}

Signal run(prism::ColorEcho& echo, const Signal& in)
{
    Signal out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = echo.tick(in[i]);
    return out;
}

Signal impulse(size_t n, float value = 1.0f)
{
    Signal s(n, Frame { 0.0f, 0.0f });
    s[0] = { value, value };
    return s;
}

Signal sineBurst(size_t n, double hz, size_t burst, double sr = rate)
{
    Signal s(n, Frame { 0.0f, 0.0f });
    for (size_t i = 0; i < burst && i < n; ++i)
    {
        const auto v = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / sr));
        s[i] = { v, v };
    }
    return s;
}

// The strongest frequency of the left side in [from, to) within 10 % of `near`: the peak of a
// Hann-windowed spectrum scanned in 0.05 Hz steps. The two Ascend heads play the same pitch with
// changing weights, so their sum keeps that pitch while its phase wanders: a spectral peak finds
// it where zero crossings would follow the wander.
double peakFrequency(const Signal& s, size_t from, size_t to, double near, double sr = rate)
{
    const double n = static_cast<double>(to - from);
    std::vector<double> x;
    for (size_t i = from; i < to; ++i)
        x.push_back((0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i - from) / n)) * s[i][0]);

    double best = 0.0, bestLevel = -1.0;
    for (double hz = 0.9 * near; hz <= 1.1 * near; hz += 0.05)
    {
        const double c = 2.0 * std::cos(2.0 * M_PI * hz / sr);
        double s1 = 0.0, s2 = 0.0;
        for (double v : x)
        {
            const double y = v + c * s1 - s2;
            s2 = s1;
            s1 = y;
        }
        const double level = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (level > bestLevel)
        {
            bestLevel = level;
            best = hz;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------------------------

struct ImpulseCase
{
    const char* name;
    double sr;
    float amount;
    std::array<size_t, 4> frames;
};

TEST(ColorEcho, ImpulseComesBackOnceFromEachTap)
{
    const ImpulseCase cases[] {
        { "48k", 48000.0, 1.0f, { 10560, 21120, 31680, 42240 } },
        { "44.1k", 44100.0, 1.0f, { 9702, 19404, 29106, 38808 } },
        { "48k half amount", 48000.0, 0.5f, { 10560, 21120, 31680, 42240 } },
    };
    const std::array<float, 4> gains { 0.72f, 0.49f, 0.34f, 0.23f };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto echo = makeEcho(c.amount, 0, 0, {}, c.sr);
        const auto out = run(*echo, impulse(static_cast<size_t>(2.0 * c.sr)));

        for (size_t i = 0; i < out.size(); ++i)
        {
            float expected = 0.0f;
            for (size_t t = 0; t < 4; ++t)
                if (i == c.frames[t])
                    expected = c.amount * gains[t];
            for (size_t ch = 0; ch < 2; ++ch)
            {
                if (expected == 0.0f)
                    ASSERT_EQ(out[i][ch], 0.0f) << "frame " << i;
                else
                    ASSERT_NEAR(out[i][ch], expected, 1e-6) << "frame " << i;
            }
        }
    }
}

struct PitchCase
{
    const char* name;
    std::array<bool, 12> harmony;
    std::array<double, 4> hz;
};

TEST(ColorEcho, AscendTapsSitOnTheNextDegreesOfTheHarmony)
{
    const PitchCase cases[] {
        { "C Minor", harmonyOf({ 0, 2, 3, 5, 7, 8, 10 }), { 246.94, 261.63, 293.66, 329.63 } },
        { "root only", harmonyOf({ 0 }), { 440.0, 440.0, 440.0, 440.0 } },
        { "Sus 2", harmonyOf({ 0, 2, 7 }), { 246.94, 329.63, 440.0, 440.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto echo = makeEcho(1.0f, 0, 0, c.harmony);
        const size_t burst = static_cast<size_t>(0.150 * rate);
        const auto out = run(*echo, sineBurst(static_cast<size_t>(1.2 * rate), 220.0, burst));

        for (size_t t = 0; t < 4; ++t)
        {
            const auto start = static_cast<size_t>(0.22 * static_cast<double>(t + 1) * rate);
            const size_t middle = start + burst / 2;
            const auto half = static_cast<size_t>(0.040 * rate);
            const double hz = peakFrequency(out, middle - half, middle + half, c.hz[t]);
            // The heads sweep a 45 ms window once every W / (r - 1) frames, so the shifted tone
            // is made of lines sr (r - 1) / W apart around the input. Where those lines are far
            // enough apart to stand alone in 80 ms, the tone is the line nearest the degree: the
            // octave sounds at 442.2 Hz, 0.51 % above 440 Hz.
            const double r = c.hz[t] / 220.0;
            const double spacing = rate * (r - 1.0) / (0.045 * rate);
            if (spacing > 15.0)
                EXPECT_NEAR(hz, 220.0 + std::round((c.hz[t] - 220.0) / spacing) * spacing, 0.15) << "tap " << t + 1;
            else
                EXPECT_NEAR(hz, c.hz[t], 0.005 * c.hz[t]) << "tap " << t + 1;
        }
    }
}

TEST(ColorEcho, PatinaFiltersEachTapByTheMaterial)
{
    struct Case
    {
        const char* name;
        int material;
        bool nyquist;
        std::array<double, 4> amplitude;   // < 0: not checked
    };
    const Case cases[] {
        { "Crystal, Nyquist", 0, true, { 0.72 * 0.14414, -1.0, -1.0, 0.23 * 1.18237 } },
        { "Wood, Nyquist", 1, true, { 0.72 * 0.12562, -1.0, -1.0, -1.0 } },
        { "Crystal, DC", 0, false, { 0.72, 0.49, 0.34, 0.23 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto echo = makeEcho(1.0f, 1, c.material);
        const auto burst = static_cast<size_t>(0.2 * rate);
        Signal in(static_cast<size_t>(1.2 * rate), Frame { 0.0f, 0.0f });
        for (size_t i = 0; i < burst; ++i)
        {
            const float v = c.nyquist ? ((i & 1) != 0 ? -1.0f : 1.0f) : 1.0f;
            in[i] = { v, v };
        }
        const auto out = run(*echo, in);

        for (size_t t = 0; t < 4; ++t)
        {
            if (c.amplitude[t] < 0.0)
                continue;
            // The last 100 frames of the tap's window, long after its filter settled.
            const auto end = static_cast<size_t>(0.22 * static_cast<double>(t + 1) * rate) + burst;
            float peak = 0.0f;
            for (size_t i = end - 100; i < end; ++i)
                peak = std::max({ peak, std::fabs(out[i][0]), std::fabs(out[i][1]) });
            EXPECT_NEAR(peak, c.amplitude[t], 2e-5) << "tap " << t + 1;
        }
    }
}

TEST(ColorEcho, MaterialOutsideItsRangeUsesTheNearestOne)
{
    const auto in = sineBurst(static_cast<size_t>(rate), 3000.0, 4800);
    const std::array<std::array<int, 2>, 2> pairs { { { -4, 0 }, { 9, 3 } } };
    for (const auto& p : pairs)
    {
        auto outside = makeEcho(1.0f, 1, p[0]);
        auto inside = makeEcho(1.0f, 1, p[1]);
        const auto a = run(*outside, in);
        const auto b = run(*inside, in);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(Frame))) << "material " << p[0];
    }
}

TEST(ColorEcho, ShatterFragmentsFollowTheClockAfterHours)
{
    struct Point
    {
        size_t counter;
        float left, right;
    };
    const Point points[] { { 96000, 0.72f, 0.72f }, { 108000, 0.964256f, 1.443812f }, { 120000, 0.856f, 1.213f } };
    const std::uint64_t offsets[] { 0, 345600000ull };   // the second: two hours further on

    for (auto offset : offsets)
    {
        SCOPED_TRACE(offset);
        auto echo = makeEcho(1.0f, 2);
        echo->sampleCounter = offset;
        const auto out = run(*echo, Signal(120001, Frame { 1.0f, 1.0f }));
        for (const auto& p : points)
        {
            EXPECT_NEAR(out[p.counter][0], p.left, 1e-5) << "counter " << p.counter;
            EXPECT_NEAR(out[p.counter][1], p.right, 1e-5) << "counter " << p.counter;
        }
        // Where every window is closed, tap 1 stands alone and is neither windowed nor panned.
        EXPECT_EQ(out[96000][0], 0.72f);
        EXPECT_EQ(out[96000][1], 0.72f);
    }
}

TEST(ColorEcho, RecordsWhileTheAmountIsZero)
{
    auto echo = makeEcho(0.0f, 0);
    const auto burst = static_cast<size_t>(0.05 * rate);
    const auto in = sineBurst(static_cast<size_t>(0.5 * rate), 440.0, burst);

    Signal out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (i == static_cast<size_t>(0.1 * rate))
            echo->set(1.0f, 0, 0);
        out[i] = echo->tick(in[i]);
    }

    // Nothing before the first tap; then the burst, 220 ms late, at the first tap's gain.
    const auto tap = static_cast<size_t>(0.22 * rate);
    for (size_t i = 0; i < tap; ++i)
        ASSERT_EQ(out[i][0], 0.0f) << i;
    for (size_t i = tap; i < tap + burst; ++i)
        ASSERT_NEAR(out[i][0], 0.72f * in[i - tap][0], 1e-6) << i;
}

TEST(ColorEcho, NonFiniteFrameActsAsSilence)
{
    for (int style = 0; style < 3; ++style)
    {
        SCOPED_TRACE(style);
        auto in = sineBurst(static_cast<size_t>(1.2 * rate), 330.0, static_cast<size_t>(rate));
        auto zeroed = in;
        zeroed[1000] = { 0.0f, 0.0f };
        in[1000] = { std::nanf(""), 0.5f };
        in[1001] = { 0.25f, INFINITY };
        zeroed[1001] = { 0.0f, 0.0f };

        auto a = makeEcho(1.0f, style, 0, harmonyOf({ 0, 3, 7 }));
        auto b = makeEcho(1.0f, style, 0, harmonyOf({ 0, 3, 7 }));
        const auto withNaN = run(*a, in);
        const auto withZero = run(*b, zeroed);
        for (const auto& f : withNaN)
            ASSERT_TRUE(std::isfinite(f[0]) && std::isfinite(f[1]));
        EXPECT_EQ(0, std::memcmp(withNaN.data(), withZero.data(), withNaN.size() * sizeof(Frame)));
    }
}

TEST(ColorEcho, EnginePrepareLeavesTheFilterCoefficientsAtTheNewRate)
{
    auto engine = std::make_unique<prism::Engine>();
    prism::Settings s;
    s.colorEcho = 1.0f;
    s.echoStyle = 1;
    engine->setSettings(s, true);
    engine->prepare(48000.0);
    engine->prepare(96000.0);
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& coef = engine->echo.patinaCoefs[i];
        EXPECT_FALSE(coef.isSmoothing());
        const double expected = 1.0 - std::exp(-2.0 * M_PI * prism::ColorEcho::patinaCutoffs[i] / 96000.0);
        EXPECT_NEAR(coef.getCurrentValue(), expected, 1e-6);
    }
}

} // namespace
