/*
 * Tests the colour wavetable code. The frame reader picks two neighbouring frames of a table by
 * position and blends them, interpolating linearly along the cycle. The frame build clamps the
 * input, drops DC, scales it and fills band-limited levels. The factory tables are built once and
 * shared, and previews read either them or a user table. The store tests follow the audio side's
 * order of calls: replace installs a table and bumps version, pinLatest hands out the newest slot,
 * and save and restore round-trip the cycles through Base64 text.
 */
#include "engine/ColorWave.h"
#include "engine/Wavetable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using Cycle = std::array<float, 1024>;

// Builds one cycle with `harmonic` whole periods across 1024 samples. With harmonic 3, sample 256
// sits at 3 × 256 / 1024 = 0.75 of a turn, which reads -amplitude.
Cycle sineCycle(int harmonic, float amplitude)
{
    Cycle c {};
    for (int k = 0; k < 1024; ++k)
        c[static_cast<size_t>(k)] = amplitude * std::sin(6.283185307f * static_cast<float>(harmonic * k) / 1024.0f);
    return c;
}

// Scans only indices 0 to 1023, so the guard sample at 1024 never counts toward the peak; the
// guard is checked on its own further down.
float peakOf(const std::array<float, 1025>& row)
{
    float p = 0.0f;
    for (int i = 0; i < 1024; ++i)
        p = std::max(p, std::abs(row[static_cast<size_t>(i)]));
    return p;
}

//==================================================================================================
// Frame reader

TEST(ColorWaveFrame, WithoutTableReturnsTheFallback)
{
    // Both a null table and an empty table make read return its fallback unchanged, at any level
    // or phase, and leave the frame pointers null.
    const prism::ColorWaveFrame none(nullptr, 0.5f);
    const prism::ColorWaveTable empty;
    const prism::ColorWaveFrame onEmpty(&empty, 0.5f);
    for (float fallback : { -0.75f, 0.0f, 0.3125f, 1.0f })
    {
        EXPECT_EQ(none.read(0, 0.25f, fallback), fallback);
        EXPECT_EQ(onEmpty.read(8, 0.99f, fallback), fallback);
    }
    EXPECT_EQ(none.first, nullptr);
    EXPECT_EQ(onEmpty.second, nullptr);
}

// Holds a position going in and, coming out, the indices of the two frames the reader should pick
// and the blend fraction between them.
struct FramePositionCase
{
    float position;
    int first, second;
    float fraction;
};

class ColorWaveFramePosition : public ::testing::TestWithParam<FramePositionCase> {};

// Compares frame pointers by identity with the factory table's entries, so the reader must point
// into the table rather than hold copies.
TEST_P(ColorWaveFramePosition, PicksNeighbouringFrames)
{
    const auto c = GetParam();
    const auto* table = prism::factoryColorWave(1);
    ASSERT_NE(table, nullptr);
    const prism::ColorWaveFrame f(table, c.position);
    EXPECT_EQ(f.first, (*table)[static_cast<size_t>(c.first)].get());
    EXPECT_EQ(f.second, (*table)[static_cast<size_t>(c.second)].get());
    EXPECT_FLOAT_EQ(f.fraction, c.fraction);
}

// With three frames, position 0 to 1 spans frames 0 to 2: 0.25 scales to 0.5, giving frames 0 and
// 1 at fraction 0.5. Position 1 and above clamp to frame 2 paired with itself, and negatives and
// NaN fall to frame 0 with fraction 0.
INSTANTIATE_TEST_SUITE_P(Positions, ColorWaveFramePosition,
                         ::testing::Values(FramePositionCase { 0.25f, 0, 1, 0.5f },
                                           FramePositionCase { 1.0f, 2, 2, 0.0f },
                                           FramePositionCase { -3.0f, 0, 1, 0.0f },
                                           FramePositionCase { 7.0f, 2, 2, 0.0f },
                                           FramePositionCase { std::numeric_limits<float>::quiet_NaN(), 0, 1, 0.0f }));

TEST(ColorWaveFrame, InterpolatesBetweenFramesAndAlongTheCycle)
{
    const auto* table = prism::factoryColorWave(2);
    const prism::ColorWaveFrame f(table, 0.25f);   // frames 0 and 1, halfway
    const auto& a = (*table)[0]->levels[2];
    const auto& b = (*table)[1]->levels[2];
    // Phase 100.5 / 1024 falls halfway between samples 100 and 101, so each frame gives the mean
    // of the two, and fraction 0.5 then averages the two means.
    const float phase = 100.5f / 1024.0f;
    const float sa = 0.5f * (a[100] + a[101]);
    const float sb = 0.5f * (b[100] + b[101]);
    // The fallback 9.0 lies far outside any sample value, so a fallback return here could not
    // pass.
    EXPECT_NEAR(f.read(2, phase, 9.0f), 0.5f * (sa + sb), 1e-6f);
    // The guard sample makes the end of the cycle interpolate back to its start.
    EXPECT_NEAR(f.read(2, 1023.5f / 1024.0f, 9.0f),
                0.5f * (0.5f * (a[1023] + a[0]) + 0.5f * (b[1023] + b[0])), 1e-6f);
}

