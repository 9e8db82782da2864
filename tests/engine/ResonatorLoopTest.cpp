// The SSE2 and AVX2 resonator loops and the portable loop give the same output, bit for bit, on a
// render with retunes, scale changes, MIDI harmonies, material changes and colour-table hand-overs;
// so do the two forms of the material filter while its taps glide and land. The held scan's mixed
// frame is compared with reading both frames. One bank alone through a script of sparse and
// ringing slots, retunes, a note's end and table changes checks the AVX2 loop's packed steady
// state against the portable loop, sums and slot records alike.

#include "BankRender.h"
#include "LoopRender.h"

#include "engine/ColorWave.h"
#include "engine/Resonators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Checks that a render is finite and not silent, and that it equals the reference bit for bit.
void expectBitIdentical(const std::vector<float>& render, const std::vector<float>& reference, const char* what)
{
    ASSERT_EQ(render.size(), reference.size()) << what;

    double energy = 0.0;
    size_t firstDifference = render.size();
    for (size_t i = 0; i < render.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(render[i])) << what << ", sample " << i;
        energy += static_cast<double>(render[i]) * render[i];
        if (firstDifference == render.size() && std::memcmp(&render[i], &reference[i], sizeof(float)) != 0)
            firstDifference = i;
    }
    EXPECT_GT(energy / static_cast<double>(render.size()), 1e-5) << what << ": the render must not be silent";
    EXPECT_EQ(firstDifference, render.size())
        << what << ": first difference at frame " << firstDifference / 2 << ": " << render[firstDifference] << " vs "
        << reference[firstDifference];
}
} // namespace

TEST(ResonatorLoops, VectorAndPlainLoopsAreBitIdentical)
{
    const auto vector = looprender::renderVectorLoop();
    const auto plain = looprender::renderPlainLoop();
    expectBitIdentical(vector, plain, "the loop prepare picks");
}

// Each instruction set forced in turn (the engine picks the widest the processor has, so without
// forcing one the others would go untested on this machine), on both renders.
TEST(ResonatorLoops, EachInstructionSetMatchesThePlainLoop)
{
    const struct
    {
        const char* name;
        std::vector<float> (*vector)(int);
        std::vector<float> (*plain)(int);
    } renders[] { { "retunes and factory tables", looprender::renderVectorLoop, looprender::renderPlainLoop },
                  { "chord changes and a custom table", looprender::renderVectorChordLoop,
                    looprender::renderPlainChordLoop } };
    const struct
    {
        int loop;
        const char* name;
        bool available;
    } loops[] { { 1, "SSE2", true }, { 2, "AVX2", looprender::wideLoopAvailable() } };

    for (const auto& r : renders)
    {
        const auto plain = r.plain(0);
        for (const auto& l : loops)
        {
            if (! l.available)
            {
                std::printf("(the %s loop cannot run on this processor: not compared)\n", l.name);
                continue;
            }
            const std::string what = std::string(l.name) + ", " + r.name;
            expectBitIdentical(r.vector(l.loop), plain, what.c_str());
        }
    }
}

// Sounding slots spread one or two to a chunk, slots ringing out without a level target, a retune
// with a gliding table increment, a note ending while a table plays, the table leaving and coming
// back: the AVX2 loop runs most frames with its sounding slots packed, and its sums and every
// slot's record (read mid-script while packed, and at the end) equal the portable loop's, bit for
// bit; so do the SSE2 loop's.
TEST(ResonatorLoops, PackedSlotsMatchThePlainLoopThroughRetunesAndRingOuts)
{
    int plainPacked = -1;
    const auto plain = bankrender::renderPlainBank(0, plainPacked);
    EXPECT_EQ(plainPacked, 0);
    const struct
    {
        int loop;
        const char* name;
        bool available;
        bool packs;
    } loops[] { { 1, "SSE2", true, false }, { 2, "AVX2", looprender::wideLoopAvailable(), true } };
    for (const auto& l : loops)
    {
        if (! l.available)
        {
            std::printf("(the %s loop cannot run on this processor: not compared)\n", l.name);
            continue;
        }
        int packed = -1;
        const auto render = bankrender::renderVectorBank(l.loop, packed);
        expectBitIdentical(render, plain, l.name);
        if (l.packs)
        {
            // The script settles for most of its 9000 frames; glides, the first table frame and
            // each slot falling silent run in the slot loop.
            std::printf("%s: %d of 9000 frames packed\n", l.name, packed);
            EXPECT_GT(packed, 4000) << l.name;
            EXPECT_LT(packed, 9000) << l.name;
        }
        else
        {
            EXPECT_EQ(packed, 0) << l.name;
        }
    }
}

