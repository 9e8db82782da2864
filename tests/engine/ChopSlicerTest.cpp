// The chop slicer's voicing: its clock and swing, gates, the cut table, tone, ghost replays and
// the faults it must not have (a ghost replaying overwritten audio, an onset start wrapping, a
// negative audition step, unsanitised settings, a jump when the host transport stops).

#include "engine/Chop.h"

#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{

using prism::Chop;
using prism::ChopOutput;
using prism::ChopSettings;
using Frame = std::array<float, 2>;
// Every test renders at 48 kHz, so at the rig's default 120 BPM one step (a sixteenth) lasts 48000
// × 60 / 120 / 4 = 6000 frames.
constexpr double rate = 48000.0;
// Passed to each begin as the latency. The tests expect the grid to sit this many frames late, so
// step 0 starts at frame 2048 and the frames before it still show step 15.
constexpr int latency = 2048;

// Turns a 16-digit string, one digit per step, into the packed pattern word using the engine's own
// decoder.
std::uint64_t patternOf(const char* digits) { return prism::decodeChop(juce::String(digits)); }

// Packs one cut into all 16 three-bit fields, step i at bits 3i to 3i + 2, filling the low 48
// bits. The cut must fit in three bits or it spills into the next step's field.
std::uint64_t allOf(int cut)
{
    std::uint64_t word = 0;
    for (int i = 0; i < 16; ++i)
        word |= static_cast<std::uint64_t>(cut) << (3 * i);
    return word;
}

// Enabled settings with the given edge and one detail word copied into every step.
ChopSettings onSettings(float edge = 1.0f, int detailForAll = 0)
{
    ChopSettings s;
    s.enabled = true;
    s.edge = edge;
    s.details.fill(detailForAll);
    return s;
}

// What one rendered frame gave.
struct Seen
{
    ChopOutput out;
    int step;
    float hit;
};

// Drives a slicer like the processor does: `begin` at every block start with the host position
// of that block (a valid clock from beat `startPpq` unless `valid` is false), then the frames.
struct Rig
{
    // Prepared at 48 kHz by the constructor below, so a Rig can run as soon as it exists.
    std::unique_ptr<Chop> chop = std::make_unique<Chop>();
    ChopSettings settings = onSettings();
    std::uint64_t pattern = allOf(prism::Raw);
    double bpm = 120.0;
    double startPpq = 0.0;
    bool valid = true;
    int block = 512;
    std::vector<Frame> high, low;   // inputs (zero when shorter than the run)
    std::vector<float> transient;
    // Called before each block's `begin` with the block's first frame; may change the rig.
    std::function<void(Rig&, int)> beforeBlock;
    // Kept across calls to run, so a second run continues the same timeline and host position
    // instead of starting again at frame 0.
    int frame = 0;                  // frames rendered so far
    bool record = true;             // keep what each frame gave
    double ppqOffset = 0.0;         // added to the host position (jumps)

    Rig() { chop->prepare(rate); }

    // Host position in beats at frame f: at 120 BPM, frame 24000 is one beat past startPpq. The
    // current bpm is applied to the whole span, so changing bpm between blocks moves the reported
    // position as well as the tempo.
    double ppqAt(int f) const { return startPpq + ppqOffset + static_cast<double>(f) * bpm / (60.0 * rate); }

    std::vector<Seen> run(int frames)
    {
        std::vector<Seen> seen;
        if (record)
            seen.reserve(static_cast<size_t>(frames));
        const int end = frame + frames;
        while (frame < end)
        {
            // The hook runs before begin, so anything it changes (pattern, settings, offset)
            // already reaches this block's begin.
            if (beforeBlock)
                beforeBlock(*this, frame);
            // The last block is cut short so the run stops exactly at end.
            const int n = std::min(block, end - frame);
            // begin gets only the host position of the block's first frame; the slicer carries its
            // own clock through the rest of the block.
            chop->begin(settings, pattern, bpm, ppqAt(frame), valid, latency);
            for (int i = 0; i < n; ++i, ++frame)
            {
                const auto at = static_cast<size_t>(frame);
                // Frames past the end of an input vector read as silence, so a test only fills the
                // inputs it needs.
                const Frame h = at < high.size() ? high[at] : Frame {};
                const Frame l = at < low.size() ? low[at] : Frame {};
                const float tr = at < transient.size() ? transient[at] : 0.0f;
                const auto out = chop->tick(h, l, tr);
                // With record off nothing is pushed, so the allocation test's vector stays empty.
                if (record)
                    seen.push_back({ out, chop->currentStep, chop->hitLevel });
            }
        }
        return seen;
    }
};