//==================================================================================================
// Frames

TEST(WaveBuild, HarmonicFortyLivesInTheFirstThreeLevelsOnly)
{
    // A 40th-harmonic sine passes unchanged through levels 0 to 2 and is gone from levels 3 to 8,
    // so higher levels keep fewer harmonics.
    const auto w = zindoWave::build(sineCycle(40, 1.0f));
    for (int level = 0; level < 9; ++level)
    {
        const auto& row = w->levels[static_cast<size_t>(level)];
        if (level <= 2)
        {
            float err = 0.0f;
            for (int k = 0; k < 1024; ++k)
                err = std::max(err, std::abs(row[static_cast<size_t>(k)] - w->cycle[static_cast<size_t>(k)]));
            EXPECT_LT(err, 1e-4f) << "level " << level;
        }
        else
        {
            EXPECT_LT(peakOf(row), 1e-4f) << "level " << level;
        }
        // Every row ends with a guard copy of sample 0 at index 1024, which lets a read near the
        // end interpolate without wrapping the index.
        EXPECT_EQ(row[1024], row[0]);
    }
}

// NaN and infinity become 0 and other values clamp to [-1, 1] in the stored cycle, which keeps its
// 0.5 offset. The levels drop the DC, so a constant cycle leaves every level near silence.
TEST(WaveBuild, SanitisesAndDropsDc)
{
    Cycle c {};
    c.fill(0.5f);
    c[3] = std::numeric_limits<float>::quiet_NaN();
    c[4] = std::numeric_limits<float>::infinity();
    c[5] = 3.0f;
    c[6] = -7.0f;
    const auto w = zindoWave::build(c);
    EXPECT_EQ(w->cycle[3], 0.0f);
    EXPECT_EQ(w->cycle[4], 0.0f);
    EXPECT_EQ(w->cycle[5], 1.0f);
    EXPECT_EQ(w->cycle[6], -1.0f);
    EXPECT_EQ(w->cycle[0], 0.5f);

    Cycle dc {};
    dc.fill(0.5f);
    const auto d = zindoWave::build(dc);
    for (const auto& row : d->levels)
        EXPECT_LT(peakOf(row), 1e-5f);
}

// The levels are scaled so that level 0 of the square peaks at exactly 1. Level 8, which holds
// only the fundamental, also reaches 1.
TEST(WaveBuild, SquareIsScaledToPeakOneAndItsTopLevelIsASine)
{
    Cycle square {};
    for (int k = 0; k < 1024; ++k)
        square[static_cast<size_t>(k)] = k < 512 ? 1.0f : -1.0f;
    const auto w = zindoWave::build(square);
    EXPECT_NEAR(peakOf(w->levels[0]), 1.0f, 1e-6f);
    EXPECT_NEAR(peakOf(w->levels[8]), 1.0f, 1e-6f);
    // Level 8 is the fundamental alone (the sampled square is centred half a sample early).
    for (int k = 0; k < 1024; k += 64)
        EXPECT_NEAR(w->levels[8][static_cast<size_t>(k)],
                    std::sin(6.283185307f * (static_cast<float>(k) + 0.5f) / 1024.0f), 1e-4f);
}

//==================================================================================================
// Factory tables and previews

TEST(FactoryColorWave, FourTablesOfThreeFramesPeakingAt096)
{
    // Only choices 1 to 4 name a factory table; 0, 5 and -1 all give null.
    EXPECT_EQ(prism::factoryColorWave(0), nullptr);
    EXPECT_EQ(prism::factoryColorWave(5), nullptr);
    EXPECT_EQ(prism::factoryColorWave(-1), nullptr);
    for (int choice = 1; choice <= 4; ++choice)
    {
        const auto* t = prism::factoryColorWave(choice);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->size(), 3u);
        // A repeat call returns the same pointer, so readers may keep it.
        EXPECT_EQ(prism::factoryColorWave(choice), t);   // built once
        for (const auto& frame : *t)
        {
            float peak = 0.0f;
            for (float v : frame->cycle)
                peak = std::max(peak, std::abs(v));
            // Every frame's cycle peaks at 0.96 whichever table it comes from.
            EXPECT_NEAR(peak, 0.96f, 1e-5f) << "choice " << choice;
        }
    }
}

