// The slicer against a plain reference written from its rules, in double precision: clock and
// its restarts, swing slots, audition, gates and splits, tone motion, hit level, onsets, the
// ghost's capture and replay, and the smoothed step gains. A seeded sweep of patterns, detail
// words, tempi, host positions (steady, jumping just under and just over half a step, invalid),
// on/off switching and transient onsets; every output field must agree.

#include "PlainReference.h"
#include "ChopRandom.h"
#include "engine/Chop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// The stages' linear settings ramp (float steps, the last landing on the target).
using LinearRamp = plainref::PlainRamp;

// Cut values in the order of the pattern word's three-bit fields, so cuts[i] can be compared to
// them directly.
enum { raw, color, tail, rest, ghost, punch, glass, tear };
// Indices into gains: the seven cut-driven lanes, then the tone at index 7.
enum { gRaw, gColor, gTail, gGhost, gPunch, gGlass, gTear, gTone };

// The slicer's output in double. ghost holds high left, high right, low left and low right, in the
// order the test compares them. color and tail default to 1, which is what a tick returns while
// the slicer is off.
struct Output
{
    std::array<double, 4> ghost {};
    double mix = 0, raw = 0, color = 1, tail = 1, sub = 0, punch = 0, glass = 0, tear = 0, tone = 0;
};

// Call prepare once, then begin at each block, then tick at each sample; begin's clock decisions
// depend on what the previous ticks left in expected.
struct ReferenceChop
{
    // Input history (high pair, then low pair), written at count modulo its size, from which
    // ghosts replay.
    std::vector<std::array<double, 4>> ring;
    LinearRamp enabled, sub, ghostLevel;
    // Stored as the slicer's state is typed: the smoothed step values, the edge coefficient and
    // the hit level and decay are floats; every update is worked out in double.
    std::array<float, 8> gains {};
    // Each smoothed value glides as its target plus a distance (double) shrinking by 1 - edgeK a
    // sample, landing exactly on the target once the distance no longer shows or is below the floor.
    std::array<double, 8> distances {};
    // The target each distance was measured from. Together with the stored gain, it tells glide
    // whether to continue a glide or start a new one.
    std::array<float, 8> distanceTargets {};
    // The pattern word unpacked, three bits per step.
    std::array<int, 16> cuts {};
    prism::ChopSettings settings;
    // position, freePosition and expected are in sixteenth steps within a 16-step bar, and rate is
    // steps per sample. expected is where the next begin should find the host if it kept pace.
    double sr = 48000.0, position = 0.0, freePosition = 0.0, rate = 0.0, expected = 0.0;
    // edgeK at 1 marks it as not yet worked out, which makes begin compute it.
    float edgeK = 1.0f, hitLevel = 0.0f, hitDecay = 0.0f;
    int currentStep = -1, lastStep = -1, lastCut = rest;
    std::int64_t ghostLength = 0, ghostIndex = 0;
    // count is the number of samples written to the ring since the last restart; hitStart,
    // onsetStart and ghostSource are positions on that count.
    std::int64_t count = 0, hitStart = 0, onsetStart = 0, ghostSource = 0;
    // latched blocks a second onset until the transient has fallen below 0.2.
    bool hasHit = false, hasOnset = false, latched = false, clockWasValid = false;

    // Returns the next value of smoothed gain i. It continues the stored glide only while the
    // target is unchanged and the gain still holds exactly what the last call produced. Otherwise,
    // such as after a new target or a gain set from outside, it restarts from the current gain.
    // Example with edgeK 0.1, gain 0 and target 1: the distance goes from -1 to -0.9, giving 0.1;
    // the next call continues with -0.81.
    float glide(size_t i, double target, double floor)
    {
        const auto t = static_cast<float>(target);
        double& d = distances[i];
        if (! (t == distanceTargets[i] && gains[i] == static_cast<float>(static_cast<double>(t) + d)))
        {
            d = static_cast<double>(gains[i]) - t;
            distanceTargets[i] = t;
        }
        d *= 1.0 - static_cast<double>(edgeK);
        float next = static_cast<float>(static_cast<double>(t) + d);
        // The glide lands when float can no longer tell the value from the target, or when the
        // distance falls under the caller's floor; the distance is then cleared.
        if (next == t || std::abs(d) < floor)
        {
            d = 0.0;
            next = t;
        }
        return next;
    }

