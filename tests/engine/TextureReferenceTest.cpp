// The texture stage against a plain reference: the stage written out again from its formulas in
// double precision, every value worked out on the frame it is used (no deferred slice section, no
// carried drive integrals, no cached steps). Both run over a seeded sweep of settings, inputs,
// sample rates and host transport (tempo changes, stops, small nudges and relocations); every
// output sample must agree within 1e-5 of full scale. A constant of the stage moved by a few
// percent (a corner, a gain, a slice shape, a crush step, a hold crossfade) shows up here.

#include "PlainReference.h"
#include "engine/Creative.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using plainref::clamp01;
using plainref::Draw;
using plainref::mixBits;
using plainref::PlainRamp;
using plainref::pi;
using plainref::smoothstep;

// A double-precision restatement of the texture stage that recomputes every coefficient, slice
// value and drive term on the frame it is used. The order it needs is: assign or set settings,
// then prepare, then setSettings and setTransport at block starts and tick once per frame. prepare
// reads the stored settings, so they must be in place before it runs.
class PlainTexture
{
public:
    void prepare(double rate)
    {
        // Rates below 8000 are raised to 8000, and every buffer and coefficient is sized from that
        // value. At 48000 the DC coefficient is exp(-2π·24/48000), about 0.99686.
        sr = std::max(rate, 8000.0);
        dcCoef = std::exp(-2.0 * pi * 24.0 / sr);
        // The bright and dark corners are capped at 0.38 of the rate. At 32000 that cap is 12160
        // Hz, so the bright corner follows the rate instead of staying at 14500.
        brightCoef = 1.0 - std::exp(-2.0 * pi * std::min(14500.0, 0.38 * sr) / sr);
        darkCoef = 1.0 - std::exp(-2.0 * pi * std::min(9200.0, 0.38 * sr) / sr);
        // The history holds a little over 2.1 seconds: 100808 samples per channel at 48000.
        for (auto& h : history)
            h.assign(static_cast<size_t>(std::floor(2.1 * sr)) + 8, 0.0);
        // The held loop buffer holds floor(0.4·sr)+8 samples, which is 19208 at 48000.
        for (auto& h : held)
            h.assign(static_cast<size_t>(std::floor(0.4 * sr)) + 8, 0.0);
        // Every smoothed parameter glides over 0.06 s, which is 2880 frames at 48000.
        for (auto* r : { &morph, &life, &drive, &fracture, &hold })
            r->length = static_cast<int>(std::floor(0.06 * sr));
        // reset clears heldReady before setSettings runs, so the hold target comes out 0. The
        // jumps then start each ramp at its target, with no glide on the first frame.
        reset();
        setSettings(settings);
        morph.jump(clamp01(settings.morph));
        life.jump(clamp01(settings.life));
        drive.jump(clamp01(settings.drive));
        fracture.jump(clamp01(settings.fracture));
        hold.jump(0.0);
    }

    void reset()
    {
        for (auto& h : history)
            std::fill(h.begin(), h.end(), 0.0);
        for (auto& h : held)
            std::fill(h.begin(), h.end(), 0.0);
        toneLow = driveLast = dcIn = dcOut = sliceOut = sliceFrom = tiltLow = {};
        seconds = beats = lfoPhase = slicePos = heldPos = 0.0;
        writePos = filled = sliceStart = fadeCount = sliceMode = activeCount = 0;
        jitter = drift = power = 0.0;
        // Lengths start at 1, so the wraps in tick never compare against or divide by zero before
        // the first trigger or capture.
        sliceLength = heldLength = 1;
        // Armed means the next tick starts a slice whatever the clock index is.
        armed = true;
        sliceValid = heldReady = false;
        hold.jump(0.0);
    }

    void setSettings(const prism::CreativeSettings& s)
    {
        // A new seed or pattern triggers a slice on the next tick instead of waiting for the clock
        // to reach its next index.
        if (s.seed != settings.seed || s.pattern != settings.pattern)
            armed = true;
        settings = s;
        morph.setTarget(clamp01(s.morph));
        life.setTarget(clamp01(s.life));
        drive.setTarget(clamp01(s.drive));
        fracture.setTarget(clamp01(s.fracture));
        // The hold fades in only when freeze is on and a loop has already been captured. A capture
        // in tick raises the target itself.
        hold.setTarget(s.freeze && heldReady ? 1.0 : 0.0);
    }

