// The grain cloud against a plain reference: the cloud written out again from its formulas in
// double precision, every grain read slot by slot on the frame it plays (no voice lanes, no
// reduced increments, no folded levels, no cached steps). Both run over a seeded sweep of live and
// sample sources, the three triggers and windows, densities up to a full cloud of 64 grains, pitch,
// spray, spread, reverse, scan, freeze, the position gesture and note following, with settings
// moving block by block; every output sample must agree within 1e-5 of full scale. So the wet
// level as the number of grains changes (the gain follower and the output saturator), the window
// shapes and the spawn geometry cannot move unnoticed.

#include "PlainReference.h"
#include "engine/Granular.h"
#include "engine/SampleStore.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using plainref::Draw;
using plainref::mixBits;
using plainref::PlainRamp;
using plainref::pi;

// Restates the grain cloud in double precision, one frame per tick. Each tick updates the input
// power and the freeze latch, records the live history unless blocked, advances the envelope and
// scan, sets the drive from the trigger, spawns when the countdown runs out, and sums every active
// grain through its window. The sum goes through the gain follower and the saturator, then is
// crossfaded with the dry input by the mix ramp. The test drives it and prism::GrainCloud with
// identical calls in identical order.
class PlainCloud
{
public:
    // One slot. A null asset means the grain reads the live history. The increment is signed, and
    // negative plays in reverse. The level is the drive at spawn, and age counts frames up to
    // length.
    struct Grain
    {
        const prism::SampleAsset* asset = nullptr;
        double position = 0.0, increment = 1.0, level = 0.0, gainLeft = 0.0, gainRight = 0.0;
        int age = 0, length = 1, window = 0;
        bool active = false;
    };

    void prepare(double rate)
    {
        // The rate is floored at 8000, so the history never holds less than 3.2 s of 8 kHz frames.
        // At 48000 it holds 153616 frames.
        sr = std::max(rate, 8000.0);
        reset();
        for (auto& h : history)
            h.assign(static_cast<size_t>(std::floor(3.2 * sr)) + 16, 0.0);
        // The tables have 2049 points, so the interpolation in tick can read entry i + 1 when i is
        // 2047.
        for (int i = 0; i <= 2048; ++i)
        {
            const double x = i / 2048.0;
            windows[0][static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * pi * x);
            windows[1][static_cast<size_t>(i)] = std::sin(pi * x);
            windows[2][static_cast<size_t>(i)] = std::max(1.0 - std::abs(2.0 * x - 1.0), 0.0);
        }
        // A one-pole coefficient with a 12 ms time constant. At 48000 it is 1 - exp(-1/576), about
        // 0.00173.
        gainCoef = 1.0 - std::exp(-1.0 / (0.012 * sr));
        // Zeroing freezeSpan forces the next setSettings to recompute it at the new rate.
        freezeSpan = 0.0;
        setSettings(settings);
        // A 40 ms ramp, which is 1920 frames at 48000. jump starts it at the target with no glide.
        mix.length = static_cast<int>(std::floor(0.04 * sr));
        mix.jump(settings.enabled ? settings.mix : 0.0);
    }

    void reset()
    {
        for (auto& g : grains)
            g.active = false;
        for (auto& h : history)
            std::fill(h.begin(), h.end(), 0.0);
        writePos = filled = 0;
        countdown = scanPhase = envelopeLevel = power = 0.0;
        noteIndex = 0;
        // The generator restarts from the seed plus one, so the same seed always repeats the same
        // draws.
        rngState = static_cast<std::uint32_t>(settings.seed + 1);
        gain = 1.0;
        liveFrozen = spawning = false;
    }

    void setSettings(const prism::GrainSettings& s)
    {
        if (s.seed != settings.seed)
            rngState = static_cast<std::uint32_t>(s.seed + 1);
        // These are the history frames a grain needs before a live freeze may latch. Pitches below
        // zero count as unison. For example, 300 ms at +12 semitones gives (0.3 × 2 + 0.02) ×
        // 48000 = 29760.
        if (s.pitch != settings.pitch || s.size != settings.size || freezeSpan == 0.0)
            freezeSpan = (s.size / 1000.0 * std::max(std::pow(2.0, s.pitch / 12.0), 1.0) + 0.02) * sr;
        // The countdown is rescaled so the wait keeps its share of the new interval. Going from
        // 100 to 200 grains per second halves it. Densities under 2 count as 2.
        if (s.density != settings.density)
            countdown *= std::max<double>(settings.density, 2.0) / std::max<double>(s.density, 2.0);
        // Clearing spawning makes the next frame with drive reset the countdown, so a grain starts
        // at once.
        if (! s.enabled || s.source != settings.source || s.trigger != settings.trigger)
            spawning = false;
        settings = s;
        mix.setTarget(s.enabled ? std::clamp<double>(s.mix, 0.0, 1.0) : 0.0);
    }

