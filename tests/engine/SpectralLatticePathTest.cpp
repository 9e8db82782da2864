// The spectral lattice's per-bin loops come in three instruction sets (one bin, four bins and
// eight bins at a time); prepare picks the widest the processor has. Each is forced in turn here
// and must give the plain loops' output bit for bit: on the lattice alone through changing
// harmonies, onsets, silence and an overflowing burst, at several rates, and inside the engine
// under retunes, scale changes and MIDI chords.

#include "engine/Engine.h"
#include "engine/SpectralLattice.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using prism::LatticePath;

constexpr double twoPi = 6.283185307179586476925;

const struct
{
    LatticePath path;
    const char* name;
} vectorPaths[] { { LatticePath::sse2, "four-wide" }, { LatticePath::avx2, "eight-wide" } };

// Finite, not silent, and equal to the reference bit for bit.
void expectBitIdentical(const std::vector<float>& render, const std::vector<float>& reference, const std::string& what)
{
    ASSERT_EQ(render.size(), reference.size()) << what;
    double energy = 0.0;
    size_t firstDifference = render.size();
    for (size_t i = 0; i < render.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(render[i])) << what << ", sample " << i;
        energy += (double) render[i] * (double) render[i];
        if (firstDifference == render.size() && std::memcmp(&render[i], &reference[i], sizeof(float)) != 0)
            firstDifference = i;
    }
    EXPECT_GT(energy / (double) render.size(), 1e-5) << what << ": the render must not be silent";
    EXPECT_EQ(firstDifference, render.size())
        << what << ": first difference at sample " << firstDifference << ": " << render[firstDifference] << " vs "
        << reference[firstDifference];
}