    void setTransport(double newBpm, double ppq, bool hasPosition, bool playing)
    {
        // A non-finite tempo is ignored. Other tempos are held to 20..300, so 12 becomes 20 and
        // 420 becomes 300.
        if (std::isfinite(newBpm))
            bpm = std::clamp(newBpm, 20.0, 300.0);
        // The host position is followed only when it is given, playing, finite and sync is on.
        // Otherwise beats keeps counting from the tempo in tick.
        if (hasPosition && playing && std::isfinite(ppq) && settings.sync)
        {
            // A jump of more than a quarter beat arms a new slice and stops the current one from
            // being read. A smaller nudge starts a slice only if it moves the sixteenth index.
            if (std::abs(ppq - beats) > 0.25)
            {
                armed = true;
                sliceValid = false;
            }
            beats = ppq;
        }
    }

    std::array<double, 2> tick(std::array<float, 2> input, double envelope)
    {
        const double m = morph.next(), lf = life.next(), dr = drive.next(), fr = fracture.next(), hd = hold.next();
        const double rate = settings.rate;
        const int n = static_cast<int>(history[0].size());

        // With sync the clock counts sixteenths (beats·4). Free, it runs at 2·rate+2 per second,
        // so rate 0.35 gives 2.7 triggers per second.
        const double clock = settings.sync ? beats * 4.0 : (2.0 * rate + 2.0) * seconds;
        // The small bias makes a clock that rounds to just under an integer count as that integer.
        const auto k = static_cast<long long>(std::floor(clock + 1e-8));
        // Any change of index triggers, including a relocation backwards.
        if (armed || k != lastTrigger)
        {
            armed = false;
            lastTrigger = k;
            trigger(k);
        }

        // Drift eases toward the last trigger's jitter by 0.00015 per frame, a time constant of
        // about 6667 frames.
        drift += (jitter - drift) * 0.00015;
        lfoPhase += rate / sr;
        lfoPhase -= std::floor(lfoPhase);
        const double s = std::sin(2.0 * pi * lfoPhase);
        // Activity saturates at an envelope of 0.25.
        const double a = std::clamp(4.0 * envelope, 0.0, 1.0);

        // With drift 0, LFO 0 and full activity, the cutoff is 6500+1200 = 7700 Hz. The result is
        // held to 200..12000.
        const double fc = std::clamp((drift + s) * 800.0 + 6500.0 * a + 1200.0, 200.0, 12000.0);
        const double g = 1.0 - std::exp(-2.0 * pi * fc / sr);
        // The width offset scales left by 1+w and right by 1-w. At life 0 both w and the tilt
        // weight vanish, so x equals the input exactly.
        const double w = (0.14 * s + 0.1 * drift) * lf;
        std::array<double, 2> x {};
        for (int ch = 0; ch < 2; ++ch)
        {
            const double in = input[static_cast<size_t>(ch)];
            toneLow[ch] += g * (in - toneLow[ch]);
            const double tilt = toneLow[ch] + (0.65 + 0.55 * a + 0.2 * drift) * (in - toneLow[ch]);
            x[ch] = ((1.0 - lf) * in + lf * tilt) * (ch == 0 ? 1.0 + w : 1.0 - w);
        }

        // The mean-square power is smoothed by 0.001 per frame.
        power += (0.5 * (x[0] * x[0] + x[1] * x[1]) - power) * 0.001;
        // Counts consecutive frames above the power floor, up to one second. Any quieter frame
        // resets it to 0.
        activeCount = power > 1e-7 ? std::min(activeCount + 1, static_cast<int>(sr)) : 0;

        // A new loop is captured only once the previous one has faded out (hold at 0): a quick
        // off-and-on of the freeze never rewrites a loop that is still heard.
        const int minimum = static_cast<int>(0.04 * sr);
        if (! settings.freeze)
            heldReady = false;
        else if (! heldReady && hd <= 0.0 && filled > minimum && activeCount > minimum)
        {
            // The capture takes the most recent frames before this one: at most the filled
            // history, the active run, 0.16 s (7680 at 48000) and the buffer less 2, and at least
            // 2. The current frame is not yet written at writePos.
            int count = std::min({ filled, activeCount, static_cast<int>(0.16 * sr),
                                   static_cast<int>(held[0].size()) - 2 });
            count = std::max(count, 2);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < count; ++i)
                    held[ch][static_cast<size_t>(i)] = history[ch][static_cast<size_t>(((writePos - count + i) % n + n) % n)];
            heldLength = count;
            heldPos = 0.0;
            heldReady = true;
            hold.setTarget(1.0);
        }