    // The ring holds floor(2.1 s) plus one frame, so 100801 frames at 48000. The ramps take 18 ms
    // and 15 ms. The hit level decays with a 110 ms time constant.
    void prepare(double rate_)
    {
        sr = rate_;
        ring.assign(static_cast<size_t>(std::floor(2.1 * sr)) + 1, {});
        enabled.setLength(0.018, sr);
        sub.setLength(0.018, sr);
        ghostLevel.setLength(0.015, sr);
        hitDecay = static_cast<float>(std::exp(-1.0 / (0.11 * sr)));
        reset();
    }

    // Only the color and tail lanes start open (1). edgeK goes back to 1 so the next begin works
    // it out again.
    void reset()
    {
        settings = prism::ChopSettings {};
        enabled.jump(0.0);
        sub.jump(0.0);
        ghostLevel.jump(0.68);
        gains = { 0, 1, 1, 0, 0, 0, 0, 0 };
        position = freePosition = 0.0;
        count = 0;
        hasHit = hasOnset = latched = clockWasValid = false;
        lastCut = rest;
        currentStep = lastStep = -1;
        ghostLength = ghostIndex = 0;
        edgeK = 1.0f;
        hitLevel = 0.0f;
    }

    // Takes a block's settings and clock. A NaN or infinite tempo becomes 140, and any other tempo
    // is clamped to 1..999. Example: 120 bpm at 48000 gives a rate of 1/6000 step per sample.
    void begin(const prism::ChopSettings& s, std::uint64_t word, double bpm, double ppq, bool clockValid, int latency)
    {
        const double b = std::isfinite(bpm) ? std::clamp(bpm, 1.0, 999.0) : 140.0;
        rate = b * 4.0 / (60.0 * sr);
        // When the host's clock stops, the own clock carries on from where the host's stood.
        if (clockWasValid && ! clockValid)
            freePosition = expected - 16.0 * std::floor(expected / 16.0);
        // Switching on without a host clock starts the own clock latency samples early, so it
        // reaches step 0 when the delayed audio does.
        if (! settings.enabled && s.enabled && ! clockValid)
            freePosition = -latency * rate;
        double p = freePosition;
        if (clockValid)
        {
            // The beat within a 4-beat bar times four gives sixteenths, less the latency. Example:
            // ppq 5.5 leaves 1.5 beats, which is step 6.0 before the latency.
            p = std::fmod(ppq, 4.0) * 4.0 - latency * rate;
            bool restart = true;
            if (clockWasValid)
            {
                const double d = p - expected;
                // A host position more than half a step from the expected one restarts the step
                // state, counted modulo the bar. Example: an offset of 15.8 counts as -0.2, so
                // there is no restart.
                restart = std::abs(d - 16.0 * std::round(d / 16.0)) > 0.5;
            }
            if (restart)
            {
                count = 0;
                hasHit = hasOnset = latched = false;
                ghostIndex = ghostLength = 0;
                lastStep = -1;
            }
        }
        position = expected = p;
        clockWasValid = clockValid;
        // This compares against the previous settings, so it must run before they are replaced.
        // Glides cover about 95% (e^-3) in edge ms, with edge floored at 1 ms. Example: 10 ms at
        // 48000 gives about 0.00623.
        if (s.edge != settings.edge || edgeK == 1.0)
            edgeK = static_cast<float>(1.0 - std::exp(-3.0 / (std::max(static_cast<double>(s.edge), 1.0) * 0.001 * sr)));
        settings = s;
        for (int i = 0; i < 16; ++i)
            cuts[static_cast<size_t>(i)] = static_cast<int>((word >> (3 * i)) & 7u);
        enabled.setTarget(s.enabled ? 1.0 : 0.0);
        sub.setTarget(s.subLock ? 1.0 : 0.0);
        ghostLevel.setTarget(s.ghost);
    }

    // A detail field of 0 means 100%, and fields above 100 clamp. Example: 50 gives 0.5.
    static double percent(int field) { return field == 0 ? 1.0 : std::min(field, 100) / 100.0; }