TEST(PreviewColorWave, SineWithoutTableOtherwiseLevelZero)
{
    const prism::ColorWaveTable empty;
    // With no user frames, choices 0, 5 and 9 all give a unit sine: sample 256 is a quarter turn
    // (1), 768 three quarters (-1) and 0 is zero.
    for (const auto& p : { prism::previewColorWave(0, 0.3f, empty), prism::previewColorWave(5, 0.5f, empty),
                           prism::previewColorWave(9, 0.5f, empty) })
    {
        EXPECT_NEAR(p[256], 1.0f, 1e-6f);
        EXPECT_NEAR(p[768], -1.0f, 1e-6f);
        EXPECT_NEAR(p[0], 0.0f, 1e-6f);
    }

    const auto* pulse = prism::factoryColorWave(3);
    // Choice 3 at position 1 must equal level 0 of that table's last frame bit for bit.
    const auto preview = prism::previewColorWave(3, 1.0f, empty);
    for (size_t k = 0; k < 1024; ++k)
        ASSERT_EQ(preview[k], (*pulse)[2]->levels[0][k]);

    prism::ColorWaveTable user { zindoWave::build(sineCycle(3, 0.5f)), zindoWave::build(sineCycle(5, 0.5f)) };
    // Choice 5 reads the user table instead; position 0.5 over two frames weights both equally at
    // level 0.
    const auto mid = prism::previewColorWave(5, 0.5f, user);
    EXPECT_NEAR(mid[10], 0.5f * (user[0]->levels[0][10] + user[1]->levels[0][10]), 1e-6f);
}

//==================================================================================================
// User table store

prism::ColorWaveTable tableOf(int frames)
{
    prism::ColorWaveTable t;
    for (int i = 0; i < frames; ++i)
        t.push_back(zindoWave::build(sineCycle(1 + i % 7, 0.1f + 0.01f * static_cast<float>(i % 50))));
    return t;
}

TEST(ColorWaveStore, StartsEmpty)
{
    prism::ColorWaveStore store;
    // A fresh store still hands out a pinnable slot holding an empty table. Saving it gives empty
    // text, and version starts at 0.
    const auto* t = store.pinLatest();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->empty());
    EXPECT_EQ(store.save(), juce::String());
    EXPECT_TRUE(store.table().empty());
    EXPECT_EQ(store.version.load(), 0);
}

TEST(ColorWaveStore, RefusesMoreThan64Frames)
{
    prism::ColorWaveStore store;
    store.replace(tableOf(64));
    EXPECT_EQ(store.version.load(), 1);
    EXPECT_EQ(store.table().size(), 64u);
    // A 65-frame table is refused and leaves both the version and the table as they were. An empty
    // table is accepted and bumps the version to 2.
    store.replace(tableOf(65));
    EXPECT_EQ(store.version.load(), 1);
    EXPECT_EQ(store.table().size(), 64u);
    store.replace({});
    EXPECT_EQ(store.version.load(), 2);
    EXPECT_EQ(store.save(), juce::String());
}

TEST(ColorWaveStore, NeverReusesTheNewestOrAPinnedSlot)
{
    prism::ColorWaveStore unpinned;
    // With nothing pinned, the first replace avoids the newest slot 0 and lands in slot 1. The
    // second avoids slot 1 and returns to slot 0.
    unpinned.replace(tableOf(1));
    EXPECT_EQ(unpinned.latest.load(), 1);
    unpinned.replace(tableOf(1));
    EXPECT_EQ(unpinned.latest.load(), 0);

    prism::ColorWaveStore store;
    // Slot 0 stays pinned and slot 1 becomes newest, so the next replace has to skip both and
    // takes slot 2.
    store.pinLatest();   // slot 0: newest and pinned
    store.replace(tableOf(1));
    EXPECT_EQ(store.latest.load(), 1);
    store.replace(tableOf(1));
    EXPECT_EQ(store.latest.load(), 2);

    // The audio side pins the newest while still reading the one before: four replaces in a row
    // must never land in either.
    const auto* a = store.pinLatest();
    const auto framesBefore = (*a)[0];
    for (int i = 0; i < 4; ++i)
    {
        store.replace(tableOf(2));
        // Each new table lands in a slot other than the pinned one, compared by address, and the
        // pinned table's first frame pointer is left unchanged.
        EXPECT_NE(&store.slots[static_cast<size_t>(store.latest.load())], a);
    }
    EXPECT_EQ((*a)[0], framesBefore);
}