        const double len = sliceLength;
        const double t = slicePos / std::max(len, 1.0);
        // The edge fades each slice end over 0.0025·sr frames (120 at 48000). Position 60 of a
        // 1000-frame slice gives smoothstep(0.5).
        const double edge = smoothstep(clamp01(std::min(t, 1.0 - t) * len / (0.0025 * sr)));
        const int fadeLength = static_cast<int>(0.004 * sr);
        // After a trigger, output crossfades from the previous slice's last value over 0.004·sr
        // frames (192 at 48000), counted down by fadeCount.
        const double start = fadeCount > 0 ? smoothstep(clamp01(1.0 - fadeCount / static_cast<double>(std::max(fadeLength, 1)))) : 1.0;
        // q is that same 0.0025 s written as a share of the slice, held to 0.006..0.22.
        const double q = std::clamp(0.0025 * sr / len, 0.006, 0.22);
        // The Dropout gate opens over q, closes from 42% of the slice and never drops below 0.035.
        const double gate = 0.035 + 0.965 * smoothstep(clamp01(t / q)) * (1.0 - smoothstep(clamp01((t - 0.42) / q)));
        const double share = 0.18 + 0.82 * fr;
        // The step is trunc(24·fr²)+1 frames: 1 at fr 0, 7 at fr 0.5, 25 at fr 1.
        const double stepSize = std::trunc(24.0 * fr * fr) + 1.0;
        const double p0 = std::floor(slicePos / stepSize) * stepSize;
        const double p1 = std::max(p0 - stepSize, 0.0);
        // Each step crossfades from the previous held value over 24% of the step, at least one
        // frame.
        const double stepFade = smoothstep(clamp01((slicePos - p0) / std::max(0.24 * stepSize, 1.0)));
        // Quantiser levels are 2^(12-8fr): 4096 at fr 0, 256 at 0.5, 32 at 0.875, 16 at 1.
        const double levels = std::pow(2.0, 12.0 - 8.0 * fr);
        auto quantise = [levels](double v) { return std::round(v * levels) / levels; };
        // Drive gain spans 2..28. comp scales the shaped signal down as the gain rises, and the
        // fold rate spans 4..39.
        const double gainK = 26.0 * dr + 2.0;
        const double comp = (1.0 - 0.45 * dr) / std::sqrt(gainK);
        const double foldRate = 35.0 * dr + 4.0;
        const double b = brightCoef + (darkCoef - brightCoef) * dr;
        const double keep = 0.42 - 0.22 * dr;