// Frames at which the step changes (the first frame of each new step).
std::vector<int> stepStarts(const std::vector<Seen>& seen)
{
    // Frame 0 never counts as a start, since there is no earlier frame to differ from.
    std::vector<int> starts;
    for (size_t i = 1; i < seen.size(); ++i)
        if (seen[i].step != seen[i - 1].step)
            starts.push_back(static_cast<int>(i));
    return starts;
}

// First and last frame (inclusive) whose ghost is not 0, or {-1, -1}.
std::pair<int, int> ghostSpan(const std::vector<Seen>& seen, int from = 0, int to = -1)
{
    int first = -1, last = -1;
    // A negative `to` means scan to the end of the recording.
    const int end = to < 0 ? static_cast<int>(seen.size()) : to;
    for (int i = from; i < end; ++i)
    {
        const auto& g = seen[static_cast<size_t>(i)].out.ghost;
        // Any nonzero sample on either band or either side counts as audible ghost.
        if (g.high[0] != 0.0f || g.high[1] != 0.0f || g.low[0] != 0.0f || g.low[1] != 0.0f)
        {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    return { first, last };
}

// ------------------------------------------------------------------------------------------------
// Clock

TEST(ChopSlicer, ValidClockPutsStepsOnTheLatencyCompensatedBeat)
{
    Rig rig;
    const auto seen = rig.run(2048 + 6000 * 20);
    // Until the compensated position reaches beat 0, the step reads as 15, the step before 0.
    EXPECT_EQ(seen[0].step, 15);
    const auto starts = stepStarts(seen);
    ASSERT_GE(starts.size(), 20u);
    for (size_t k = 0; k < 20; ++k)
        EXPECT_EQ(starts[k], 2048 + 6000 * static_cast<int>(k)) << k;
    EXPECT_EQ(seen[2048].step, 0);
    // Frame 2048 + 102000 is 17 steps in, which wraps to step 1 of the second bar.
    EXPECT_EQ(seen[2048 + 6000 * 17].step, 1);
}

TEST(ChopSlicer, BlockSizeDoesNotChangeTheSteps)
{
    std::vector<int> reference;
    // Block sizes range from one frame to more than a step. Each run's step sequence must match
    // the first, one-frame run exactly, and swing is on so the uneven slots are covered too.
    for (int block : { 1, 17, 512, 8192 })
    {
        Rig rig;
        rig.block = block;
        rig.settings.swing = 0.37f;
        std::vector<int> steps;
        // 960,000 frames are ten bars of 16 steps at 6000 frames each.
        for (const auto& s : rig.run(10 * 16 * 6000))
            steps.push_back(s.step);
        if (reference.empty())
            reference = steps;
        else
            EXPECT_TRUE(steps == reference) << "block " << block;
    }
}

TEST(ChopSlicer, FreeClockStartsStepZeroAfterTheLatency)
{
    Rig rig;
    // With no valid host clock the slicer runs free. It stays disabled for the first 5000 frames
    // so that the enable, not the rig's start, sets the clock's origin.
    rig.valid = false;
    rig.settings.enabled = false;
    rig.run(5000);
    rig.settings.enabled = true;
    // These indices count from the enable, because the rig's frame counter carried on from 5000.
    const auto seen = rig.run(20000);
    EXPECT_EQ(seen[0].step, 15);
    const auto starts = stepStarts(seen);
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[0], 2048);
    EXPECT_EQ(seen[2048].step, 0);
    EXPECT_EQ(starts[1], 2048 + 6000);
}

TEST(ChopSlicer, SwingStretchesTheFirstSlotOfEachPair)
{
    // Swing gives the first slot of each 12,000-frame pair a share of 0.5 + 0.32 × swing. Swing 1
    // gives 0.82 (9840 frames) and leaves 2160; swing 0.5 gives 0.66 (7920) and leaves 4080.
    for (const auto& [swing, first, second] : { std::tuple { 1.0f, 9840, 2160 }, std::tuple { 0.5f, 7920, 4080 } })
    {
        Rig rig;
        rig.settings.swing = swing;
        // Enough frames for five starts, that is, four intervals covering two whole pairs.
        const auto starts = stepStarts(rig.run(2048 + 4 * 12000 + 100));
        ASSERT_GE(starts.size(), 5u);
        for (size_t k = 0; k + 1 < 5; ++k)
            EXPECT_NEAR(starts[k + 1] - starts[k], k % 2 == 0 ? first : second, 1) << swing << " " << k;
    }
}

TEST(ChopSlicer, TempoIsHeldToItsRange)
{
    // Tempos outside the range clamp to 1 or 999 BPM, and non-finite tempos take 140.
    const std::pair<double, double> cases[] { { 0.0, 1.0 }, { -5.0, 1.0 }, { std::nan(""), 140.0 },
                                              { INFINITY, 140.0 }, { 5000.0, 999.0 }, { 120.0, 120.0 } };
    for (const auto& [bpm, used] : cases)
    {
        Chop chop;
        chop.prepare(rate);
        chop.begin(onSettings(), allOf(prism::Raw), bpm, 0.0, false, latency);
        // chop.rate is in steps per sample: at 120 BPM it is 120 × 4 / 2,880,000 = 1/6000.
        EXPECT_DOUBLE_EQ(chop.rate, used * 4.0 / (60.0 * rate)) << bpm;
    }
    // 1 BPM: 720,000 samples per step.
    Rig rig;
    rig.valid = false;
    // A zero tempo clamps to 1 BPM, 48000 × 60 / 4 frames a step; 8192-frame blocks keep this long
    // run quick.
    rig.bpm = 0.0;
    rig.block = 8192;
    const auto starts = stepStarts(rig.run(2048 + 720000 + 10));
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], 2048);   // step 0 begins after the latency
    EXPECT_NEAR(starts[1], 2048 + 720000, 1);
}