    void setNotes(const std::array<int, 128>& list, int count, int newRoot, bool follow)
    {
        notes = list;
        // Counts outside 0..128 are clamped. A count of zero turns note following off in spawn.
        noteCount = std::clamp(count, 0, 128);
        root = newRoot;
        followNotes = follow;
    }

    std::array<double, 2> tick(std::array<float, 2> in, double envelope, bool notesHeld)
    {
        const double m = mix.next();
        const bool sample = settings.source == 1;
        // A disabled sample cloud whose mix has reached zero returns dry before anything updates.
        // A live cloud goes on recording its history until the check below.
        if (! settings.enabled && m == 0.0 && sample)
        {
            stopAll();
            return { in[0], in[1] };
        }
        const double peak = std::max(std::abs(in[0]), std::abs(in[1]));
        // The slow power estimate of the louder channel decides when the freeze may latch.
        power += (peak * peak - power) * 0.001;
        if (! settings.freeze)
            liveFrozen = false;
        else if (! liveFrozen)
            liveFrozen = filled > freezeSpan && power > 1e-7;
        // A frozen sample cloud keeps its envelope and scan. A frozen live cloud also stops
        // recording.
        const bool blocked = (sample && settings.freeze) || (! sample && liveFrozen);
        const int n = static_cast<int>(history[0].size());
        if (! blocked && ! sample)
        {
            history[0][static_cast<size_t>(writePos)] = in[0];
            history[1][static_cast<size_t>(writePos)] = in[1];
            writePos = (writePos + 1) % n;
            // filled stops 8 short of the ring size, which keeps the live span in spawn below the
            // ring.
            filled = std::min(filled + 1, n - 8);
        }
        if (! blocked)
        {
            // The drive from the input is six times the envelope, capped at 1. An envelope of 0.1
            // gives 0.6.
            envelopeLevel = std::clamp(6.0 * envelope, 0.0, 1.0);
            // The scan wraps into [0, 1) for either sign. A scan of 1 sweeps the whole source in 5
            // s.
            scanPhase += settings.scan * 0.2 / sr;
            scanPhase -= std::floor(scanPhase);
        }
        if (! settings.enabled && m == 0.0)
        {
            stopAll();
            return { in[0], in[1] };
        }

        // Drone always drives fully. MIDI drives while notes are held. Input follows the envelope.
        double d = settings.trigger == 2 ? 1.0 : (settings.trigger == 1 ? (notesHeld ? 1.0 : 0.0) : envelopeLevel);
        // A live source with silent input and under 32 recorded frames gets no drive.
        const bool quiet = ! sample && peak < 1e-7 && filled < 32;
        if (quiet)
            d = 0.0;
        // When the drive starts, the first attempt happens on this very frame.
        if (d >= 1e-4 && ! spawning)
            countdown = 0.0;
        spawning = ! quiet && d >= 1e-4;
        // Spawn attempts keep their schedule even when spawn returns early. The interval is
        // jittered by up to ±22.5% at full spray, so 100 grains per second at 48000 gives 480 ±
        // 108 frames.
        if (countdown <= 0.0)
        {
            spawn(d);
            countdown += sr / std::max<double>(settings.density, 2.0) * (1.0 + (random() - 0.5) * settings.spray * 0.45);
        }
        countdown -= 1.0;

        double sumL = 0.0, sumR = 0.0;
        int count = 0;
        for (auto& g : grains)
        {
            if (! g.active)
                continue;
            // This is the window phase. Age 150 of length 300 gives x = 1024, the peak of the Hann
            // table. The value is then interpolated linearly between the two neighbouring entries.
            const double x = g.age * 2048.0 / g.length;
            const int i = std::clamp(static_cast<int>(x), 0, 2047);
            const double f = x - i;
            const auto& w = windows[static_cast<size_t>(g.window)];
            const double amplitude = ((1.0 - f) * w[static_cast<size_t>(i)] + f * w[static_cast<size_t>(i + 1)]) * g.level;
            sumL += read(g, 0) * amplitude * g.gainLeft;
            sumR += read(g, 1) * amplitude * g.gainRight;
            g.position += g.increment;
            ++g.age;
            ++count;
            if (g.age >= g.length)
                g.active = false;
        }
        // The level target falls with the square root of the grain count: 4 grains give 0.85, and
        // none gives 1.7.
        gain += (1.7 / std::sqrt(std::max(count, 1)) - gain) * gainCoef;
        // The output is bounded by ±1.4 and stays close to linear for small sums.
        const double wetL = 1.4 * std::tanh(sumL * gain / 1.4), wetR = 1.4 * std::tanh(sumR * gain / 1.4);
        return { in[0] * (1.0 - m) + wetL * m, in[1] * (1.0 - m) + wetR * m };
    }