// The audio side crossfades from the table it played in the last block to the newest one, reading
// both on every sample. Tables installed meanwhile, several in a row, must never free or rewrite
// either: the readers below hold the frames' raw addresses, as the engine's per-sample readers do,
// so a freed frame is a use after free (reported by the AddressSanitizer build) and a reused slot
// reads another table's values.
TEST(ColorWaveStore, TablesInstalledDuringACrossfadeLeaveBothSidesIntact)
{
    auto tableWith = [](int frames, int harmonic, float amplitude)
    {
        prism::ColorWaveTable t;
        for (int i = 0; i < frames; ++i)
            t.push_back(zindoWave::build(sineCycle(harmonic + i, amplitude)));
        return t;
    };
    auto readAll = [](const prism::ColorWaveFrame& reader)
    {
        std::vector<float> v;
        for (int level = 0; level < 3; ++level)
            for (int i = 0; i < 64; ++i)
                v.push_back(reader.read(level, static_cast<float>(i) / 64.0f + 0.001f, -9.0f));
        return v;
    };

    // Each install count gets its own store, from one to six replaces in a row after the two pins.
    for (int installs = 1; installs <= 6; ++installs)
    {
        SCOPED_TRACE("tables installed during the crossfade: " + std::to_string(installs));
        prism::ColorWaveStore store;
        store.replace(tableWith(3, 1, 0.5f));
        const auto* from = store.pinLatest();                 // last block played this table
        store.replace(tableWith(2, 2, 0.7f));
        const auto* to = store.pinLatest();                   // this block crossfades from `from` to it
        // The two pins must be different slots, or the crossfade would read the same table on both
        // sides.
        ASSERT_NE(from, to);
        const prism::ColorWaveFrame fromReader(from, 0.5f), toReader(to, 0.5f);
        const auto fromValues = readAll(fromReader), toValues = readAll(toReader);

        for (int i = 0; i < installs; ++i)
            store.replace(tableWith(1 + i % 3, 3 + i, 0.3f));

        // The same readers (frame addresses kept) and fresh ones on the pinned tables still give
        // exactly what the two tables held.
        EXPECT_EQ(readAll(fromReader), fromValues);
        EXPECT_EQ(readAll(toReader), toValues);
        EXPECT_EQ(readAll(prism::ColorWaveFrame(from, 0.5f)), fromValues);
        EXPECT_EQ(readAll(prism::ColorWaveFrame(to, 0.5f)), toValues);
        // Version counts the two set-up replaces plus every install made during the crossfade.
        EXPECT_EQ(store.version.load(), 2 + installs);
    }
}

TEST(ColorWaveStore, SaveAndRestoreGiveBitIdenticalCycles)
{
    prism::ColorWaveStore a;
    auto t = tableOf(3);
    a.replace(t);
    const auto text = a.save();
    EXPECT_EQ(text.length(), 16384);   // 3 x 4096 bytes in standard Base64

    prism::ColorWaveStore b;
    b.restore(text);
    const auto r = b.table();
    ASSERT_EQ(r.size(), 3u);
    for (size_t f = 0; f < 3; ++f)
    {
        // Restored cycles and levels match the saved frames bit for bit. Saving them again then
        // reproduces the same text.
        EXPECT_EQ(r[f]->cycle, t[f]->cycle);
        EXPECT_EQ(r[f]->levels, t[f]->levels);
    }
    EXPECT_EQ(b.save(), text);
}

// Each text is made when its case runs: the long ones would otherwise be built in every test process.
using MakeText = juce::String (*)();
class ColorWaveStoreBadText : public ::testing::TestWithParam<MakeText> {};

TEST_P(ColorWaveStoreBadText, RestoresAnEmptyTable)
{
    prism::ColorWaveStore store;
    store.replace(tableOf(2));
    // Any unreadable text leaves an empty table, yet the restore still counts as an install:
    // version goes from 1 to 2.
    store.restore(GetParam()());
    EXPECT_TRUE(store.table().empty());
    EXPECT_EQ(store.version.load(), 2);
}

juce::String base64OfBytes(size_t n)
{
    // Encodes n zero bytes; the sizes used are one byte off a 4096-byte frame, or more frames than
    // the store accepts.
    juce::MemoryBlock block(n, true);
    return juce::Base64::toBase64(block.getData(), block.getSize());
}

// The bad texts are: empty, 4097 and 4095 bytes, 65 whole frames, a character outside Base64, and
// a very long run of one letter.
INSTANTIATE_TEST_SUITE_P(Texts, ColorWaveStoreBadText,
                         ::testing::Values<MakeText>(
                             [] { return juce::String(); },
                             [] { return base64OfBytes(4097); },
                             [] { return base64OfBytes(4095); },
                             [] { return base64OfBytes(65 * 4096); },
                             [] { return juce::String("AAAA*AAA"); },
                             [] { return juce::String::repeatedString("A", 349529); }));

} // namespace