    // The ramps advance on every call. While off, the function returns before writing the ring or
    // moving the clock.
    Output tick(const std::array<float, 2>& high, const std::array<float, 2>& low, float transient)
    {
        Output out;
        out.mix = enabled.next();
        out.sub = sub.next();
        const double gl = ghostLevel.next();
        if (out.mix <= 0.0 || ring.empty())
        {
            currentStep = lastStep = -1;
            lastCut = rest;
            count = 0;
            hasHit = hasOnset = latched = false;
            hitLevel = 0.0;
            return out;
        }

        // The bar position is wrapped to 0..16, nudged by 1e-8 so a value just under a step
        // boundary counts as the next step.
        const double b = (position + 1e-8) - 16.0 * std::floor((position + 1e-8) / 16.0);
        // The two-step swing pair runs from 0 to 7; the min keeps a value of b rounded up to 16
        // inside the bar.
        const int pair = std::min(static_cast<int>(b / 2.0), 7);
        const double u = b - 2.0 * pair;
        // Swing moves the boundary inside the pair. Example: swing 0.5 gives 1.32, so the first
        // step lasts 1.32 steps and the second 0.68.
        const double split = 1.0 + 0.64 * settings.swing;
        const bool second = u >= split;
        const double slot = second ? 2.0 - split : split;
        const double phase = second ? u - split : u;
        int step = 2 * pair + (second ? 1 : 0);
        if (settings.auditionStep >= 0)
            step = ((settings.auditionStep - 1 + (second ? 1 : 0)) % 16 + 16) % 16;

        const int cut = cuts[static_cast<size_t>(step)];
        // The detail word's bits: 0 to 6 give the gate percent, 7 to 13 the depth, 14 and 15 the
        // tone motion, bit 16 doubles the gate, bit 17 reverses the ghost, and 18 and 19 give the
        // ghost timing.
        const int D = settings.details[static_cast<size_t>(step)];
        const double t = phase / slot;
        const double g = percent(D & 0x7f), dep = percent((D >> 7) & 0x7f);
        const bool plays = cut == raw || cut == color || cut == punch || cut == glass || cut == tear;
        double gatePos = t, gate = g;
        // With bit 16 set, a playing step gates twice per slot, each gate at most 76% open.
        if (plays && ((D >> 16) & 1) != 0)
        {
            gatePos = 2.0 * t - std::floor(2.0 * t);
            gate = std::min(g, 0.76);
        }
        const double open = gatePos < gate ? 1.0 : 0.0;

        const int motion = (D >> 14) & 3;
        // Motion 1 falls across the step, motion 2 holds 0.55, and the others rise with t.
        const double toneTarget = motion == 1 ? 1.0 - t : (motion == 2 ? 0.55 : t);
        gains[gTone] = glide(gTone, static_cast<float>(toneTarget), 1e-30);
        const int timing = (D >> 18) & 3;
        // Timing sets how far into the slot the ghost starts: 8%, 28%, or 50% by default.
        const double offset = timing == 1 ? 0.08 : (timing == 2 ? 0.28 : 0.5);

        // Within the same step and cut the hit level decays. A new step or cut resets it and any
        // ghost in progress.
        if (step == lastStep && cut == lastCut)
            hitLevel = static_cast<float>(static_cast<double>(hitLevel) * hitDecay);
        else
        {
            hitLevel = cut == ghost ? 0.32f : 1.0f;
            ghostLength = ghostIndex = 0;
            if (cut == ghost && hasHit)
            {
                const std::int64_t n = count, since = n - hitStart;
                if (since > 0)
                {
                    std::int64_t source = hitStart, available = since;
                    // A recent onset, within 0.66 s, moves the replay's start there.
                    if (hasOnset && n - onsetStart < static_cast<std::int64_t>(0.66 * sr))
                    {
                        source = onsetStart;
                        available = n - onsetStart;
                    }
                    // The replay needs its source still held in the ring.
                    if (n > source && available < static_cast<std::int64_t>(ring.size()))
                    {
                        // The ghost length is the gate times 0.45 of the slot in samples, capped
                        // at 53 ms and at what was recorded. Example: 120 bpm at 48000, slot 1,
                        // gate 1 gives 2700, and the cap of 2544 applies.
                        ghostLength = std::min(available, static_cast<std::int64_t>(std::min(g * 0.45 * slot / rate, 0.053 * sr)));
                        ghostSource = source;
                    }
                }
            }
            // Only playing steps mark a hit, so ghost, tail and rest steps replay from the last
            // playing step.
            if (plays)
            {
                hitStart = count;
                hasHit = true;
            }
            lastCut = cut;
            lastStep = step;
        }

        if (plays)
        {
            // An onset fires once when the transient rises above 0.48 and re-arms below 0.2; its
            // start is 1 ms earlier, never before 0. Any step that does not play clears the latch.
            if (transient > 0.48f && ! latched)
            {
                onsetStart = std::max<std::int64_t>(0, count - static_cast<std::int64_t>(0.001 * sr));
                hasOnset = latched = true;
            }
            else if (transient < 0.2f)
                latched = false;
        }
        else
            latched = false;

        // Rest leaves every lane at 0. Color, punch, glass and tear gate the color lane, open the
        // tail, and put their depth on their own lane.
        std::array<double, 7> target {};
        switch (cut)
        {
            case raw: target[gRaw] = open; break;
            case color: target = { 0, open, 1, 0, 0, 0, 0 }; break;
            case tail: target[gTail] = 1; break;
            case ghost: target[gTail] = 0.5; target[gGhost] = 1; break;
            case punch: target = { 0, open, 1, 0, dep, 0, 0 }; break;
            case glass: target = { 0, open, 1, 0, 0, dep, 0 }; break;
            case tear: target = { 0, open, 1, 0, 0, 0, dep }; break;
            default: break;
        }
        for (size_t i = 0; i < 7; ++i)
        {
            gains[i] = glide(i, target[i], 1e-6);
        }

        // A sample the ring no longer holds (a ghost starting late after an old hit, at a very
        // slow tempo) ends the replay rather than playing live input.
        if (ghostIndex < ghostLength && phase >= offset * slot
            && count - (ghostSource + (((D >> 17) & 1) != 0 ? ghostLength - 1 - ghostIndex : ghostIndex)) > static_cast<std::int64_t>(ring.size()))
            ghostIndex = ghostLength;
        // The replay starts once the slot's phase passes the timing offset, and its first sample
        // relights the hit level.
        if (ghostIndex < ghostLength && phase >= offset * slot)
        {
            if (ghostIndex == 0)
                hitLevel = 1.0f;
            const std::int64_t q = ((D >> 17) & 1) != 0 ? ghostLength - 1 - ghostIndex : ghostIndex;
            const auto& sample = ring[static_cast<size_t>((ghostSource + q) % static_cast<std::int64_t>(ring.size()))];
            // The fade in and fade out last 3 ms, rounded through float, and at least one sample.
            // Example: 144 samples at 48000.
            const double f = std::max(static_cast<double>(static_cast<float>(0.003 * sr)), 1.0);
            const double gain = gl * gains[gGhost] * std::min(1.0, ghostIndex / f) * std::min(1.0, (ghostLength - ghostIndex) / f);
            for (size_t i = 0; i < 4; ++i)
                out.ghost[i] = gain * sample[i];
            ++ghostIndex;
        }

        // Input is written after the ghost read, so a replay never reads the frame of the same
        // tick.
        ring[static_cast<size_t>(count % static_cast<std::int64_t>(ring.size()))] = { high[0], high[1], low[0], low[1] };
        ++count;

        position += rate;
        // The own clock wraps at the bar and is kept only while there is no host clock.
        if (! clockWasValid)
        {
            freePosition = position;
            if (freePosition >= 16.0)
                freePosition -= 16.0;
        }
        expected = position;
        currentStep = step;

        out.raw = gains[gRaw];
        out.color = gains[gColor];
        out.tail = gains[gTail];
        out.punch = gains[gPunch];
        out.glass = gains[gGlass];
        out.tear = gains[gTear];
        out.tone = gains[gTone];
        return out;
    }
};