    // These fields are public so the test can set them exactly as it sets the same fields on the
    // cloud.
    prism::GrainSettings settings;
    const prism::SampleAsset* sampleSource = nullptr;
    bool positionOverridden = false;
    double positionOverride = 0.7;

private:
    double random()
    {
        rngState = mixBits(rngState + 0x9e3779b9u);
        // The top 24 bits give a value in [0, 1).
        return (rngState >> 8) / 16777216.0;
    }

    void stopAll()
    {
        for (auto& g : grains)
            g.active = false;
    }

    void spawn(double d)
    {
        const bool sample = settings.source == 1;
        // The short 31-frame asset, a null asset and under 32 live frames all produce no grain.
        if (d < 1e-4 || ! settings.enabled)
            return;
        if (sample && (sampleSource == nullptr || sampleSource->left.size() < 32))
            return;
        if (! sample && filled < 32)
            return;
        Grain* g = nullptr;
        for (auto& slot : grains)
            if (! slot.active)
            {
                g = &slot;
                break;
            }
        // With every slot busy the attempt is dropped, and no random draws are spent.
        if (g == nullptr)
            return;

        // Four draws per spawn, in this order: direction, pitch jitter, pan and position jitter.
        // The live checks below can still reject the grain after all four are taken.
        const double direction = random() < settings.reverse ? -1.0 : 1.0;
        double semitones = settings.pitch + (random() - 0.5) * settings.spray * 0.8;
        if (sample && followNotes && noteCount > 0)
        {
            // Held notes are used in turn, as offsets from the root. Note 67 over root 60 adds 7
            // semitones.
            semitones += notes[static_cast<size_t>(noteIndex % noteCount)] - root;
            noteIndex = (noteIndex + 1) % noteCount;
        }
        const double sourceRate = sample ? sampleSource->sampleRate : sr;
        const double increment = direction * std::pow(2.0, semitones / 12.0) * (sourceRate / sr);
        // The size is clamped to 10..400 ms, with at least 32 frames. 5 ms at 48000 becomes 480
        // frames.
        int length = std::max(32, static_cast<int>(std::clamp<double>(settings.size, 10.0, 400.0) * sr / 1000.0));
        // The gains below are constant power, since their squares sum to 1. A pan of 0 gives 0.707
        // on each side.
        const double pan = (random() - 0.5) * settings.spread;
        double p = positionOverridden ? std::min(positionOverride, 0.999999)
                                      : std::min<double>(settings.position, 0.999999) + scanPhase;
        p += (random() - 0.5) * settings.spray * 0.55;
        // The position is wrapped into [0, 1) after spray jitter of up to ±0.275.
        p -= std::floor(p);

        double position = 0.0;
        if (sample)
            position = p * static_cast<double>(sampleSource->left.size());
        else
        {
            const double size = static_cast<double>(history[0].size());
            // The span is the room behind the write point. It is capped by the ring size less the
            // grain, by 3 s, and by the recorded frames.
            const double span = std::min({ size - length - 8.0, 3.0 * sr, filled - 4.0 });
            if (span < 0.01 * sr)
                return;
            // The grain is shortened so its whole travel fits inside the span.
            length = std::min(length, static_cast<int>((span - 8.0) / std::abs(increment)));
            if (length < 32)
                return;
            const double travel = length * std::abs(increment) + 8.0;
            // At p = 1 the grain ends just behind the newest frame. At p = 0 it starts as far back
            // as the span allows.
            const double back = std::max(span - travel, 0.0) * (1.0 - p);
            // A forward grain starts one travel earlier and reads up to that point. A reverse
            // grain starts there and reads backwards. For example, writePos 1000 with travel 14408
            // and p = 1 gives a start of -13412. That wraps to 140204 in a 153616-frame ring.
            const double start = (writePos - 4.0) - back - (increment < 0.0 ? 0.0 : travel);
            position = std::fmod(4.0 * size + start, size);
        }
        *g = Grain { sample ? sampleSource : nullptr, position, increment, d, std::sqrt(0.5 - pan), std::sqrt(0.5 + pan),
                     0, length, std::clamp(settings.window, 0, 2), true };
    }