        std::array<double, 2> out {};
        for (int ch = 0; ch < 2; ++ch)
        {
            // The current frame is written before any read. Slices read behind writePos, since
            // trigger places them two frames back.
            history[ch][static_cast<size_t>(writePos)] = x[ch];
            // y crossfades the live signal into the held loop by the hold ramp.
            const double y = x[ch] * (1.0 - hd) + readHeld(ch, heldPos) * hd;

            double v = y;
            if (! settings.freeze && sliceValid)
            {
                if (sliceMode == prism::Ratchet)
                    v = readHistory(ch, sliceStart + slicePos) * edge;
                else if (sliceMode == prism::Reverse)
                    v = readHistory(ch, sliceStart + len - 1.0 - slicePos) * edge;
                else if (sliceMode == prism::Dropout)
                    v = gate * y;
                else
                {
                    // Scatter holds quantised history values at step boundaries and crossfades
                    // from the previous step's value.
                    const double b0 = quantise(readHistory(ch, sliceStart + p0));
                    const double b1 = quantise(readHistory(ch, sliceStart + p1));
                    v = (b1 + (b0 - b1) * stepFade) * edge;
                }
            }
            // The slice signal is mixed with the dry y by share, then faded in from the value held
            // at the trigger.
            const double u = (share * v + (1.0 - share) * y) * start + sliceFrom[ch] * (1.0 - start);
            sliceOut[ch] = u;

            double e = 0.0;
            // Drive is only computed while morph is above 0. driveLast is updated either way, so
            // turning morph up starts from the latest sample.
            if (m > 0.0)
            {
                const double p = driveLast[ch], d = u - p, mid = 0.5 * (u + p);
                // f1 is log cosh written in a form that does not overflow. Its derivative is tanh.
                auto f1 = [](double z) { return std::abs(z) + std::log1p(std::exp(-2.0 * std::abs(z))) - std::log(2.0); };
                // h is the mean of tanh over the segment from the previous sample to this one,
                // taken as a difference quotient of log cosh. Below 0.04 the quotient would
                // cancel, so tanh at the midpoint stands in.
                const double h = std::abs(gainK * d) < 0.04 ? std::tanh(gainK * mid)
                                                             : (f1(gainK * u) - f1(gainK * p)) / (gainK * d);
                const double z = d * foldRate / 2.0;
                // sin(k·mid)·sinc(k·d/2) equals the mean of sin(k·x) over the same segment, with
                // the limit 1 used near zero.
                const double sinc = std::abs(z) < 0.001 ? 1.0 : std::sin(z) / z;
                e = h * comp + std::sin(foldRate * mid) * sinc * 0.22 * dr;
            }
            driveLast[ch] = u;
            // A one-pole DC blocker with its corner at 24 Hz.
            const double o = e - dcIn[ch] + dcCoef * dcOut[ch];
            dcIn[ch] = e;
            dcOut[ch] = o;
            tiltLow[ch] += (o - tiltLow[ch]) * b;
            // The wet signal keeps 'keep' of the part above the tilt lowpass, from 0.42 down to
            // 0.20 as drive rises.
            const double wet = tiltLow[ch] + (o - tiltLow[ch]) * keep;
            // At morph 0 the output is y exactly.
            out[ch] = m > 0.0 ? wet * m + y * (1.0 - m) : y;
        }

        if (fadeCount > 0)
            --fadeCount;
        slicePos += 1.0;
        // The slice loops until the next trigger.
        if (slicePos >= sliceLength)
            slicePos -= sliceLength;
        heldPos += 1.0;
        if (heldPos >= heldLength)
            heldPos -= heldLength;
        writePos = (writePos + 1) % n;
        // filled stops at n-2, so slice and capture bounds stay inside the ring.
        filled = std::min(filled + 1, n - 2);
        seconds += 1.0 / sr;
        // Beats advance by bpm/(60·sr) per frame, so 120 bpm at 48000 adds 1/24000 beat.
        beats += bpm / (60.0 * sr);
        return out;
    }

    prism::CreativeSettings settings;
    double dd() const { return drive.current; } int dcd() const { return drive.countdown; }

