// The space section on its own: read/write order and fill gating, the six delay patterns, the
// delay-time crossfade, the reverb's return, Shimmer, Reverse, Orbit, switching, boundedness,
// bad input and odd sample rates. Unless a test says otherwise the section runs at 48 kHz with
// its settings handed over before prepare, so it starts on and settled.

#include "engine/Space.h"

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

// Every helper that turns seconds or hertz into frames uses this 48 kHz figure, even when a test
// prepares the section at another rate.
constexpr double rate = 48000.0;
// The level of one full echo of a 0.01 impulse. The tests expect the echo return to come out as
// tanh of what was written, as the huge-input test checks directly with std::tanh.
const float tanh001 = static_cast<float>(std::tanh(0.01));

// Rooms and patterns go to the settings as plain ints 0 to 5, and StaysBoundedAndDiesAway loops
// over exactly those numbers.
enum Room { roomRoom, hall, plate, abyss, aftervexla, shimmer };
enum Pattern { tape, pingPong, multiTap, slap, orbit, reverse };

// The on flag maps to mode, so a false here builds a section that starts switched off.
prism::SpaceSettings settings(int room, int pattern, float wash, float echo, float time, float feedback, bool on = true)
{
    prism::SpaceSettings s;
    s.mode = on;
    s.room = room;
    s.pattern = pattern;
    s.wash = wash;
    s.echo = echo;
    s.time = time;
    s.feedback = feedback;
    return s;
}

// Settings are set before prepare. Tests that need prepare first, or a change after prepare, build
// the section by hand instead.
std::unique_ptr<prism::Soundscape> makeSpace(const prism::SpaceSettings& s, double sr = rate)
{
    auto space = std::make_unique<prism::Soundscape>();
    space->set(s);
    space->prepare(sr);
    return space;
}

// Ticks one frame at a time in input order and returns a signal of the same length, so output
// index i answers input index i.
Signal run(prism::Soundscape& space, const Signal& in)
{
    Signal out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = space.tick(in[i]);
    return out;
}

// Every frame except the one at `at` is exactly zero, and `at` must be below n.
Signal impulse(size_t n, Frame value, size_t at = 0)
{
    Signal s(n, Frame { 0.0f, 0.0f });
    s[at] = value;
    return s;
}

// A `to` of 0 means "to the end", so a tone can never be made to stop at frame 0. The phase uses
// the fixed 48 kHz rate, not the section's.
Signal tone(size_t n, double hz, float amplitude, size_t from = 0, size_t to = 0)
{
    Signal s(n, Frame { 0.0f, 0.0f });
    const size_t end = to == 0 ? n : to;
    for (size_t i = from; i < end; ++i)
    {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
        s[i] = { v, v };
    }
    return s;
}

// The range is clipped to the signal's length, so a window running past the end just sums fewer
// frames.
double sideSum(const Signal& s, size_t ch, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to && i < s.size(); ++i)
        sum += s[i][ch];
    return sum;
}

// Returns the signal length when every frame is silent, so a check against an expected index fails
// visibly rather than matching by accident.
size_t firstNonZero(const Signal& s, size_t from = 0)
{
    for (size_t i = from; i < s.size(); ++i)
        if (s[i][0] != 0.0f || s[i][1] != 0.0f)
            return i;
    return s.size();
}

// Magnitude of one frequency in the left side over [from, to) (Goertzel, Hann window).
double magnitudeAt(const Signal& s, double hz, size_t from, size_t to)
{
    // w is the target frequency in radians per sample. c is the Goertzel recurrence coefficient
    // for that single bin.
    const double w = 2.0 * M_PI * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    const double n = static_cast<double>(to - from);
    for (size_t i = from; i < to; ++i)
    {
        // The Hann weight rises from 0 at `from` towards 1 mid-window, which damps leakage from
        // neighbouring frequencies such as the 440 Hz fundamental next to 880 Hz.
        const double win = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i - from) / n);
        const double y = win * s[i][0] + c * s1 - s2;
        s2 = s1;
        s1 = y;
    }
    // |X|² = s1² + s2² − c·s1·s2. The max clips a rounding-level negative, and dividing by the
    // window length lets windows of different sizes be compared.
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / n;
}