// A bass line of plucks (sharp onsets), a held chord, noise, a quiet gap and one overflowing
// burst, through harmonies that change every 0.3 s: scales, single notes, clusters and none.
std::vector<float> renderLattice(double rate, LatticePath path)
{
    auto lattice = std::make_unique<prism::SpectralLattice>();
    lattice->prepare(rate);
    lattice->path = path;

    static const std::array<std::array<int, 12>, 8> harmonies { {
        { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1 }, // C major
        { 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0 }, // A alone
        { 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0 }, // a cluster
        { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, // none: the lattice lets the frame through
        { 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0 }, // pentatonic on C#
        { 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0 }, // a tritone
        { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // every class
        { 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0 }, // D minor triad
    } };

    const int length = (int) (rate * 5.0);
    const int change = (int) (rate * 0.3);
    static const double bass[] { 41.2, 55.0, 49.0, 61.7, 73.4 };
    std::vector<float> out((size_t) length);
    std::uint32_t x = 2024u;
    double pluckPhase = 0.0, pluckLevel = 0.0;
    int pluck = 0;
    for (int i = 0; i < length; ++i)
    {
        if (i % change == 0)
        {
            std::array<bool, 12> notes {};
            for (size_t c = 0; c < 12; ++c)
                notes[c] = harmonies[(size_t) (i / change) % harmonies.size()][c] != 0;
            lattice->setNotes(notes);
        }
        if (i % (int) (rate * 0.22) == 0)
        {
            pluckLevel = 0.6;
            ++pluck;
        }
        const double t = (double) i / rate;
        pluckLevel *= 0.9997;
        pluckPhase += twoPi * bass[pluck % 5] / rate;
        x = x * 1664525u + 1013904223u;
        const double noise = 0.03 * ((double) (x >> 8) / 8388608.0 - 1.0);
        const double chord = 0.12 * (std::sin(twoPi * 261.9 * t) + std::sin(twoPi * 331.0 * t)
                                     + std::sin(twoPi * 392.7 * t * (1.0 + 0.002 * std::sin(twoPi * 0.5 * t))));
        double in = pluckLevel * (std::sin(pluckPhase) + 0.4 * std::sin(3.0 * pluckPhase)) + chord + noise;
        if (t > 2.0 && t < 2.4)
            in = 0.0; // a quiet gap
        if (i == (int) (rate * 3.1))
            in = 1.0e30; // a frame whose energy overflows is analysed as silence
        out[(size_t) i] = lattice->tick((float) in);
    }
    return out;
}

// The engine under scale changes, retunes and MIDI chords, with its lattices forced to one path.
std::vector<float> renderEngine(LatticePath path)
{
    juce::ScopedNoDenormals noDenormals;
    prism::Settings s;
    s.spectral = 0.9f;
    auto engine = std::make_unique<prism::Engine>();
    engine->setSettings(s, true);
    engine->prepare(48000.0);
    for (auto& lattice : engine->lattices)
        lattice.path = path;

    static const int chords[3][3] = { { 40, 47, 56 }, { 45, 52, 60 }, { 38, 50, 54 } };
    constexpr int blocks = 200, block = 512;
    std::vector<float> out;
    out.reserve((size_t) (2 * blocks * block));
    std::uint32_t x = 77u;
    int frame = 0;
    for (int b = 0; b < blocks; ++b)
    {
        // A new root and scale every 20 blocks; MIDI harmony in every third stretch, whose
        // chords change every 10 blocks.
        if (b % 20 == 0)
        {
            s.root = (b / 20 * 7) % 12;
            s.scale = (b / 20) % 8;
            s.midi = (b / 20) % 3 == 2;
            engine->setSettings(s, false);
        }
        if (b % 10 == 0)
        {
            const int index = b / 10;
            if (index > 0)
                for (int note : chords[(index - 1) % 3])
                    engine->noteOff(note);
            for (int note : chords[index % 3])
                engine->noteOn(note);
        }
        for (int i = 0; i < block; ++i, ++frame)
        {
            x = x * 1664525u + 1013904223u;
            const float n = 0.05f * ((float) (x >> 8) / 8388608.0f - 1.0f);
            const float tone = 0.3f * (float) std::sin(twoPi * 196.5 * frame / 48000.0);
            const auto y = engine->tick(tone + n, 0.8f * tone - n);
            out.push_back(y[0]);
            out.push_back(y[1]);
        }
    }
    return out;
}

} // namespace

TEST(LatticePaths, PrepareTakesTheWidestAvailablePath)
{
    EXPECT_TRUE(latticePathAvailable(LatticePath::plain));
    const LatticePath best = prism::bestLatticePath();
    EXPECT_TRUE(latticePathAvailable(best));
    for (const auto& p : vectorPaths)
        if (latticePathAvailable(p.path))
            EXPECT_GE((int) best, (int) p.path) << p.name;

    prism::SpectralLattice lattice;
    lattice.path = LatticePath::plain;
    lattice.prepare(44100.0);
    EXPECT_EQ(lattice.path, best);
}

// Each instruction set forced in turn (prepare picks the widest, so without forcing one the
// others would go untested on this machine).
TEST(LatticePaths, EachPathMatchesThePlainLoopsOnTheLatticeAlone)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto plain = renderLattice(rate, LatticePath::plain);
        for (const auto& p : vectorPaths)
        {
            if (! latticePathAvailable(p.path))
            {
                std::printf("(the %s loops cannot run on this processor: not compared)\n", p.name);
                continue;
            }
            expectBitIdentical(renderLattice(rate, p.path), plain, std::string(p.name) + ", " + std::to_string((int) rate) + " Hz");
        }
    }
}

TEST(LatticePaths, EachPathMatchesThePlainLoopsInTheEngine)
{
    const auto plain = renderEngine(LatticePath::plain);
    for (const auto& p : vectorPaths)
    {
        if (! latticePathAvailable(p.path))
        {
            std::printf("(the %s loops cannot run on this processor: not compared)\n", p.name);
            continue;
        }
        expectBitIdentical(renderEngine(p.path), plain, std::string(p.name) + " in the engine");
    }
}