// Sixteen random three-bit cuts, step 0 in the lowest bits.
std::uint64_t randomPattern(std::mt19937& rng)
{
    std::uint64_t word = 0;
    for (int i = 0; i < 16; ++i)
        word |= static_cast<std::uint64_t>(rng() % 8) << (3 * i);
    return word;
}


} // namespace

// Six rates and seeds, each running four seconds in random blocks. Before each block, the
// settings, pattern, tempo, host position, clock validity or a reset of both models may change.
TEST(ChopReference, SlicerFollowsItsPlainReference)
{
    struct Case { double sr; std::uint32_t seed; };
    for (const Case c : { Case { 48000.0, 1 }, Case { 44100.0, 2 }, Case { 96000.0, 3 }, Case { 48000.0, 4 },
                          Case { 32000.0, 5 }, Case { 48000.0, 6 } })
    {
        SCOPED_TRACE("rate " + std::to_string(c.sr) + ", seed " + std::to_string(c.seed));
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        auto product = std::make_unique<prism::Chop>();
        auto reference = std::make_unique<ReferenceChop>();
        product->prepare(c.sr);
        reference->prepare(c.sr);

        prism::ChopSettings s;
        enginetest::randomiseChop(s, rng, 0.1f);
        s.enabled = true;
        std::uint64_t word = randomPattern(rng);
        double bpm = 90.0 + 100.0 * unit(rng), ppq = 4.0 * unit(rng) - 2.0;
        bool valid = true;
        double transient = 0.0;

        const auto total = static_cast<std::uint64_t>(4.0 * c.sr);
        double worst = 0.0;
        std::uint64_t worstAt = 0;
        size_t worstField = 0;
        double worstHit = 0.0;
        int stepMismatches = 0;
        for (std::uint64_t i = 0; i < total;)
        {
            // Blocks last from 16 to 715 frames.
            const auto len = std::min<std::uint64_t>(total - i, 16 + rng() % 700);
            const auto roll = rng() % 100;
            if (roll < 6)
                enginetest::randomiseChop(s, rng, 0.1f);
            else if (roll < 10)
                word = randomPattern(rng);
            else if (roll < 13)
            {
                // Tempo 0, -5 and 5000 test the clamp, and NaN tests the fallback to 140.
                const double odd[] { 0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), 5000.0, 30.0 + 250.0 * unit(rng) };
                bpm = odd[rng() % 5];
            }
            else if (roll < 20)   // host jumps: just inside and just outside half a step, or anywhere
            {
                // ±0.45 steps stays within half a step, ±0.55 restarts, and 16.3 crosses a bar,
                // counting as 0.3 and so no restart. Steps are divided by four to give beats.
                const double steps[] { 0.45, -0.45, 0.55, -0.55, 16.0 + 0.3, 64.0 * unit(rng) - 32.0 };
                ppq += steps[rng() % 6] / 4.0;
            }
            else if (roll < 25)
                valid = ! valid;
            else if (roll < 27)
            {
                product->reset();
                reference->reset();
            }
            product->begin(s, word, bpm, ppq, valid, 2048);
            reference->begin(s, word, bpm, ppq, valid, 2048);

            for (std::uint64_t end = i + len; i < end; ++i)
            {
                // Transient: steps to levels just either side of the onset and release thresholds.
                if (rng() % 300 == 0)
                {
                    const double levels[] { 0.0, 0.195, 0.205, 0.47, 0.49, 0.9 };
                    transient = levels[rng() % 6];
                }
                const auto r1 = rng(), r2 = rng();
                const std::array<float, 2> high { static_cast<float>(r1 % 2001) / 2000.0f - 0.5f, static_cast<float>(r2 % 2001) / 2000.0f - 0.5f };
                const std::array<float, 2> low { 0.3f * high[1], -0.4f * high[0] };
                const auto a = product->tick(high, low, static_cast<float>(transient));
                const auto b = reference->tick(high, low, static_cast<float>(transient));
                // Index f of worstField names a field in this order.
                const double fields[][2] {
                    { a.ghost.high[0], b.ghost[0] }, { a.ghost.high[1], b.ghost[1] }, { a.ghost.low[0], b.ghost[2] },
                    { a.ghost.low[1], b.ghost[3] }, { a.mix, b.mix }, { a.raw, b.raw }, { a.color, b.color },
                    { a.tail, b.tail }, { a.sub, b.sub }, { a.punch, b.punch }, { a.glass, b.glass }, { a.tear, b.tear },
                    { a.tone, b.tone } };
                // The hit level only lights the editor's step display; its float decay factor
                // drifts from the double one by about 1e-4 of the value over a long step.
                worstHit = std::max(worstHit, std::abs(static_cast<double>(product->hitLevel) - reference->hitLevel));
                for (size_t f = 0; f < std::size(fields); ++f)
                {
                    const double d = std::abs(fields[f][0] - fields[f][1]);
                    if (d > worst)
                    {
                        worst = d;
                        worstAt = i;
                        worstField = f;
                    }
                }
                // The step must agree on every frame, not just within a tolerance.
                stepMismatches += product->currentStep != reference->currentStep ? 1 : 0;
            }
            // The host moves on by the block at the tempo it reports.
            if (std::isfinite(bpm))
                ppq += static_cast<double>(len) * std::clamp(bpm, 1.0, 999.0) / (60.0 * c.sr);
        }
        // Output fields must agree to 1e-5; the hit level gets a looser 1e-3.
        EXPECT_LE(worst, 1e-5) << "at frame " << worstAt << ", output field " << worstField;
        EXPECT_LE(worstHit, 1e-3);
        EXPECT_EQ(stepMismatches, 0);
    }
}