TEST(MaterialFilterForms, VectorAndPlainFiltersAreBitIdenticalWhileTheTapsGlideAndLand)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto vector = looprender::renderVectorMaterial(rate);
        const auto plain = looprender::renderPlainMaterial(rate);
        ASSERT_EQ(vector.size(), plain.size());
        ASSERT_EQ(std::memcmp(vector.data(), plain.data(), vector.size() * sizeof(float)), 0) << rate << " Hz";
        EXPECT_EQ(vector.back(), 0.0f) << rate << " Hz: the taps never landed";
    }
}

// While the scan holds still between two frames, the oscillators read the two frames mixed once
// (ResonatorBank::scanMix) instead of mixing two reads per sample. That rounds differently, so
// each loop with the mixed scan is compared with the portable loop reading both frames: the
// outputs stay within 1e-6 of full scale. (All loops read the same mixed rows, bit for bit: the
// renders above hold the scan still at their ends.)
TEST(ResonatorLoops, MixedScanStaysWithinOneMillionthOfTwoFrameReads)
{
    const struct
    {
        int table;
        const char* name;
    } scans[] { { 0, "custom table, 64 frames" }, { 1, "factory Velvet" } };
    const struct
    {
        int loop;
        const char* name;
        bool available;
        std::vector<float> (*render)(int, int, bool, bool&);
    } loops[] { { 0, "portable", true, looprender::renderPlainHeldScan },
                { 1, "SSE2", true, looprender::renderVectorHeldScan },
                { 2, "AVX2", looprender::wideLoopAvailable(), looprender::renderVectorHeldScan } };

    for (const auto& scan : scans)
    {
        bool referenceMixed = true;
        const auto reference = looprender::renderPlainHeldScan(scan.table, 0, false, referenceMixed);
        EXPECT_FALSE(referenceMixed) << scan.name;

        for (const auto& l : loops)
        {
            if (! l.available)
            {
                std::printf("(the %s loop cannot run on this processor: not compared)\n", l.name);
                continue;
            }
            const std::string what = std::string(scan.name) + ", " + l.name;
            bool mixed = false;
            const auto render = l.render(scan.table, l.loop, true, mixed);
            EXPECT_TRUE(mixed) << what << ": the held scan was never mixed";
            ASSERT_EQ(render.size(), reference.size()) << what;

            double worst = 0.0, energy = 0.0;
            size_t differing = 0;
            for (size_t i = 0; i < render.size(); ++i)
            {
                ASSERT_TRUE(std::isfinite(render[i])) << what << ", sample " << i;
                const double d = std::fabs(static_cast<double>(render[i]) - reference[i]);
                worst = std::max(worst, d);
                differing += d > 0.0 ? 1u : 0u;
                energy += static_cast<double>(reference[i]) * reference[i];
            }
            EXPECT_GT(energy / static_cast<double>(render.size()), 1e-5) << what << ": the render must not be silent";
            EXPECT_GT(differing, 0u) << what << ": the mixed scan was not heard";
            EXPECT_LE(worst, 1e-6) << what;
            std::printf("%s: largest difference from the two-frame reads %.3g\n", what.c_str(), worst);
        }
    }
}