private:
    // Wraps any position, negative ones included, and interpolates linearly to the next sample
    // around the ring.
    double readHistory(int ch, double position) const
    {
        const auto& ring = history[ch];
        const double size = static_cast<double>(ring.size());
        double x = std::fmod(position, size);
        if (x < 0.0)
            x += size;
        const auto i = static_cast<size_t>(x);
        const double f = x - static_cast<double>(i);
        return (1.0 - f) * ring[i] + f * ring[(i + 1) % ring.size()];
    }

    double readHeld(int ch, double position) const
    {
        // Nothing has been captured, or the loop is too short to interpolate, so the read is
        // silent.
        if (heldLength < 2)
            return 0.0;
        const double size = heldLength;
        auto at = [&](double p)
        {
            double x = std::fmod(p, size);
            if (x < 0.0)
                x += size;
            const int i = static_cast<int>(x);
            const double f = x - i;
            return (1.0 - f) * held[ch][static_cast<size_t>(i)] + f * held[ch][static_cast<size_t>((i + 1) % heldLength)];
        };
        double x = std::fmod(position, size);
        if (x < 0.0)
            x += size;
        // Two taps half a loop apart are blended with a raised cosine. At position 0, the loop's
        // seam, w is 0 and only the opposite tap is heard.
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * x / size);
        return w * at(x) + (1.0 - w) * at(std::fmod(x + size / 2.0, size));
    }

    void trigger(long long index)
    {
        // Each slice is decided by the clock index and the seed, so the same index always gives
        // the same slice.
        const std::uint32_t r = mixBits(static_cast<std::uint32_t>(index) ^ static_cast<std::uint32_t>(settings.seed * 7919));
        // The low 16 bits map onto -1..1: 0 gives -1 and 65535 gives 1.
        jitter = (r & 0xFFFFu) / 32767.5 - 1.0;
        const int pattern = std::clamp(settings.pattern, 0, 3);
        sliceMode = pattern == 0 ? static_cast<int>((r >> 16) & 3u)
                                 : (pattern == 1 ? prism::Ratchet : (pattern == 2 ? prism::Reverse : prism::Dropout));
        static constexpr double beatShare[] = { 0.5, 0.25, 0.125, 0.0625 };
        // Synced, a slice is a fraction of a beat: at 120 bpm and 48000, 24000·0.25 = 6000 frames.
        // Free, it runs 0.018..0.1467 s.
        const double length = settings.sync ? 60.0 * sr / bpm * beatShare[(r >> 8) & 3u]
                                            : (((r >> 8) % 100u) * 0.13 / 100.0 + 0.018) * sr;
        // The upper bound is at least 32, so the clamp always has a valid range, even with little
        // history.
        const int upper = std::max(32, std::min(filled - 2, static_cast<int>(0.6 * sr)));
        sliceLength = std::clamp(static_cast<int>(length), 32, upper);
        sliceValid = filled > sliceLength + 2;
        const int n = static_cast<int>(history[0].size());
        // The slice ends two frames before writePos. Adding n keeps the start non-negative.
        sliceStart = (writePos - sliceLength + n - 2) % n;
        slicePos = 0.0;
        // sliceFrom keeps the last output as the start of the crossfade.
        sliceFrom = sliceOut;
        fadeCount = static_cast<int>(0.004 * sr);
    }

    std::array<std::vector<double>, 2> history, held;
    std::array<double, 2> toneLow {}, driveLast {}, dcIn {}, dcOut {}, sliceOut {}, sliceFrom {}, tiltLow {};
    PlainRamp morph, life, drive, fracture, hold;
    double sr = 48000.0, seconds = 0.0, beats = 0.0, bpm = 140.0, lfoPhase = 0.0, slicePos = 0.0, heldPos = 0.0;
    int writePos = 0, filled = 0, sliceStart = 0, sliceLength = 1, heldLength = 1, fadeCount = 0, sliceMode = 0;
    long long lastTrigger = -1;
    bool armed = true;
    double jitter = 0.0, drift = 0.0, power = 0.0;
    double dcCoef = 0.995, brightCoef = 1.0, darkCoef = 1.0;
    int activeCount = 0;
    bool sliceValid = false, heldReady = false;
};

struct TextureCase
{
    const char* what;
    double sampleRate;
    int pattern;
    bool sync;
    float level;        // peak of the input
    float drive;
    float life;         // only with patterns that never crush (see below)
    float fracture;
    double bpm;         // host tempo at the start; the sweep moves it
    int seconds;
    double settle = 0.0;   // when set: frozen from the start, a second of silence, then the input
                           // (quiet here: its power reaches the activity threshold only slowly),
                           // with the freeze and the level held for this many seconds
};

// Scatter is the only pattern that crushes. A crushed sample is round(v Q) / Q: a tie decided one
// way in float and the other in double would be a 1/Q step, not a difference of the stage. So
// the Scatter cases keep life at 0 (the history then holds the input samples exactly) and
// fracture where Q is a power of two (v Q exact), and their fracture does not move.
const TextureCase textureCases[] = {
    { "scatter, drive at full scale", 48000.0, 0, true, 1.0f, 0.9f, 0.0f, 0.5f, 140.0, 3 },
    { "scatter, fine crush, loud", 44100.0, 0, true, 0.95f, 0.3f, 0.0f, 0.25f, 96.0, 3 },
    { "scatter, coarse crush, free clock", 48000.0, 0, false, 0.7f, 0.6f, 0.0f, 0.875f, 120.0, 3 },
    { "scatter, no fracture, low rate", 32000.0, 0, true, 0.5f, 0.05f, 0.0f, 0.0f, 174.0, 2 },
    { "scatter, full fracture, high rate", 96000.0, 0, false, 0.9f, 1.0f, 0.0f, 1.0f, 80.0, 2 },
    { "ratchet with life", 48000.0, 1, true, 0.6f, 0.45f, 0.8f, 0.6f, 128.0, 3 },
    { "ratchet at a slow tempo", 48000.0, 1, true, 0.8f, 0.7f, 0.3f, 0.7f, 31.0, 3 },
    { "reverse with life, free", 44100.0, 2, false, 0.9f, 0.75f, 1.0f, 0.3f, 110.0, 3 },
    { "dropout with life", 48000.0, 3, true, 0.4f, 0.2f, 0.5f, 0.9f, 150.0, 3 },
    { "hold at a quiet onset", 48000.0, 1, true, 0.00095f, 0.5f, 0.5f, 0.5f, 120.0, 2, 1.5 },
};