// A GHOST replays from the last input onset when that onset lies within 0.66 s, from 1 ms before
// it; otherwise from the start of the last playing step. An onset is a transient above 0.48, and
// another one counts only after the transient fell below 0.2. Here step 0 (RAW) starts at sample
// 0 and step 6 (GHOST) at 0.75 s; the input is its own sample index, so the replay tells where
// it starts.
TEST(ChopOnsets, ThresholdsAndWindowChooseWhereAGhostStarts)
{
    constexpr double sr = 48000.0;
    struct Pulse { double at; float level; };
    struct Row { const char* what; std::vector<Pulse> transient; double expectedFrom; };
    const Row rows[] {
        { "onset 0.65 s before the ghost", { { 0.101, 0.9f }, { 0.1012, 0.0f } }, 0.101 },
        { "onset 0.67 s before the ghost", { { 0.079, 0.9f }, { 0.0792, 0.0f } }, 0.0 },
        { "transient at 0.47 is no onset", { { 0.101, 0.47f }, { 0.1012, 0.0f } }, 0.0 },
        { "transient at 0.49 is an onset", { { 0.101, 0.49f }, { 0.1012, 0.0f } }, 0.101 },
        { "falling only to 0.205 keeps the first onset", { { 0.1, 0.9f }, { 0.1002, 0.205f }, { 0.115, 0.9f }, { 0.1152, 0.0f } }, 0.1 },
        { "falling to 0.195 lets the second count", { { 0.1, 0.9f }, { 0.1002, 0.195f }, { 0.115, 0.9f }, { 0.1152, 0.0f } }, 0.115 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        auto chop = std::make_unique<prism::Chop>();
        chop->prepare(sr);
        prism::ChopSettings s;
        s.enabled = true;
        s.ghost = 1.0f;
        std::array<prism::Cut, 16> cuts {};
        cuts.fill(prism::Rest);
        cuts[0] = prism::Raw;
        cuts[6] = prism::Ghost;
        const auto word = prism::packChop(cuts);

        double first = -1.0;
        float transient = 0.0f;
        // At most 900 blocks of 64 frames (1.2 s), stopping at the first ghost frame.
        for (int block = 0; block < 900 && first < 0.0; ++block)
        {
            const int start = block * 64;
            // At 120 bpm there are two beats a second. With latency 0 and steady positions, only
            // the first block restarts the clock.
            chop->begin(s, word, 120.0, start * 2.0 / sr, true, 0);
            for (int i = start; i < start + 64; ++i)
            {
                for (const auto& p : row.transient)
                    if (i == static_cast<int>(std::lround(p.at * sr)))
                        transient = p.level;
                // high[0] carries the sample index scaled by 1e-5 against a constant 0.5 in
                // low[0]. Their ratio therefore cancels the ghost gain.
                const auto out = chop->tick({ static_cast<float>(i) * 1e-5f, 0.0f }, { 0.5f, 0.0f }, transient);
                if (first < 0.0 && out.ghost.low[0] != 0.0f)
                    first = out.ghost.high[0] / out.ghost.low[0] * 0.5 / 1e-5 - (chop->ghostIndex - 1);
            }
        }
        // An onset replay starts 48 samples (1 ms) before the onset, and rows with 0 start from
        // step 0 at sample 0. Example: 0.101 s gives 4848 - 48 = 4800.
        const double expected = row.expectedFrom == 0.0 ? 0.0 : std::lround(row.expectedFrom * sr) - 48;
        EXPECT_NEAR(first, expected, 0.5);
    }
}