// The mixed scan at the level of one bank, in each instruction set: eight slots on one
// band-limited level read the held scan until it is mixed, then one slot moves to a level not
// mixed yet (its row must be mixed before it is read). Each frame's oscillator sum stays within
// 1e-6 of the two-frame reads; the resonator sums are untouched.
TEST(ResonatorLoops, MixedScanFollowsSlotsToNewLevels)
{
    const prism::ColorWaveFrame reader(prism::factoryColorWave(1), 0.72f);
    const prism::ColorWaveFrame none(nullptr, 0.0f);
    ASSERT_NE(reader.fraction, 0.0f);

    const auto makeBank = [](bool mixAllowed)
    {
        auto bank = std::make_unique<prism::ResonatorBank>();
        bank->scanMixAllowed = mixAllowed;
        for (int i = 0; i < 8; ++i)
        {
            const float w = 0.05f + 0.02f * static_cast<float>(i);
            const float sw = std::sin(w), cw = std::cos(w);
            const float a = sw / 4.8f, d = 1.0f / (1.0f + a);
            prism::Resonator r;
            r.a1 = r.a1Target = 2.0f * 0.999f * cw;
            r.a2 = r.a2Target = -0.999f * 0.999f;
            r.gain = r.gainTarget = 0.01f;
            r.b0 = r.b0Target = a * d;
            r.c1 = r.c1Target = -2.0f * cw * d;
            r.c2 = r.c2Target = (1.0f - a) * d;
            r.stepSin = r.stepSinTarget = sw;
            r.stepCos = r.stepCosTarget = cw;
            r.level = r.levelTarget = 0.5f;
            r.increment = r.incrementTarget = w / 6.2831855f;
            r.mipLevel = 1;
            bank->set(i, r);
        }
        bank->targetsChanged();
        return bank;
    };

    const struct
    {
        prism::SlotPath path;
        const char* name;
    } paths[] { { prism::SlotPath::plain, "portable" }, { prism::SlotPath::sse2, "SSE2" }, { prism::SlotPath::avx2, "AVX2" } };
    for (const auto& p : paths)
    {
        if (! prism::slotPathAvailable(p.path))
            continue;
        auto mixed = makeBank(true);
        auto twoFrames = makeBank(false);
        std::uint32_t x = 99u;
        double worst = 0.0;
        for (int n = 0; n < 2000; ++n)
        {
            if (n == 1000)
            {
                for (auto* bank : { mixed.get(), twoFrames.get() })
                {
                    auto r = bank->get(3);
                    r.mipLevel = 6;
                    bank->set(3, r);
                    bank->targetsChanged();
                }
            }
            prism::SlotFrame frame;
            frame.path = p.path;
            frame.keep = 0.999f;
            frame.rotorKeep = 0.999f;
            frame.attack = 0.9f;
            frame.release = 0.999f;
            frame.renorm = n % 64 == 0;
            frame.tableInUse = true;
            frame.hadTable = n > 0;
            x = x * 1664525u + 1013904223u;
            const float e = 0.3f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
            float y1 = 0.0f, o1 = 0.0f, y2 = 0.0f, o2 = 0.0f;
            prism::processResonators(*mixed, e, frame, reader, none, y1, o1);
            prism::processResonators(*twoFrames, e, frame, reader, none, y2, o2);
            ASSERT_TRUE(std::isfinite(o1)) << p.name << ", frame " << n;
            ASSERT_EQ(y1, y2) << p.name << ", frame " << n;
            ASSERT_LE(std::fabs(o1 - o2), 1e-6f) << p.name << ", frame " << n;
            worst = std::max(worst, static_cast<double>(std::fabs(o1 - o2)));
        }
        EXPECT_NE(mixed->scanLevels & (1u << 6), 0u) << p.name << ": the new level was never mixed";
        EXPECT_EQ(twoFrames->scanLevels, 0u) << p.name;
        EXPECT_GT(worst, 0.0) << p.name << ": the mixed scan was not read";
    }
}