    double read(const Grain& g, int channel) const
    {
        const float* data = nullptr;
        size_t n = 0;
        if (g.asset != nullptr)
        {
            const auto& v = channel == 0 ? g.asset->left : g.asset->right;
            data = v.data();
            n = v.size();
        }
        if (g.asset == nullptr)
        {
            const auto& h = history[static_cast<size_t>(channel)];
            n = h.size();
            if (n < 4)
                return 0.0;
            // Live grains read the history of their channel, wrapping around its end.
            return catmullRom([&h](size_t i) { return h[i]; }, n, g.position);
        }
        if (n < 4)
            return 0.0;
        return catmullRom([data](size_t i) { return static_cast<double>(data[i]); }, n, g.position);
    }

    // The position is wrapped into [0, n), even when negative. All four neighbours wrap as well:
    // -0.5 with n = 100 uses frames 98, 99, 0 and 1. When f is 0 the result is exactly p1.
    template <typename At>
    static double catmullRom(At at, size_t n, double position)
    {
        const double size = static_cast<double>(n);
        double x = std::fmod(position, size);
        if (x < 0.0)
            x += size;
        const auto i = static_cast<size_t>(x);
        const double f = x - static_cast<double>(i);
        const double p0 = at((i + n - 1) % n), p1 = at(i), p2 = at((i + 1) % n), p3 = at((i + 2) % n);
        return p1 + 0.5 * f * (p2 - p0 + f * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + f * (3.0 * (p1 - p2) + p3 - p0)));
    }

    std::array<Grain, 64> grains {};
    std::array<std::vector<double>, 2> history;
    std::array<std::array<double, 2049>, 3> windows {};
    PlainRamp mix;
    std::array<int, 128> notes {};
    int noteCount = 0, root = 60, noteIndex = 0;
    bool followNotes = false, liveFrozen = false, spawning = false;
    // The countdown counts frames until the next spawn attempt.
    double power = 0.0, sr = 48000.0, countdown = 0.0, scanPhase = 0.0, freezeSpan = 0.0, envelopeLevel = 0.0;
    double gain = 1.0, gainCoef = 0.0;
    // writePos is the next history index to write.
    int writePos = 0, filled = 0;
    std::uint32_t rngState = 18;
};

struct GrainCase
{
    const char* what;
    double sampleRate;
    int source;      // 0 LIVE, 1 SAMPLE
    int trigger;     // 0 INPUT, 1 MIDI, 2 DRONE
    int window;      // 0 Hann, 1 Soft, 2 Triangle
    float density;   // at the start; the sweep moves it
    int seconds;
    // While settling, block sizes are still drawn, so the draw sequence stays fixed for each case
    // name.
    double settle = 0.0;  // seconds from the start with the settings held
    float quiet = 0.0f;   // when set: frozen from the start, a second of silence, then an input
                          // this quiet (its power reaches the freeze threshold only slowly)
};

void PrintTo(const GrainCase& c, std::ostream* os) { *os << c.what; }

const GrainCase grainCases[] = {
    { "live input hann", 48000.0, 0, 0, 0, 24.0f, 3 },
    { "live drone soft crowded", 44100.0, 0, 2, 1, 300.0f, 3 },
    { "live midi triangle", 96000.0, 0, 1, 2, 60.0f, 2 },
    { "live drone past a full history", 48000.0, 0, 2, 0, 80.0f, 8 },
    { "live freeze at a quiet onset", 48000.0, 0, 2, 1, 200.0f, 2, 1.5, 0.001f },
    // Without spray, attempts every 490 samples: the second finds 491 samples written, just
    // enough room for a grain.
    { "live drone right after reset", 48000.0, 0, 2, 0, 48000.0f / 490.0f, 1, 0.3 },
    { "sample drone soft", 48000.0, 1, 2, 1, 120.0f, 3 },
    { "sample input triangle crowded", 44100.0, 1, 0, 2, 400.0f, 3 },
    { "sample midi hann notes", 32000.0, 1, 1, 0, 40.0f, 3 },
};