void PrintTo(const TextureCase& c, std::ostream* os) { *os << c.what; }

// Characters other than letters and digits become underscores so the case text can serve as a test
// name.
std::string nameOf(const ::testing::TestParamInfo<TextureCase>& info)
{
    std::string s = info.param.what;
    for (auto& c : s)
        if (! std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return s;
}

class TextureAgainstPlainReference : public ::testing::TestWithParam<TextureCase> {};

TEST_P(TextureAgainstPlainReference, EveryOutputSampleAgrees)
{
    // Both the stage and the reference run with denormals flushed.
    juce::ScopedNoDenormals noDenormals;
    const auto& c = GetParam();
    // The sweep is seeded from the case text, so each case repeats exactly.
    Draw draw { plainref::seedOf(c.what) };
    // Only pattern 0 crushes, so those cases keep life, fracture and pattern fixed.
    const bool crushes = c.pattern == 0;

    prism::CreativeSettings s;
    s.morph = 0.8f;
    s.life = c.life;
    s.drive = c.drive;
    s.fracture = c.fracture;
    s.rate = 0.35f;
    s.sync = c.sync;
    s.pattern = c.pattern;
    s.seed = 1 + draw.pick(65535);
    s.freeze = c.settle > 0.0;

    prism::Creative stage;
    PlainTexture plain;
    // The stage takes its settings before prepare. The reference's prepare applies its stored
    // settings and jumps its ramps to them.
    stage.setSettings(s);
    plain.settings = s;
    stage.prepare(c.sampleRate);
    plain.prepare(c.sampleRate);

    // Input: two partials and noise at the case's level, with gaps of silence (the hold waits for
    // continuous activity) and level steps; the envelope follows the input like the engine's.
    const int frames = static_cast<int>(c.seconds * c.sampleRate);
    double bpm = c.bpm, ppq = draw.range(-1.0, 64.0);
    double f1 = draw.range(40.0, 400.0), f2 = draw.range(500.0, 9000.0);
    double phase1 = 0.0, phase2 = 0.0, envelope = 0.0, gain = 1.0;
    std::uint32_t noise = 99;
    bool silent = false;
    double worst = 0.0, loudest = 0.0;
    int worstFrame = -1;

    // probe is 1 on the one-frame block after the relocation. The next block then makes the 0.2475
    // jump.
    int probe = 0;   // steps of a jump of just under a quarter beat inside one sixteenth
    for (int start = 0; start < frames;)
    {
        int block = 32 + draw.pick(1000);
        // While settling, freeze and level stay as the case set them.
        const bool settling = start < static_cast<int>(c.settle * c.sampleRate);

        // Settings as the engine hands them over at a block start.
        if (draw.chance(0.08))
            s.morph = draw.chance(0.2) ? 0.0f : static_cast<float>(draw.range(0.0, 1.0));
        if (draw.chance(0.06))
            s.drive = static_cast<float>(draw.range(0.0, 1.0));
        if (! crushes && draw.chance(0.06))
            s.life = static_cast<float>(draw.range(0.0, 1.0));
        if (! crushes && draw.chance(0.06))
            s.fracture = static_cast<float>(draw.range(0.0, 1.0));
        if (draw.chance(0.05))
            s.rate = static_cast<float>(draw.range(0.02, 8.0));
        if (draw.chance(0.04) && ! settling)
            s.freeze = ! s.freeze;
        if (draw.chance(0.02))
            s.seed = draw.pick(65536);
        // Switches only among patterns 1..3, so a case never moves into or out of Scatter.
        if (! crushes && draw.chance(0.02))
            s.pattern = 1 + draw.pick(3);
        stage.setSettings(s);
        plain.setSettings(s);

        // Transport: tempo changes, stops, nudges on either side of a quarter beat (a larger one
        // starts a slice at once) and relocations. Now and then a probe: a relocation to just
        // after a sixteenth, one frame, then a jump of just under a quarter beat that stays inside
        // that sixteenth (no new slice).
        if (draw.chance(0.03))
            bpm = c.bpm * draw.range(0.8, 1.25);
        if (draw.chance(0.01))
            bpm = draw.chance(0.5) ? 12.0 : 420.0;   // held to 20..300
        // Nudges of 0.2..0.3 beat fall on both sides of the 0.25 threshold in setTransport.
        if (draw.chance(0.1))
            ppq += (draw.chance(0.5) ? 1.0 : -1.0) * draw.range(0.2, 0.3);
        if (draw.chance(0.04))
            ppq = draw.range(-2.0, 200.0);
        if (probe == 0 && c.sync && draw.chance(0.05))
        {
            // Lands 0.0005 beat past a sixteenth and runs one frame there. Even at 300 bpm and
            // 32000 that frame adds only about 0.00016 beat, so the 0.2475 jump stays under 0.25
            // and inside the sixteenth.
            ppq = std::floor(ppq * 4.0) / 4.0 + 0.0005;
            block = 1;
            probe = 1;
        }
        else if (probe == 1)
        {
            ppq += 0.2475;
            probe = 0;
        }
        // Playing is forced during the probe so both models follow the jump.
        const bool playing = probe == 1 || ! draw.chance(0.1);
        stage.setTransport(bpm, ppq, true, playing);
        plain.setTransport(bpm, ppq, true, playing);

        if (draw.chance(0.05) && ! settling)
            silent = ! silent;
        if (draw.chance(0.1) && ! settling)
            gain = draw.range(0.3, 1.0);
        if (settling)
            silent = start < static_cast<int>(c.sampleRate);

        for (int i = start; i < std::min(frames, start + block); ++i)
        {
            phase1 += f1 / c.sampleRate;
            phase2 += f2 / c.sampleRate;
            noise = noise * 1664525u + 1013904223u;
            const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
            double l = 0.0, r = 0.0;
            if (! silent)
            {
                l = gain * c.level * (0.6 * std::sin(2.0 * pi * phase1) + 0.25 * std::sin(2.0 * pi * phase2) + 0.15 * white);
                r = gain * c.level * (0.6 * std::sin(2.0 * pi * phase1 + 0.5) + 0.15 * std::sin(2.0 * pi * phase2) + 0.25 * white);
            }
            const std::array<float, 2> in { static_cast<float>(l), static_cast<float>(r) };
            // Both models get the same float input and an envelope built from the louder channel.
            envelope += (std::max(std::abs(in[0]), std::abs(in[1])) - envelope) * 0.002;
            const float env = static_cast<float>(envelope);

            const auto got = stage.tick(in, env);
            const auto want = plain.tick(in, env);
            for (int ch = 0; ch < 2; ++ch)
            {
                const double diff = std::abs(got[static_cast<size_t>(ch)] - want[static_cast<size_t>(ch)]);
                loudest = std::max(loudest, std::abs(static_cast<double>(got[ch])));
                // Written this way, a NaN difference also becomes the worst value and fails the
                // final check.
                if (! (diff <= worst))
                {
                    worst = diff;
                    worstFrame = i;
                }
            }
        }
        start += block;
        // The test's host position advances by the block's beats, so it moves from the stage's own
        // count only by the deliberate changes.
        ppq += block * bpm / (60.0 * c.sampleRate);
    }
    // The largest difference and the loudest output are stored as test properties for the report.
    RecordProperty("largest_difference", juce::String(worst).toStdString());
    RecordProperty("loudest_output", juce::String(loudest).toStdString());
    EXPECT_LE(worst, 1e-5) << "largest difference at frame " << worstFrame;
}

INSTANTIATE_TEST_SUITE_P(Sweep, TextureAgainstPlainReference, ::testing::ValuesIn(textureCases), nameOf);

} // namespace