// ------------------------------------------------------------------------------------------------
// Gates, cut table, tone

struct GateCase
{
    int word;
    // Each pair is a half-open frame range [first, second) measured from the step's start.
    std::vector<std::pair<int, int>> open, shut;   // ranges inside each step
};

TEST(ChopSlicer, GateOpensTheShareOfTheStepTheDetailWordSays)
{
    // Bit 16 of the detail word splits each step into two 3000-frame halves, each gated on its
    // own.
    const int split = 1 << 16;
    // The low bits set the open share: 50 opens half of the step (or of each half), while 0, 100
    // and 127 all open the whole of it. The ranges leave 150 frames after each edge unchecked so
    // the gain ramps can move.
    const GateCase cases[] {
        { 0, { { 150, 6000 } }, {} },
        { 100, { { 150, 6000 } }, {} },
        { 127, { { 150, 6000 } }, {} },
        { 50, { { 150, 3000 } }, { { 3150, 6000 } } },
        { split, { { 150, 2280 }, { 3150, 5280 } }, { { 2430, 3000 }, { 5430, 6000 } } },
        { split | 50, { { 150, 1500 }, { 3150, 4500 } }, { { 1650, 3000 }, { 4650, 6000 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.word);
        Rig rig;
        rig.settings = onSettings(1.0f, c.word);
        const auto seen = rig.run(2048 + 6000 * 4);
        // Step 0 is skipped, so only steps entered from an earlier gated step are checked.
        for (int step = 1; step < 4; ++step)
        {
            const int start = 2048 + 6000 * step;
            for (const auto& [a, b] : c.open)
                for (int i = a; i < b; ++i)
                    ASSERT_GE(seen[static_cast<size_t>(start + i)].out.raw, 0.999f) << step << " " << i;
            for (const auto& [a, b] : c.shut)
                for (int i = a; i < b; ++i)
                    ASSERT_LE(seen[static_cast<size_t>(start + i)].out.raw, 1e-3f) << step << " " << i;
        }
    }

    // The split bit does nothing on a TAIL step.
    std::vector<Seen> tails[2];
    for (int i = 0; i < 2; ++i)
    {
        Rig rig;
        rig.pattern = allOf(prism::Tail);
        rig.settings = onSettings(1.0f, i == 0 ? 0 : split);
        tails[i] = rig.run(2048 + 6000 * 3);
    }
    // Outputs that are byte-for-byte equal on every frame show the split bit has no effect at all
    // on TAIL steps.
    for (size_t i = 0; i < tails[0].size(); ++i)
        ASSERT_EQ(std::memcmp(&tails[0][i].out, &tails[1][i].out, sizeof(ChopOutput)), 0) << i;
}

TEST(ChopSlicer, EachCutSettlesToItsRow)
{
    // The settled target of each output for one cut; punch, glass and tear are also scaled by
    // depth.
    struct Row { int cut; float raw, color, tail, punch, glass, tear; };
    const Row rows[] {
        { prism::Raw, 1, 0, 0, 0, 0, 0 },   { prism::Color, 0, 1, 1, 0, 0, 0 }, { prism::Tail, 0, 0, 1, 0, 0, 0 },
        { prism::Rest, 0, 0, 0, 0, 0, 0 },  { prism::Ghost, 0, 0, 0.5f, 0, 0, 0 }, { prism::Punch, 0, 1, 1, 1, 0, 0 },
        { prism::Glass, 0, 1, 1, 0, 1, 0 }, { prism::Tear, 0, 1, 1, 0, 0, 1 },
    };
    for (const int depth : { 0, 40 })
        for (const auto& r : rows)
        {
            SCOPED_TRACE(testing::Message() << "cut " << r.cut << " depth " << depth);
            Rig rig;
            rig.pattern = allOf(r.cut);
            // The depth sits in the detail word from bit 7 up. Depth 40 scales punch, glass and
            // tear to 0.4, and depth 0 leaves them at full.
            rig.settings = onSettings(3.0f, depth << 7);
            const auto seen = rig.run(2048 + 6000 + 2400);
            const auto& o = seen.back().out;   // 50 ms into step 1
            // Within 1e-6 a gain snaps to its target; just above that, a float step of k x the
            // distance can round to nothing, so a gain may rest a hair under it.
            const float d = depth == 0 ? 1.0f : 0.4f;
            constexpr float within = 3e-6f;
            EXPECT_NEAR(o.raw, r.raw, within);
            EXPECT_NEAR(o.color, r.color, within);
            EXPECT_NEAR(o.tail, r.tail, within);
            EXPECT_NEAR(o.punch, r.punch * d, within);
            EXPECT_NEAR(o.glass, r.glass * d, within);
            EXPECT_NEAR(o.tear, r.tear * d, within);
        }
}

TEST(ChopSlicer, ToneFollowsTheStepsMotion)
{
    const auto render = [](int word)
    {
        Rig rig;
        rig.settings = onSettings(1.0f, word);
        return rig.run(2048 + 6000 * 4);
    };
    // Bits 14 and 15 choose the motion: 0 rises, 1 falls, 2 holds, and 3 renders exactly like 0.
    const auto rise = render(0), fall = render(1 << 14), steady = render(2 << 14), three = render(3 << 14);
    for (int step = 1; step < 4; ++step)
    {
        // The last frame of each step, where a rise or fall has run its full course.
        const size_t last = static_cast<size_t>(2048 + 6000 * (step + 1) - 1);
        EXPECT_GE(rise[last].out.tone, 0.99f);
        EXPECT_LE(fall[last].out.tone, 0.01f);
        EXPECT_NEAR(steady[last].out.tone, 0.55f, 1e-6f);
        // A held tone reads 0.55 both in the middle of the step and at its end.
        EXPECT_NEAR(steady[last - 3000].out.tone, 0.55f, 1e-6f);
    }
    for (size_t i = 0; i < rise.size(); ++i)
        ASSERT_EQ(rise[i].out.tone, three[i].out.tone) << i;
}

// ------------------------------------------------------------------------------------------------
// Ghost replays

// "RAW, GHOST, then REST" at 120 BPM: the hit starts at 2048, the GHOST step at 8048.
struct GhostRun
{
    std::vector<Seen> seen;
    std::pair<int, int> span;
};

// The detail word goes on step 1, the GHOST step. The input is 0.1 with a 0.5 click at 2248, which
// is 200 frames into the hit, so the click's position in the replay shows where the replay began.
GhostRun ghostRun(int ghostWord, const std::function<void(Rig&)>& adjust = {})
{
    Rig rig;
    rig.pattern = patternOf("0433333333333333");
    rig.settings = onSettings(3.0f);
    rig.settings.details[1] = ghostWord;
    rig.high.assign(40000, Frame { 0.1f, 0.1f });
    rig.high[2248] = { 0.5f, 0.5f };
    if (adjust)
        adjust(rig);
    GhostRun r;
    r.seen = rig.run(30000);
    r.span = ghostSpan(r.seen);
    return r;
}

TEST(ChopSlicer, GhostReplaysTheHitLateInItsStep)
{
    const auto r = ghostRun(0);
    // Index 0 has gain 0 (the fade-in), so the first audible frame is one later.
    EXPECT_EQ(r.span.first, 11049);
    // A late replay starts halfway through the GHOST step, at 8048 + 3000 = 11048, and lasts 2544
    // frames, ending at 13591.
    EXPECT_EQ(r.span.second, 11048 + 2544 - 1);
    // The click 200 frames into the replay comes out at 0.5 × 0.68 = 0.34, so the ghost gain here
    // is 0.68.
    EXPECT_NEAR(r.seen[11248].out.ghost.high[0], 0.34f, 1e-4f);
    EXPECT_NEAR(r.seen[11248].out.ghost.high[1], 0.34f, 1e-4f);

    // 144-sample fades: gain x 0.1 of the steady input.
    const auto at = [&](int index) { return r.seen[static_cast<size_t>(11048 + index)].out.ghost.high[0]; };
    EXPECT_NEAR(at(72), 0.068f * 0.5f, 1e-5f);
    EXPECT_NEAR(at(144), 0.068f, 1e-5f);
    EXPECT_NEAR(at(2544 - 144), 0.068f, 1e-5f);
    EXPECT_NEAR(at(2544 - 72), 0.068f * 0.5f, 1e-5f);
    EXPECT_NEAR(at(2543), 0.068f / 144.0f, 1e-6f);
    EXPECT_EQ(r.seen[11048].hit, 1.0f);   // the replay sets the hit level
}

TEST(ChopSlicer, GhostDetailsReverseMoveAndShortenIt)
{
    // Bit 17 reverses the replay, so the click now lands 200 frames before its end: 11048 + 2543 −
    // 200 = 13391.
    const auto reversed = ghostRun(1 << 17);
    EXPECT_EQ(reversed.span.first, 11049);
    EXPECT_EQ(reversed.span.second, 11048 + 2543);
    EXPECT_NEAR(reversed.seen[13391].out.ghost.high[0], 0.34f, 1e-4f);

    // Bits 18 and 19 place the replay: 1 starts 480 frames into the step, 2 starts 1680 frames in,
    // and 3 matches 0, the late start at 3000.
    EXPECT_EQ(ghostRun(1 << 18).span.first, 8528 + 1);   // early
    EXPECT_EQ(ghostRun(2 << 18).span.first, 9728 + 1);   // middle
    const auto three = ghostRun(3 << 18);
    const auto late = ghostRun(0);
    for (size_t i = 0; i < late.seen.size(); ++i)
        ASSERT_EQ(std::memcmp(&late.seen[i].out, &three.seen[i].out, sizeof(ChopOutput)), 0) << i;

    // The low bits shorten the replay: word 50 leaves 1350 of its 2544 frames.
    const auto half = ghostRun(50);
    EXPECT_EQ(half.span.second - 11048 + 1, 1350);
}

TEST(ChopSlicer, GhostReplaysFromAnOnset)
{
    // An onset at 3048 on the RAW step: the replay starts 1 ms before it.
    const auto r = ghostRun(0, [](Rig& rig)
    {
        // The 2248 click is flattened so only the click at 3200 can produce 0.34. The replay
        // starts 48 frames before the onset, at 3000, which puts that click 200 frames in, at
        // 11248.
        rig.high[2248] = { 0.1f, 0.1f };
        rig.high[3200] = { 0.5f, 0.5f };
        rig.transient.assign(40000, 0.0f);
        rig.transient[3048] = 0.6f;
    });
    EXPECT_NEAR(r.seen[11248].out.ghost.high[0], 0.34f, 1e-4f);
}

TEST(ChopSlicer, GhostWithoutACapturedHitIsSilent)
{
    // The GHOST step first, then a restart of the clock before the next GHOST.
    Rig rig;
    // The GHOST step comes first, so step 0 has no earlier hit and the whole first 8048 frames
    // must stay silent.
    rig.pattern = patternOf("4333333333333334");
    rig.high.assign(200000, Frame { 0.2f, 0.2f });
    const auto first = rig.run(2048 + 6000);
    EXPECT_EQ(ghostSpan(first).first, -1);

    Rig again;
    again.pattern = patternOf("0433333333333333");
    again.high.assign(200000, Frame { 0.2f, 0.2f });
    again.beforeBlock = [](Rig& r, int at)
    {
        // The offset check makes the jump happen once, in the first block starting at or after
        // 5048, during the RAW step. A jump of 0.2 beat is 0.8 of a step, so the grid shifts.
        if (at >= 2048 + 3000 && r.ppqOffset == 0.0)
            r.ppqOffset = 0.2;   // a jump of 0.2 beat restarts the clock
    };
    const auto jumped = again.run(20000);
    EXPECT_EQ(ghostSpan(jumped).first, -1);
}

TEST(ChopSlicer, ContinuousBlocksAndWholeBarJumpsKeepTheHit)
{
    Rig rig;
    rig.pattern = patternOf("0433333333333333");
    rig.high.assign(40000, Frame { 0.2f, 0.2f });
    rig.beforeBlock = [](Rig& r, int at)
    {
        // A whole bar is 16 steps, so the step grid lands where it was and the slicer keeps the
        // hit; the ghost still starts at 11049.
        if (at >= 2048 + 3000 && r.ppqOffset == 0.0)
            r.ppqOffset = 4.0;   // exactly one bar
    };
    const auto seen = rig.run(20000);
    EXPECT_EQ(ghostSpan(seen).first, 11049);
}

TEST(ChopSlicer, RetriggerRestartsTheHitAndStopsTheGhost)
{
    Rig rig;
    rig.pattern = patternOf("0433333333333333");
    rig.high.assign(40000, Frame { 0.2f, 0.2f });
    // With 100-frame blocks, a block starts exactly at frame 12000, so the pattern change arrives
    // there, inside the ghost that runs from 11048 to 13591.
    rig.block = 100;
    rig.beforeBlock = [](Rig& r, int at)
    {
        if (at == 12000)
            r.pattern = patternOf("0033333333333333");   // step 1 becomes RAW while its ghost sounds
    };
    const auto seen = rig.run(20000);
    EXPECT_GT(seen[11999].out.ghost.high[0], 0.0f);
    EXPECT_EQ(seen[12000].hit, 1.0f);
    EXPECT_EQ(ghostSpan(seen, 12000).first, -1);

    // The hit level falls to 1/e in 0.11 s (step 0 starts at 2048).
    EXPECT_EQ(seen[2048].hit, 1.0f);
    // 0.11 s is 5280 frames at 48 kHz; at that point the hit level stands at e^-1.
    EXPECT_NEAR(seen[2048 + 5280].hit, std::exp(-1.0f), 1e-3f);
}

// ------------------------------------------------------------------------------------------------
// Faults mended

TEST(ChopSlicer, GhostNeverReplaysAudioTheRingNoLongerHolds)
{
    // 60 BPM: 12,000 samples a step. The hit starts at 2048; the click is 200 samples in, and the
    // rest of the input carries -0.25.
    const auto run = [](const char* pattern)
    {
        Rig rig;
        // At 60 BPM a step is 12,000 frames, and a late ghost starts 6000 frames into its step.
        rig.bpm = 60.0;
        rig.block = 4096;
        rig.pattern = patternOf(pattern);
        rig.high.assign(130000, Frame { -0.25f, -0.25f });
        rig.high[2248] = { 0.5f, 0.5f };
        return rig.run(130000);
    };
    // Step 7 starts at 86,048, its ghost at 92,048: the hit is still in the ring.
    const auto seven = run("0333333433333333");
    // 92,048 + 200 is the click, 200 frames into the replay, heard at 0.5 × 0.68.
    EXPECT_NEAR(seven[92048 + 200].out.ghost.high[0], 0.34f, 1e-4f);
    // Step 8's ghost would start at 104,048, past the ring's 100,801 samples: silent throughout.
    const auto eight = run("0333333343333333");
    // The hit began at 2048, so step 8's replay at 104,048 would reach back 102,000 frames, more
    // than the ring holds. Every frame of step 8, from 98,048 to 110,048, must carry no ghost.
    for (int i = 98048; i < 98048 + 12000; ++i)
        ASSERT_EQ(eight[static_cast<size_t>(i)].out.ghost.high[0], 0.0f) << i;
}

TEST(ChopSlicer, OnsetRightAfterARestartStartsAtTheRestart)
{
    Rig rig;
    // Step 15 plays RAW, so the transient at frame 10, before the latency has passed, falls on a
    // playing RAW step.
    rig.pattern = patternOf("0433333333333330");
    rig.high.assign(40000, Frame { 0.1f, 0.1f });
    rig.high[200] = { 0.5f, 0.5f };
    rig.transient.assign(40000, 0.0f);
    rig.transient[10] = 0.6f;   // step 15 (RAW) is playing
    const auto seen = rig.run(20000);
    // An onset start 48 frames before frame 10 would fall before the clock's start. The click at
    // 200 landing 200 frames into the replay (11248) shows the start is held at frame 0.
    EXPECT_NEAR(seen[11248].out.ghost.high[0], 0.34f, 1e-4f);
}

TEST(ChopSlicer, AuditionLoopsTheStepAndTheOneBefore)
{
    const auto steps = [](int audition)
    {
        Rig rig;
        rig.settings.auditionStep = audition;
        return rig.run(2048 + 6000 * 8);
    };
    // auditionStep s loops steps (s − 1) mod 16 and s mod 16: 0 gives 15 and 0, 15 gives 14 and
    // 15, and 37 reduces to 5, giving 4 and 5.
    const std::tuple<int, int, int> cases[] { { 0, 15, 0 }, { 15, 14, 15 }, { 37, 4, 5 } };
    for (const auto& [audition, a, b] : cases)
    {
        const auto seen = steps(audition);
        for (int k = 0; k < 8; ++k)
        {
            // Each step is sampled at its midpoint, away from its edges.
            const auto s = seen[static_cast<size_t>(2048 + 6000 * k + 3000)].step;
            EXPECT_EQ(s, k % 2 == 0 ? a : b) << audition << " " << k;
        }
        const auto starts = stepStarts(seen);
        // Looping keeps the ordinary 6000-frame step length.
        for (size_t k = 0; k + 1 < starts.size(); ++k)
            EXPECT_EQ(starts[k + 1] - starts[k], 6000);
    }
}

TEST(ChopSlicer, NonFiniteSettingsTakeTheirResetValues)
{
    const auto run = [](float edge, float swing, float ghost)
    {
        Rig rig;
        rig.pattern = patternOf("0433333353336333");
        rig.settings = onSettings(edge);
        rig.settings.swing = swing;
        rig.settings.ghost = ghost;
        rig.high.assign(60000, Frame { 0.3f, -0.2f });
        return rig.run(60000);
    };
    const auto same = [](const std::vector<Seen>& a, const std::vector<Seen>& b)
    {
        for (size_t i = 0; i < a.size(); ++i)
            if (std::memcmp(&a[i].out, &b[i].out, sizeof(ChopOutput)) != 0 || a[i].step != b[i].step)
                return false;
        return true;
    };
    // The reference uses the values the non-finite settings must fall back to: edge 3, swing 0,
    // ghost 0.68.
    const auto reference = run(3.0f, 0.0f, 0.68f);
    EXPECT_TRUE(same(run(std::nanf(""), 0.0f, 0.68f), reference));
    EXPECT_TRUE(same(run(3.0f, std::nanf(""), 0.68f), reference));
    EXPECT_TRUE(same(run(3.0f, 0.0f, std::nanf("")), reference));
    // Swing above its range clamps to 1.
    EXPECT_TRUE(same(run(3.0f, 5.0f, 0.68f), run(3.0f, 1.0f, 0.68f)));
    // Infinite settings must still give a finite raw gain, tone and ghost on every frame.
    for (const auto& s : run(INFINITY, -INFINITY, INFINITY))
        ASSERT_TRUE(std::isfinite(s.out.raw) && std::isfinite(s.out.tone) && std::isfinite(s.out.ghost.high[0]));
}

TEST(ChopSlicer, StoppedTransportContinuesFromWhereTheHostStood)
{
    Rig rig;
    rig.block = 256;
    // 32 full bars plus 1000 frames, so the host stops in the middle of a step.
    const auto playing = rig.run(2048 + 6000 * 32 + 1000);
    const auto startsPlaying = stepStarts(playing);
    const int last = startsPlaying.back();
    // The frame counter carries on, so the stopped run's indices are offsets from the end of the
    // playing run.
    rig.valid = false;
    const auto stopped = rig.run(12000);
    const auto startsStopped = stepStarts(stopped);
    ASSERT_FALSE(startsStopped.empty());
    // The first step change after the stop, placed on the whole timeline. Landing 6000 frames
    // after the last playing start shows the free clock takes up the host's phase instead of
    // restarting.
    const int next = static_cast<int>(playing.size()) + startsStopped[0];
    EXPECT_NEAR(next - last, 6000, 1);
    // The step count also goes on by one, wrapping from 15 to 0.
    EXPECT_EQ(stopped[static_cast<size_t>(startsStopped[0])].step, (playing.back().step + 1) % 16);
}

TEST(ChopSlicer, TickAndBeginAllocateNothing)
{
    Rig rig;
    rig.high.assign(static_cast<size_t>(10 * rate), Frame { 0.2f, -0.1f });
    rig.transient.assign(rig.high.size(), 0.0f);
    std::mt19937 random(5);
    // An onset every 3000 frames, half a step at the starting tempo.
    for (size_t i = 0; i < rig.transient.size(); i += 3000)
        rig.transient[i] = 0.7f;
    // With 300-frame blocks, every multiple of 96,000 falls on a block start, and each multiple of
    // 70,000 lies in exactly one block.
    rig.block = 300;
    rig.beforeBlock = [&random](Rig& r, int at)
    {
        // Each second the next of six templates is used, and every block draws random 20-bit
        // detail words.
        r.pattern = prism::packChop(prism::chopTemplate((at / 48000) % 6));
        for (auto& d : r.settings.details)
            d = static_cast<int>(random() & 0xFFFFF);
        // Audition is on for one 24,000-frame span in three, with a random step.
        r.settings.auditionStep = (at / 24000) % 3 == 2 ? static_cast<int>(random() % 16) : -1;
        // Every 2 s a new tempo is drawn, from 40 to 239 BPM.
        if (at % 96000 == 0)
            r.bpm = 40.0 + static_cast<double>(random() % 200);
        // A 1.37-beat jump lands in the block holding each multiple of 70,000 frames, which forces
        // clock restarts.
        if (at % 70000 < 300)
            r.ppqOffset += 1.37;
    };
    // Recording is off so the rig does not grow its own vector inside the counted scope.
    rig.record = false;
    vexlatest::AllocationScope scope;
    rig.run(static_cast<int>(10 * rate));
    // The count must stay zero across the whole 10-second run, which covers every begin, tick and
    // hook call.
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