std::unique_ptr<prism::SampleAsset> assetOf(int frames, double hz, double level)
{
    auto a = std::make_unique<prism::SampleAsset>();
    a->left.resize(static_cast<size_t>(frames));
    a->right.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
    {
        // The time axis assumes 48000 whatever the render rate, so only the tone changes between
        // assets.
        const double t = i / 48000.0;
        a->left[static_cast<size_t>(i)] = static_cast<float>(level * std::sin(2.0 * pi * hz * t));
        a->right[static_cast<size_t>(i)] = static_cast<float>(level * (0.6 * std::sin(2.0 * pi * hz * 1.5 * t) + 0.3 * std::sin(2.0 * pi * 3000.0 * t)));
    }
    return a;
}

class GrainAgainstPlainReference : public ::testing::TestWithParam<GrainCase> {};

TEST_P(GrainAgainstPlainReference, EveryOutputSampleAgrees)
{
    juce::ScopedNoDenormals noDenormals;
    const auto& c = GetParam();
    Draw draw { plainref::seedOf(c.what) };

    // A long sample, one loud enough to drive the saturator, and one too short to play.
    const auto longAsset = assetOf(96000, 220.0, 0.5);
    const auto loudAsset = assetOf(30000, 97.0, 0.95);
    const auto shortAsset = assetOf(31, 440.0, 0.5);
    // The null entry lets the sweep switch to having no sample at all.
    const prism::SampleAsset* assets[] = { longAsset.get(), loudAsset.get(), shortAsset.get(), nullptr };

    prism::GrainSettings s;
    s.enabled = true;
    s.source = c.source;
    s.trigger = c.trigger;
    s.window = c.window;
    s.density = c.density;
    // The seed comes from the case name's draws, so each run of a case repeats exactly.
    s.seed = draw.pick(65536);
    s.mix = 0.9f;
    if (c.quiet > 0.0f)
    {
        s.freeze = true;
        s.position = 1.0f;
        s.spray = 0.05f;
        s.size = 60.0f;
    }
    if (c.settle > 0.0 && c.quiet == 0.0f)
        s.spray = 0.0f;

    prism::GrainCloud cloud;
    PlainCloud plain;
    cloud.setSettings(s);
    // The settings are assigned before prepare, so reset seeds the generator from this seed,
    // matching the cloud.
    plain.settings = s;
    cloud.prepare(c.sampleRate);
    plain.prepare(c.sampleRate);

    const int frames = static_cast<int>(c.seconds * c.sampleRate);
    double f1 = draw.range(80.0, 600.0), phase = 0.0, envelope = 0.0, level = 0.6;
    std::uint32_t noise = 3;
    bool silent = false, held = true;
    double worst = 0.0, loudest = 0.0;
    int worstFrame = -1, mostGrains = 0;
    const prism::SampleAsset* source = assets[0];

    for (int start = 0; start < frames;)
    {
        const int block = 32 + draw.pick(1000);
        const bool settling = start < static_cast<int>(c.settle * c.sampleRate);
        if (! settling)
        {
            if (draw.chance(0.05))
                s.mix = draw.chance(0.2) ? 0.0f : static_cast<float>(draw.range(0.0, 1.0));
            if (draw.chance(0.03))
                s.enabled = ! s.enabled || draw.chance(0.5);
            if (draw.chance(0.05))
                s.density = static_cast<float>(draw.chance(0.3) ? draw.range(0.0, 2.0) : draw.range(2.0, 500.0));
            if (draw.chance(0.05))
                s.size = static_cast<float>(draw.range(5.0, 500.0));
            if (draw.chance(0.05))
                s.position = static_cast<float>(draw.range(0.0, 1.0));
            if (draw.chance(0.05))
                s.spray = static_cast<float>(draw.range(0.0, 1.0));
            if (draw.chance(0.05))
                s.pitch = static_cast<float>(draw.range(-24.0, 24.0));
            if (draw.chance(0.05))
                s.spread = static_cast<float>(draw.range(0.0, 1.0));
            if (draw.chance(0.05))
                s.reverse = static_cast<float>(draw.range(0.0, 1.0));
            if (draw.chance(0.05))
                s.scan = static_cast<float>(draw.range(-1.0, 1.0));
            if (draw.chance(0.04))
                s.freeze = ! s.freeze;
            if (draw.chance(0.03))
                s.window = draw.pick(3);
            if (draw.chance(0.02))
                s.seed = draw.pick(65536);
            if (draw.chance(0.02))
                s.trigger = draw.pick(3);
            if (draw.chance(0.05))
                source = assets[draw.pick(4)];
            if (draw.chance(0.03))
            {
                std::array<int, 128> list {};
                const int count = draw.pick(6);
                for (int i = 0; i < count; ++i)
                    list[static_cast<size_t>(i)] = 36 + draw.pick(48);
                const int root = 48 + draw.pick(24);
                const bool follow = draw.chance(0.7);
                cloud.setNotes(list, count, root, follow);
                plain.setNotes(list, count, root, follow);
            }
        }
        cloud.setSettings(s);
        plain.setSettings(s);
        cloud.sampleSource = source;
        plain.sampleSource = source;
        if (settling)
        {
            if (c.quiet > 0.0f)
            {
                // The first second is silent. After that the input plays at the quiet level.
                silent = start < static_cast<int>(c.sampleRate);
                level = c.quiet;
            }
        }
        else
        {
            if (draw.chance(0.05))
                silent = ! silent;
            if (draw.chance(0.05))
                held = ! held;
            if (draw.chance(0.1))
                level = draw.range(0.05, 1.0);
        }
        // The position override holds for the whole block.
        const bool gesture = ! settling && draw.chance(0.2);

        for (int i = start; i < std::min(frames, start + block); ++i)
        {
            phase += f1 / c.sampleRate;
            noise = noise * 1664525u + 1013904223u;
            const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
            std::array<float, 2> in {};
            if (! silent)
                in = { static_cast<float>(level * (0.8 * std::sin(2.0 * pi * phase) + 0.2 * white)),
                       static_cast<float>(level * (0.7 * std::sin(2.0 * pi * phase * 2.0) - 0.3 * white)) };
            // Both clouds get the same float envelope of the louder channel.
            envelope += (std::max(std::abs(in[0]), std::abs(in[1])) - envelope) * 0.003;
            const float env = static_cast<float>(envelope);

            // The position gesture lane, written before every frame while it plays.
            const float lane = static_cast<float>(0.5 + 0.5 * std::sin(i * 1.0e-4));
            cloud.positionOverridden = plain.positionOverridden = gesture;
            cloud.positionOverride = lane;
            plain.positionOverride = lane;

            const auto got = cloud.tick(in, env, held);
            const auto want = plain.tick(in, env, held);
            for (size_t ch = 0; ch < 2; ++ch)
            {
                const double diff = std::abs(got[ch] - want[ch]);
                // This records how far the output moves away from the dry input.
                loudest = std::max(loudest, std::abs(static_cast<double>(got[ch]) - in[ch]));
                // Written this way, a NaN difference also becomes the worst, and the final check
                // then fails.
                if (! (diff <= worst))
                {
                    worst = diff;
                    worstFrame = i;
                }
            }
            // Grains are counted every 64 frames, and the count is only recorded.
            if (i % 64 == 0)
            {
                int active = 0;
                for (const auto& g : cloud.grains)
                    active += g.active ? 1 : 0;
                mostGrains = std::max(mostGrains, active);
            }
        }
        start += block;
    }
    RecordProperty("largest_difference", juce::String(worst).toStdString());
    RecordProperty("largest_wet_change", juce::String(loudest).toStdString());
    RecordProperty("most_grains", mostGrains);
    EXPECT_LE(worst, 1e-5) << "largest difference at frame " << worstFrame;
}

std::string nameOf(const ::testing::TestParamInfo<GrainCase>& info)
{
    std::string s = info.param.what;
    // Any character other than a letter or digit becomes an underscore, as gtest parameter names
    // must be.
    for (auto& ch : s)
        if (! std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Sweep, GrainAgainstPlainReference, ::testing::ValuesIn(grainCases), nameOf);

} // namespace
