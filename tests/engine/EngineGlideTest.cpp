// Retuning while audio runs: every resonator slot glides to exactly the coefficients it would
// have had if the harmony had been set before playback, at every sample rate, and the notes a
// producer plays into the MIDI harmony ring in tune.

#include "EngineTestHelpers.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace enginetest;

namespace
{

void renderNoise(prism::Engine& engine, const prism::Settings& s, double seconds, std::uint32_t seed)
{
    const auto in = noise(static_cast<size_t>(seconds * engine.sampleRate), 0.25f, seed);
    render(engine, in, s);
}

// ---- Key change while playing --------------------------------------------------------------------

class RetuneWhilePlaying : public ::testing::TestWithParam<double> {};

TEST_P(RetuneWhilePlaying, SlotsLandOnTheCoefficientsOfTheNewKey)
{
    const double rate = GetParam();
    auto cMinor = plainSettings();
    cMinor.root = 0;
    cMinor.scale = 0;
    auto eMajor = cMinor;
    eMajor.root = 4;
    eMajor.scale = 1;

    auto running = makeEngine(cMinor, rate);
    renderNoise(*running, cMinor, 1.0, 3);
    renderNoise(*running, eMajor, 0.5, 4);

    const auto fresh = makeEngine(eMajor, rate);
    int compared = 0;
    for (int bank = 0; bank < 2; ++bank)
    {
        for (int slot = 0; slot < prism::ResonatorBank::size; ++slot)
        {
            const auto r = running->resonator(bank, slot);
            const auto f = fresh->resonator(bank, slot);
            const std::string where = "bank " + std::to_string(bank) + " slot " + std::to_string(slot);
            // Values on their targets, bit for bit.
            EXPECT_EQ(r.level, r.levelTarget) << where;
            EXPECT_EQ(r.gain, r.gainTarget) << where;
            if (f.levelTarget == 0.0f)
                continue;   // a slot the new key leaves out: silent, whatever tuning it kept
            EXPECT_EQ(r.a1, r.a1Target) << where;
            EXPECT_EQ(r.a2, r.a2Target) << where;
            EXPECT_EQ(r.b0, r.b0Target) << where;
            EXPECT_EQ(r.c1, r.c1Target) << where;
            EXPECT_EQ(r.c2, r.c2Target) << where;
            EXPECT_EQ(r.stepSin, r.stepSinTarget) << where;
            EXPECT_EQ(r.stepCos, r.stepCosTarget) << where;
            // And those targets are the new key's, as if it had been set before playback.
            EXPECT_EQ(r.level, f.level) << where;
            EXPECT_EQ(r.a1, f.a1) << where;
            EXPECT_EQ(r.a2, f.a2) << where;
            EXPECT_EQ(r.gain, f.gain) << where;
            EXPECT_EQ(r.b0, f.b0) << where;
            EXPECT_EQ(r.c1, f.c1) << where;
            EXPECT_EQ(r.c2, f.c2) << where;
            EXPECT_EQ(r.stepSin, f.stepSin) << where;
            EXPECT_EQ(r.stepCos, f.stepCos) << where;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 2 * 32) << "E major fills 32 slots in each bank";
}

INSTANTIATE_TEST_SUITE_P(Rates, RetuneWhilePlaying, ::testing::Values(44100.0, 48000.0, 96000.0, 192000.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

// ---- MIDI harmony: notes pressed while running ring at their pitch ----------------------------

// The frequency of the strongest spectral peak within +-1.5 semitones of `hz` in the left
// channel's effect signal (output minus the latency-matched dry input), by parabolic
// interpolation of the log magnitudes around the peak bin.
double peakNear(const std::vector<float>& magnitudes, int size, double rate, double hz)
{
    const auto lo = static_cast<int>(hz * std::pow(2.0, -1.5 / 12.0) * size / rate);
    const auto hi = static_cast<int>(hz * std::pow(2.0, 1.5 / 12.0) * size / rate) + 1;
    int best = lo;
    for (int b = lo; b <= hi; ++b)
        if (magnitudes[static_cast<size_t>(b)] > magnitudes[static_cast<size_t>(best)])
            best = b;
    const double a = std::log(magnitudes[static_cast<size_t>(best - 1)] + 1e-30);
    const double m = std::log(magnitudes[static_cast<size_t>(best)] + 1e-30);
    const double c = std::log(magnitudes[static_cast<size_t>(best + 1)] + 1e-30);
    const double shift = 0.5 * (a - c) / (a - 2.0 * m + c);
    return (best + shift) * rate / size;
}

struct HeldNotes
{
    std::vector<int> notes;
    std::vector<double> peaks;   // Hz, one per note: spectral peak of the left effect signal
    std::vector<double> rotors;  // Hz, one per note: the left slot's oscillator over the last second
    std::vector<double> poles;   // cents, one per note: the left slot's resonator pole angle against its target's
};

// The angle of a two-pole resonator's poles, in radians per sample.
double poleAngle(double a1, double a2) { return std::acos(std::clamp(a1 / (2.0 * std::sqrt(-a2)), -1.0, 1.0)); }

// Noise through the MIDI harmony for 1 s, the notes pressed (at the start or after that second),
// then 4 s more; the peaks are read from the last 2.7 s.
HeldNotes renderHeld(double rate, bool pressedLate)
{
    HeldNotes h;
    h.notes = { 28, 40, 44, 47, 64, 96 };
    auto s = plainSettings();
    s.midi = true;
    s.colour = 1.0f;      // no dry high band in the wet signal
    s.spectral = 0.0f;
    s.motion = 0.0f;      // no feedback delay
    s.mix = 1.0f;
    s.output = 0.0f;
    // Short resonator decay: the noise each resonator rings with spreads over many bins, so the
    // oscillator's line at the slot's frequency is what stands out.
    s.decay = 0.0f;
    auto engine = makeEngine(s, rate);

    const auto first = static_cast<size_t>(rate);
    const auto total = static_cast<size_t>(5.0 * rate);
    const auto in = noise(total, 0.2f, 17);
    if (! pressedLate)
        for (int n : h.notes)
            engine->noteOn(n);

    Stereo firstPart(first), rest(total - first);
    std::copy(in.left.begin(), in.left.begin() + static_cast<long>(first), firstPart.left.begin());
    std::copy(in.right.begin(), in.right.begin() + static_cast<long>(first), firstPart.right.begin());
    std::copy(in.left.begin() + static_cast<long>(first), in.left.end(), rest.left.begin());
    std::copy(in.right.begin() + static_cast<long>(first), in.right.end(), rest.right.begin());
    render(*engine, firstPart, s);
    if (pressedLate)
        for (int n : h.notes)
            engine->noteOn(n);
    // All but the last second in blocks; the last second frame by frame, following the phase of
    // each note's oscillator in the left bank.
    const size_t tail = static_cast<size_t>(rate);
    Stereo head(rest.size() - tail);
    std::copy(rest.left.begin(), rest.left.end() - static_cast<long>(tail), head.left.begin());
    std::copy(rest.right.begin(), rest.right.end() - static_cast<long>(tail), head.right.begin());
    auto out2 = render(*engine, head, s);
    std::vector<double> turned(h.notes.size(), 0.0), last(h.notes.size(), 0.0);
    for (size_t k = 0; k < h.notes.size(); ++k)
    {
        const auto r = engine->resonator(0, h.notes[k]);
        last[k] = std::atan2(r.sine, r.cosine);
    }
    {
        juce::ScopedNoDenormals noDenormals;
        for (size_t i = rest.size() - tail; i < rest.size(); ++i)
        {
            if ((i - (rest.size() - tail)) % 512 == 0)
                engine->setSettings(s, false);
            engine->colourTarget = s.colour;
            const auto y = engine->tick(rest.left[i], rest.right[i]);
            out2.left.push_back(y[0]);
            out2.right.push_back(y[1]);
            for (size_t k = 0; k < h.notes.size(); ++k)
            {
                const auto r = engine->resonator(0, h.notes[k]);
                const double now = std::atan2(r.sine, r.cosine);
                turned[k] += std::remainder(now - last[k], 2.0 * M_PI);
                last[k] = now;
            }
        }
    }
    for (size_t k = 0; k < h.notes.size(); ++k)
    {
        h.rotors.push_back(turned[k] / (2.0 * M_PI) * rate / static_cast<double>(tail));
        const auto r = engine->resonator(0, h.notes[k]);
        h.poles.push_back(1200.0 * std::log2(poleAngle(r.a1, r.a2) / poleAngle(r.a1Target, r.a2Target)));
    }

    const int order = rate > 100000.0 ? 19 : 17;
    const int size = 1 << order;
    std::vector<float> buffer(2 * static_cast<size_t>(size), 0.0f);
    const size_t start = total - static_cast<size_t>(size);
    for (int i = 0; i < size; ++i)
    {
        const size_t k = start + static_cast<size_t>(i);
        const float y = out2.left[k - first];
        const float dry = in.left[k - 2048];
        const float w = 0.5f - 0.5f * std::cos(2.0f * juce::MathConstants<float>::pi * static_cast<float>(i) / static_cast<float>(size));
        buffer[static_cast<size_t>(i)] = (y - dry) * w;
    }
    juce::dsp::FFT fft(order);
    fft.performFrequencyOnlyForwardTransform(buffer.data());
    for (int n : h.notes)
    {
        // Bank 0 (left) detunes slot n by -0.065 % x (n mod 3): the slot's own frequency.
        const double hz = 440.0 * std::pow(2.0, (n - 69) / 12.0) * (1.0 - 0.00065 * (n % 3));
        h.peaks.push_back(peakNear(buffer, size, rate, hz));
    }
    return h;
}

class MidiNotesWhilePlaying : public ::testing::TestWithParam<double> {};

// Notes pressed after a second of running sound where the same notes held from the first block
// do: the oscillator of each note's slot turns at the note's frequency (within 0.01 cent), and the
// output spectrum's peak near each note stands within 1 cent of the held-from-the-start peak. For
// the notes in the middle and high register the peak is the oscillator's line itself, within 1
// cent of the note; below that the slot's line is buried in the resonator's own noise band and the
// dry subtraction, so the spectral peak is compared with the held-from-the-start one only.
TEST_P(MidiNotesWhilePlaying, RingAtTheNotesPitch)
{
    const double rate = GetParam();
    const auto late = renderHeld(rate, true);
    const auto early = renderHeld(rate, false);
    for (size_t i = 0; i < late.notes.size(); ++i)
    {
        const int n = late.notes[i];
        const double hz = 440.0 * std::pow(2.0, (n - 69) / 12.0) * (1.0 - 0.00065 * (n % 3));
        const double lateCents = 1200.0 * std::log2(late.peaks[i] / hz);
        const double earlyCents = 1200.0 * std::log2(early.peaks[i] / hz);
        const double rotorCents = 1200.0 * std::log2(late.rotors[i] / hz);
        std::printf("%.0f Hz, note %d: oscillator %+.4f cents, resonator %+.3f cents; spectral peak pressed late "
                    "%+.3f cents, held from the start %+.3f cents\n", rate, n, rotorCents, late.poles[i], lateCents,
                    earlyCents);
        EXPECT_LT(std::fabs(rotorCents), 0.01) << "note " << n << " pressed while running";
        EXPECT_EQ(late.poles[i], 0.0) << "note " << n << ": the resonator is tuned to its target";
        EXPECT_LT(std::fabs(lateCents - earlyCents), 1.0) << "note " << n;
        if (n >= 64)
            EXPECT_LT(std::fabs(lateCents), 1.0) << "note " << n << " pressed while running";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, MidiNotesWhilePlaying, ::testing::Values(48000.0, 192000.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

// ---- The glide itself: exponential at the set rate, landing exactly, staying there ----------

// One gliding value of one slot, followed from the moment its target last moved.
struct Track
{
    float target = 0.0f;
    double start = 0.0;    // distance from the target when it moved
    long since = -1;       // samples since then; -1 before the first look
    long landedAt = -1;    // first sample exactly on the target
};

struct GlideCase
{
    const char* name;
    double rate;
    bool midi;
    bool table;   // a colour table plays, so the phase increments glide too
};

void PrintTo(const GlideCase& c, std::ostream* os) { *os << c.name; }

class GlideLanding : public ::testing::TestWithParam<GlideCase> {};

TEST_P(GlideLanding, ExponentialThenExactlyOnTargetAndStaying)
{
    const auto c = GetParam();
    auto s = plainSettings();
    s.midi = c.midi;
    auto engine = makeEngine(s, c.rate);
    if (c.table)
        engine->setColorWave(prism::factoryColorWave(1));

    constexpr int fields = 10;
    const double rates[fields] = { 96, 96, 96, 96, 96, 96, 96, 72, 72, 72 };
    auto values = [](const prism::Resonator& r, int f) -> std::pair<float, float>
    {
        switch (f)
        {
            case 0: return { r.level, r.levelTarget };
            case 1: return { r.a1, r.a1Target };
            case 2: return { r.a2, r.a2Target };
            case 3: return { r.gain, r.gainTarget };
            case 4: return { r.b0, r.b0Target };
            case 5: return { r.c1, r.c1Target };
            case 6: return { r.c2, r.c2Target };
            case 7: return { r.stepSin, r.stepSinTarget };
            case 8: return { r.stepCos, r.stepCosTarget };
            default: return { r.increment, r.incrementTarget };
        }
    };
    const int fieldCount = c.table ? fields : fields - 1;

    std::vector<Track> tracks(2 * prism::ResonatorBank::size * fields);
    std::uint32_t x = 99u;
    auto random = [&x](int n)
    {
        x = x * 1664525u + 1013904223u;
        return static_cast<int>((x >> 8) % static_cast<std::uint32_t>(n));
    };

    const auto block = static_cast<int>(c.rate / 100.0);   // 10 ms
    const int blocks = 150;
    long checkedEarly = 0, checkedLanded = 0;
    juce::ScopedNoDenormals noDenormals;
    for (int b = 0; b < blocks; ++b)
    {
        // Retunes at uneven times, some while glides are still running, then a long rest.
        if (b < 100 && random(6) == 0)
        {
            if (c.midi)
            {
                engine->allNotesOff();
                for (int k = 0; k < 4; ++k)
                    engine->noteOn(24 + random(84));
            }
            else
            {
                s.root = random(12);
                s.scale = random(8);
            }
            s.decay = 0.2f + 0.1f * static_cast<float>(random(8));
        }
        engine->setSettings(s, false);
        for (int i = 0; i < block; ++i)
        {
            x = x * 1664525u + 1013904223u;
            const float n = 0.2f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
            engine->colourTarget = s.colour;
            engine->tick(n, -n);

            for (int bank = 0; bank < 2; ++bank)
            {
                for (int slot = 0; slot < prism::ResonatorBank::size; ++slot)
                {
                    const auto r = engine->resonator(bank, slot);
                    if (r.levelTarget == 0.0f)
                    {
                        // A slot that is let go is cleared when it falls silent: follow it again
                        // once it gets a note.
                        for (int f = 0; f < fields; ++f)
                            tracks[static_cast<size_t>((bank * 128 + slot) * fields + f)].since = -1;
                        continue;
                    }
                    for (int f = 0; f < fieldCount; ++f)
                    {
                        auto& t = tracks[static_cast<size_t>((bank * 128 + slot) * fields + f)];
                        const auto [value, target] = values(r, f);
                        if (t.since < 0 || target != t.target)
                        {
                            t.target = target;
                            t.start = static_cast<double>(value) - target;
                            t.since = 0;
                            t.landedAt = value == target ? 0 : -1;
                            continue;
                        }
                        ++t.since;
                        if (t.start == 0.0)
                        {
                            ASSERT_EQ(value, target);
                            continue;
                        }
                        const double keep = std::exp(-rates[f] / c.rate);
                        const double spacing = static_cast<double>(std::nextafter(std::fabs(target), std::numeric_limits<float>::infinity()))
                                               - std::fabs(target);
                        const double error = std::fabs(static_cast<double>(value) - target);
                        // By the time the exponential is at 1e-4 of the distance (plus two
                        // samples), the value is there too: no stall on the way.
                        const auto early = static_cast<long>(std::ceil(std::log(1e-4) / std::log(keep))) + 2;
                        if (t.since == early)
                        {
                            ++checkedEarly;
                            ASSERT_LE(error, 1e-4 * std::fabs(t.start) + spacing)
                                << c.name << " field " << f << " bank " << bank << " slot " << slot << " from "
                                << t.start << " to " << target;
                        }
                        // Exactly on the target once the remaining distance is below the float
                        // spacing of the target (or 1e-9), plus one landing check (32 frames).
                        const double bound = std::max(0.5 * spacing, 1e-9);
                        // (The distance read at the start is itself rounded to the value's spacing.)
                        const double from = std::fabs(t.start) + spacing;
                        const auto land = static_cast<long>(std::ceil(std::log(bound / from) / std::log(keep))) + 34;
                        if (value == target && t.landedAt < 0)
                            t.landedAt = t.since;
                        if (t.since >= land)
                        {
                            if (t.since == land)
                                ++checkedLanded;
                            ASSERT_EQ(value, target) << c.name << " field " << f << " bank " << bank << " slot "
                                                     << slot << " after " << t.since << " samples, from "
                                                     << t.start;
                        }
                        if (t.landedAt >= 0)
                            ASSERT_EQ(value, target) << "left the target: field " << f << " slot " << slot;
                    }
                }
            }
        }
    }
    EXPECT_GT(checkedEarly, 100);
    EXPECT_GT(checkedLanded, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlideLanding,
    ::testing::Values(GlideCase { "scales_44k", 44100.0, false, false }, GlideCase { "midi_48k", 48000.0, true, false },
                      GlideCase { "midi_table_96k", 96000.0, true, true },
                      GlideCase { "scales_table_192k", 192000.0, false, true },
                      GlideCase { "midi_192k", 192000.0, true, false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