// Counts upward zero crossings in the left side. The frequency is (crossings − 1) full cycles over
// the frames between the first and last crossing. With fewer than two crossings it returns 0.
double crossingFrequency(const Signal& s, size_t from, size_t to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
    {
        const float a = s[i - 1][0], b = s[i][0];
        if (a < 0.0f && b >= 0.0f)
        {
            // Linear interpolation of the crossing point. For example, a = −0.5 and b = 0.5 give t
            // = (i − 1) + 0.5, halfway between the two frames.
            const double t = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) / (last - first) * rate;
}

// ---------------------------------------------------------------------------------------------

TEST(SpaceSection, TapeReturnsOneUnfilteredEchoAfterTheDelay)
{
    // A 500 ms delay at 48 kHz is 24000 frames. With no wash and no feedback, only that one frame
    // may be non-zero, and only on the side that was fed.
    auto space = makeSpace(settings(hall, tape, 0.0f, 1.0f, 500.0f, 0.0f));
    const auto out = run(*space, impulse(72000, { 0.01f, 0.0f }));
    for (size_t i = 0; i < out.size(); ++i)
    {
        if (i == 24000)
        {
            EXPECT_NEAR(out[i][0], tanh001, 1e-7);
            EXPECT_EQ(out[i][1], 0.0f);
        }
        else
        {
            ASSERT_EQ(out[i][0], 0.0f) << i;
            ASSERT_EQ(out[i][1], 0.0f) << i;
        }
    }
}

TEST(SpaceSection, PatternsPlaceTheirTaps)
{
    struct Tap
    {
        size_t frame, side;
        float value;
    };
    struct Case
    {
        const char* name;
        int pattern;
        Frame in;
        std::vector<Tap> taps;   // everything else is exactly 0
    };
    // Exact tap positions and levels; every other frame must be exactly zero. 18000 is 0.75 of the
    // 24000-frame delay and 7680 is 0.32 of it. Multi Tap is the only case here that puts a tap on
    // the unfed side.
    const Case cases[] {
        { "Multi Tap", multiTap, { 0.1f, 0.0f }, { { 18000, 0, 0.0169436f }, { 24000, 0, 0.0548174f }, { 18000, 1, 0.0279070f } } },
        { "Slap", slap, { 0.1f, 0.0f }, { { 7680, 0, 0.0677742f }, { 24000, 0, 0.0318938f } } },
        { "Ping Pong, right input", pingPong, { 0.0f, 0.1f }, { { 24000, 1, 0.0259941f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto space = makeSpace(settings(hall, c.pattern, 0.0f, 1.0f, 500.0f, 0.0f));
        const auto out = run(*space, impulse(72000, c.in));
        for (size_t i = 0; i < out.size(); ++i)
            for (size_t ch = 0; ch < 2; ++ch)
            {
                // A value of 0 means "must be exactly silent", so no case can list a tap whose
                // expected level is 0.
                float expected = 0.0f;
                for (const auto& t : c.taps)
                    if (t.frame == i && t.side == ch)
                        expected = t.value;
                if (expected == 0.0f)
                    ASSERT_EQ(out[i][ch], 0.0f) << "frame " << i << " side " << ch;
                else
                    EXPECT_NEAR(out[i][ch], expected, 1e-6) << "frame " << i << " side " << ch;
            }
    }
}

TEST(SpaceSection, DelayTimeIsHeldToItsRange)
{
    // Each pair is a requested time in ms and the frame of its first echo. 10 ms clamps up to 1680
    // frames (35 ms), and 5000 ms clamps down to 60000 frames (1250 ms). These are the same
    // extremes StaysBoundedAndDiesAway uses.
    const std::array<std::array<float, 2>, 2> cases { { { 10.0f, 1680.0f }, { 5000.0f, 60000.0f } } };
    for (const auto& c : cases)
    {
        auto space = makeSpace(settings(hall, tape, 0.0f, 1.0f, c[0], 0.0f));
        const auto out = run(*space, impulse(70000, { 0.01f, 0.01f }));
        EXPECT_EQ(firstNonZero(out), static_cast<size_t>(c[1])) << c[0] << " ms";
    }
}

TEST(SpaceSection, PingPongCrossesTheFeedbackBetweenTheSides)
{
    auto space = makeSpace(settings(hall, pingPong, 0.0f, 1.0f, 500.0f, 0.5f));
    const auto out = run(*space, impulse(72000, { 0.01f, 0.0f }));
    const size_t T = 24000;

    // A left-only impulse echoes on the left within the first delay. The right side stays exactly
    // silent until the feedback crosses over, and the next repeat lands on the right at half
    // level.
    EXPECT_NEAR(sideSum(out, 0, T, 2 * T), tanh001, 1e-7);
    EXPECT_EQ(sideSum(out, 1, 0, 2 * T), 0.0);
    EXPECT_NEAR(sideSum(out, 1, 2 * T, 3 * T), 0.5 * tanh001, 1e-7);
    EXPECT_EQ(sideSum(out, 0, 2 * T, 3 * T), 0.0);
}

TEST(SpaceSection, TapeRepeatsFallByTheFeedback)
{
    auto space = makeSpace(settings(hall, tape, 0.0f, 1.0f, 500.0f, 0.5f));
    const size_t T = 24000;
    const auto out = run(*space, impulse(6 * T + 1, { 0.01f, 0.0f }));
    for (size_t k = 1; k <= 5; ++k)
    {
        // Each repeat is the previous one times the 0.5 feedback: repeat k carries
        // 0.5^(k−1)·tanh001. It is checked to a relative 1e-4.
        const double expected = std::pow(0.5, static_cast<double>(k - 1)) * tanh001;
        EXPECT_NEAR(sideSum(out, 0, k * T, (k + 1) * T), expected, 1e-4 * expected) << "repeat " << k;
    }
}

TEST(SpaceSection, TimeChangeCrossfadesTheOldAndNewReads)
{
    // 300 ms is 14400 frames and 600 ms is 28800 frames.
    const auto before = settings(hall, tape, 0.0f, 1.0f, 300.0f, 0.0f);
    auto after = before;
    after.time = 600.0f;

    // While on: the old read fades out with the smoothstep of the 45 ms fade.
    {
        auto space = makeSpace(before);
        Signal out(30000);
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (i == 14000)
                space->set(after);
            out[i] = space->tick(i == 0 ? Frame { 0.01f, 0.01f } : Frame { 0.0f, 0.0f });
        }
        // The 45 ms fade lasts 2160 frames. The change is set just before the tick at frame 14000,
        // and the old read's echo lands at frame 14400, which is 401 fade steps in. So the fade
        // counter already advances on the tick that receives the change. The old gain is 1 −
        // smoothstep(x).
        const float x = 401.0f / 2160.0f;
        EXPECT_NEAR(out[14400][0], tanh001 * (1.0f - x * x * (3.0f - 2.0f * x)), 1e-6);
        EXPECT_NEAR(out[28800][0], tanh001, 1e-6);
    }

    // While off: the change applies at once.
    {
        auto off = before;
        off.mode = false;
        auto space = makeSpace(off);
        space->set(after);
        const auto out = run(*space, impulse(30000, { 0.01f, 0.01f }));
        // When off, there is no crossfade, so the only echo comes straight from the new 600 ms
        // read.
        EXPECT_EQ(firstNonZero(out), 28800u);
        EXPECT_NEAR(out[28800][0], tanh001, 1e-7);
    }

    // A third value set during the crossfade waits for its end.
    {
        // 900 ms is 43200 frames. The fade starting at 14000 ends at 16160. Until then the pair
        // stays 14400/28800 even after the third value arrives at 15000. On the tick at 16160 the
        // pending value takes over, with the finished read becoming previous.
        auto space = makeSpace(before);
        auto third = before;
        third.time = 900.0f;
        for (size_t i = 0; i < 17000; ++i)
        {
            if (i == 14000)
                space->set(after);
            if (i == 15000)
                space->set(third);
            space->tick({ 0.0f, 0.0f });
            if (i == 15000 || i == 16159)
            {
                EXPECT_EQ(space->previousTime, 14400.0f) << i;
                EXPECT_EQ(space->currentTime, 28800.0f) << i;
            }
            if (i == 16160)
            {
                EXPECT_EQ(space->previousTime, 28800.0f);
                EXPECT_EQ(space->currentTime, 43200.0f);
            }
        }
    }
}

TEST(SpaceSection, ReverbReturnHoldsNoDirectSignal)
{
    // Settings before prepare, after prepare, and after prepare with another room first.
    for (int order = 0; order < 3; ++order)
    {
        SCOPED_TRACE(order);
        const auto s = settings(hall, tape, 1.0f, 0.0f, 500.0f, 0.0f);
        std::unique_ptr<prism::Soundscape> space;
        if (order == 0)
            space = makeSpace(s);
        else
        {
            space = std::make_unique<prism::Soundscape>();
            space->prepare(rate);
            if (order == 2)
            {
                auto other = s;
                other.room = roomRoom;
                space->set(other);
                // One tick with the other room, so that room is actually in use before the hall is
                // set over it.
                space->tick({ 0.0f, 0.0f });
            }
            space->set(s);
        }
        const auto out = run(*space, impulse(3000, { 0.1f, 0.0f }));
        // The return must be exactly silent for the first 1214 frames, with no dry leak in any of
        // the three orders, and then carry the reverb from frame 1214.
        for (size_t i = 0; i < 1214; ++i)
            ASSERT_EQ(out[i], (Frame { 0.0f, 0.0f })) << i;
        EXPECT_NE(out[1214][0], 0.0f);
    }
}

TEST(SpaceSection, ShimmerAddsTheOctaveAbove)
{
    // Sends a 440 Hz tone through the room with wash only. It measures 880 Hz over the last two
    // seconds, skipping the first second of build-up.
    auto octaveLevel = [](int room)
    {
        auto space = makeSpace(settings(room, tape, 1.0f, 0.0f, 500.0f, 0.0f));
        const auto out = run(*space, tone(3 * 48000, 440.0, 0.3f));
        return magnitudeAt(out, 880.0, 48000, 3 * 48000);
    };
    const double shimmerLevel = octaveLevel(shimmer);
    const double hallLevel = octaveLevel(hall);
    // 12 dB is a magnitude ratio of about 3.98 over the plain hall.
    EXPECT_GT(20.0 * std::log10(shimmerLevel / hallLevel), 12.0);
}

TEST(SpaceSection, ReverseTurnsAFallingChirpIntoRisingOnes)
{
    const float time = 1000.0f;
    auto space = makeSpace(settings(hall, reverse, 0.0f, 1.0f, time, 0.0f));
    const size_t n = 3 * 48000;
    Signal in(n, Frame { 0.0f, 0.0f });
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        // The frequency falls linearly from 4000 Hz towards 200 Hz over the three seconds. Phase
        // is accumulated in cycles so the sweep stays continuous.
        const double hz = 4000.0 - 3800.0 * static_cast<double>(i) / static_cast<double>(n);   // falling
        phase += hz / rate;
        const auto v = static_cast<float>(0.3 * std::sin(2.0 * M_PI * phase));
        in[i] = { v, v };
    }
    const auto out = run(*space, in);

    // The first head dominates while the window phase is near 0.5: between 0.375 and 0.625 of
    // each period of span / 2 frames. Compare the frequency in the two halves of that stretch.
    const double span = std::min(0.72 * time * 48.0, 0.24 * rate);
    const auto period = static_cast<size_t>(span / 2.0);
    int rising = 0, periods = 0;
    for (size_t start = 60000; start + period < n; start += period)
    {
        // Each start is snapped down to a multiple of the period. a, mid and b then sit 2160, 2880
        // and 3600 frames into it.
        const size_t a = start - start % period + period * 3 / 8;
        const size_t mid = start - start % period + period / 2;
        const size_t b = start - start % period + period * 5 / 8;
        const double f1 = crossingFrequency(out, a, mid);
        const double f2 = crossingFrequency(out, mid, b);
        ++periods;
        if (f2 > f1)
            ++rising;
    }
    // From frame 60000 to the end there are about 14 periods, so more than 10 shows the loop
    // really ran. Every one of them must read as rising.
    ASSERT_GT(periods, 10);
    EXPECT_EQ(rising, periods);
}

TEST(SpaceSection, OrbitMovesTheSidesApartWithItsPhase)
{
    auto space = makeSpace(settings(hall, orbit, 0.0f, 1.0f, 500.0f, 0.0f));
    const size_t n = 4 * 48000;
    // A click every 50 ms on both sides; each click's echo is expected 24000 frames later.
    const size_t spacing = 2400;
    Signal in(n, Frame { 0.0f, 0.0f });
    for (size_t i = 0; i < n; i += spacing)
        in[i] = { 0.1f, 0.1f };
    const auto out = run(*space, in);

    // The echo's position on one side is the output-weighted mean frame over the window.
    auto centroid = [&out](size_t ch, size_t from, size_t to)
    {
        double m = 0.0, w = 0.0;
        for (size_t i = from; i < to; ++i)
        {
            m += static_cast<double>(i) * out[i][ch];
            w += out[i][ch];
        }
        return m / w;
    };

    double widest = 0.0;
    // Windows of ±400 frames around each expected echo, stopping where a window would run past the
    // end.
    for (size_t t = 0; t + 24000 + 400 < n; t += spacing)
    {
        const size_t expected = t + 24000;
        const double left = centroid(0, expected - 400, expected + 400);
        const double right = centroid(1, expected - 400, expected + 400);
        const double difference = left - right;   // 2 m at the echo
        // The sign of the left-minus-right offset must follow a 0.37 Hz sine at the echo's frame.
        // Near its zero crossings (|sin| ≤ 0.1) only the size bound is checked.
        const double orbitNow = std::sin(2.0 * M_PI * 0.37 * static_cast<double>(expected) / rate);
        // The sides never separate by more than 577 frames. The later check that the widest
        // exceeds 560 shows the full swing is actually reached.
        EXPECT_LE(std::abs(difference), 577.0) << t;
        if (std::abs(orbitNow) > 0.1)
            EXPECT_EQ(difference > 0.0, orbitNow > 0.0) << t;
        widest = std::max(widest, std::abs(difference));
    }
    EXPECT_GT(widest, 560.0);
}

TEST(SpaceSection, SwitchingOffSilencesAndForgets)
{
    const auto onSettings = settings(hall, tape, 0.0f, 1.0f, 500.0f, 0.5f);
    auto offSettings = onSettings;
    offSettings.mode = false;
    auto space = makeSpace(onSettings);

    // Play a tone for a second, then switch off: silent from 60 ms after the switch.
    run(*space, tone(48000, 300.0, 0.5f));
    space->set(offSettings);
    const auto fading = run(*space, tone(12000, 300.0, 0.5f));
    // The first frame after switching off is still non-zero, so output fades rather than cutting.
    // From index 2879, the 2880th frame (60 ms), everything must be exactly zero.
    EXPECT_NE(fading[0][0], 0.0f);
    for (size_t i = 2879; i < fading.size(); ++i)
        ASSERT_EQ(fading[i], (Frame { 0.0f, 0.0f })) << i;

    // On again: what was played before the switch does not return; new input comes back one
    // delay time later.
    space->set(onSettings);
    const size_t newInput = 6000;
    // The impulse at frame 6000 should first sound at 30000. Any earlier output would be material
    // stored before the switch, which the 0.5 feedback would otherwise still be repeating.
    const auto out = run(*space, impulse(40000, { 0.01f, 0.01f }, newInput));
    EXPECT_EQ(firstNonZero(out), newInput + 24000);
}

TEST(SpaceSection, StaysBoundedAndDiesAway)
{
    const size_t noiseLength = 10 * 48000;
    Signal noise(noiseLength);
    std::uint32_t x = 1;
    for (auto& f : noise)
    {
        for (auto& v : f)
        {
            // A fixed-seed linear congruential generator, so every run hears the same noise. The
            // top 24 bits scaled by 2^−23 minus 1 give values in [−1, 1).
            x = x * 1664525u + 1013904223u;
            v = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
        }
    }

    // 6 patterns × 2 extreme delay times × 6 rooms, each with full wash, full echo and 0.82
    // feedback on ten seconds of full-scale noise.
    for (int pattern = 0; pattern < 6; ++pattern)
        for (float time : { 35.0f, 1250.0f })
            for (int room = 0; room < 6; ++room)
            {
                SCOPED_TRACE(testing::Message() << "pattern " << pattern << " time " << time << " room " << room);
                auto space = makeSpace(settings(room, pattern, 1.0f, 1.0f, time, 0.82f));
                float peak = 0.0f;
                for (const auto& f : noise)
                {
                    const auto y = space->tick(f);
                    ASSERT_TRUE(std::isfinite(y[0]) && std::isfinite(y[1]));
                    peak = std::max({ peak, std::fabs(y[0]), std::fabs(y[1]) });
                }
                EXPECT_LT(peak, 50.0f);

                // The echo path alone dies away in silence (the room only feeds the reverb).
                if (room != 0)
                    continue;
                // Wash goes to 0 so only the echo path is heard. After a minute of silence, the
                // last second must be below 1e-3 on both sides.
                space->set(settings(room, pattern, 0.0f, 1.0f, time, 0.82f));
                float tail = 0.0f;
                for (size_t i = 0; i < 60 * 48000; ++i)
                {
                    const auto y = space->tick({ 0.0f, 0.0f });
                    if (i >= 59 * 48000)
                        tail = std::max({ tail, std::fabs(y[0]), std::fabs(y[1]) });
                }
                EXPECT_LT(tail, 1e-3f);
            }
}

TEST(SpaceSection, NonFiniteInputActsAsSilence)
{
    for (int room : { hall, shimmer, aftervexla })
    {
        SCOPED_TRACE(room);
        const auto s = settings(room, pingPong, 1.0f, 1.0f, 120.0f, 0.6f);
        // Tone only for the first half second, so the second half compares the tails.
        auto in = tone(48000, 220.0, 0.5f, 0, 24000);
        auto zeroed = in;
        in[1000] = { std::nanf(""), 0.2f };
        in[1001] = { 0.2f, -INFINITY };
        in[1002] = { INFINITY, std::nanf("") };
        for (size_t i = 1000; i <= 1002; ++i)
            zeroed[i] = { 0.0f, 0.0f };

        // Two sections with identical settings, so the only difference between the runs is the
        // three bad frames.
        auto a = makeSpace(s);
        auto b = makeSpace(s);
        const auto withBad = run(*a, in);
        const auto withZero = run(*b, zeroed);
        // Byte-for-byte equality: replacing a bad value with zero must give exactly the same
        // output, not merely close output.
        EXPECT_EQ(0, std::memcmp(withBad.data(), withZero.data(), withBad.size() * sizeof(Frame)));
    }
}

TEST(SpaceSection, HugeInputLeavesTheReturnFiniteAndTheEchoWorking)
{
    for (float wash : { 1.0f, 0.0f })
    {
        SCOPED_TRACE(wash);
        auto space = makeSpace(settings(abyss, tape, wash, 1.0f, 500.0f, 0.0f));
        const size_t n = 5 * 48000;
        const size_t toneStart = 3 * 48000;
        Signal in = tone(n, 440.0, 0.3f, toneStart);
        // One second at +3e38, then one at −3e38, then silence until the tone starts at 3 s.
        for (size_t i = 0; i < 2 * 48000; ++i)
            in[i] = i < 48000 ? Frame { 3e38f, 3e38f } : Frame { -3e38f, -3e38f };
        const auto out = run(*space, in);
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE(std::isfinite(out[i][0]) && std::isfinite(out[i][1])) << i;

        if (wash == 0.0f)
            for (size_t i = toneStart + 24000; i < n; ++i)
                ASSERT_NEAR(out[i][0], std::tanh(in[i - 24000][0]), 1e-6) << i;
    }
}

TEST(SpaceSection, OddSampleRates)
{
    for (double sr : { 1.0, 100.0, 8000.0, 44100.0, 96000.0, 192000.0, 768000.0 })
    {
        SCOPED_TRACE(sr);
        auto space = std::make_unique<prism::Soundscape>();
        // Here prepare comes before set, the reverse of makeSpace. The rates run from 1 Hz to 768
        // kHz.
        space->prepare(sr);
        space->set(settings(hall, tape, 0.5f, 1.0f, 500.0f, 0.43f));
        // One second of frames, but at least 64 so the lowest rates still run some ticks.
        const auto n = std::max<size_t>(static_cast<size_t>(sr), 64);
        const auto out = run(*space, impulse(n, { 0.5f, 0.5f }));
        for (const auto& f : out)
            ASSERT_TRUE(std::isfinite(f[0]) && std::isfinite(f[1]));

        if (sr >= 8000.0)
        {
            // With the echo return alone, the first echo is exactly half a second late.
            auto echoOnly = std::make_unique<prism::Soundscape>();
            echoOnly->prepare(sr);
            echoOnly->set(settings(hall, tape, 0.0f, 1.0f, 500.0f, 0.43f));
            const auto echoed = run(*echoOnly, impulse(n, { 0.5f, 0.5f }));
            // Half a second in frames, for example 22050 at 44100 Hz. This is only checked from 8
            // kHz up.
            EXPECT_EQ(firstNonZero(echoed), static_cast<size_t>(0.5 * sr));
        }
    }
}

} // namespace
