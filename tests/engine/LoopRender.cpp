// The render behind LoopRender.h. This file is compiled twice: here with the engine of the
// ordinary build, and in tests/CMakeLists.txt with the plain-loop engine, where the build renames
// the engine's namespaces and this function.

#include "LoopRender.h"

#include "engine/ColorWave.h"
#include "engine/Engine.h"
#include "engine/Imprint.h"
#include "engine/SampleStore.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <memory>

#ifndef VEXLA_LOOP_RENDER
 #define VEXLA_LOOP_RENDER renderVectorLoop
 #define VEXLA_CHORD_RENDER renderVectorChordLoop
 #define VEXLA_HELD_SCAN_RENDER renderVectorHeldScan
#endif
#ifndef VEXLA_MATERIAL_RENDER
 #define VEXLA_MATERIAL_RENDER renderVectorMaterial
#endif

namespace looprender
{
namespace
{
void forceLoop(prism::Engine& engine, int loop)
{
    if (loop == 1 && prism::slotPathAvailable(prism::SlotPath::sse2))
        engine.slotPath = prism::SlotPath::sse2;
    if (loop == 2 && prism::slotPathAvailable(prism::SlotPath::avx2))
        engine.slotPath = prism::SlotPath::avx2;
}

// 64 frames whose cycles move from a sine to a bright pulse-like shape.
prism::ColorWaveTable customTable()
{
    prism::ColorWaveTable table;
    for (int f = 0; f < zindoWave::maxTableFrames; ++f)
    {
        std::array<float, zindoWave::cycleLength> cycle {};
        const double bright = f / 63.0;
        for (int i = 0; i < zindoWave::cycleLength; ++i)
        {
            const double t = 6.283185307179586 * i / zindoWave::cycleLength;
            cycle[static_cast<size_t>(i)] = static_cast<float>((1.0 - bright) * std::sin(t)
                                                               + bright * std::tanh(6.0 * std::sin(t + 0.3 * std::sin(3.0 * t))));
        }
        table.push_back(zindoWave::build(cycle));
    }
    return table;
}
} // namespace

std::vector<float> VEXLA_CHORD_RENDER(int loop)
{
    juce::ScopedNoDenormals noDenormals;
    prism::Settings s;
    s.colour = 1.0f;
    s.spectral = 0.5f;
    s.decay = 0.7f;
    s.midi = true;

    const auto table = customTable();
    auto engine = std::make_unique<prism::Engine>();
    engine->setSettings(s, true);
    engine->prepare(48000.0);
    forceLoop(*engine, loop);
    engine->setColorWave(&table);

    static const int chords[4][4] = { { 40, 47, 52, 56 }, { 45, 52, 57, 60 }, { 38, 45, 50, 54 }, { 43, 50, 55, 59 } };
    constexpr int blocks = 160, block = 512, beat = 12000;
    std::vector<float> out;
    out.reserve(static_cast<size_t>(2 * blocks * block));
    std::uint32_t x = 999u;
    int frame = 0;
    for (int b = 0; b < blocks; ++b)
    {
        // The scan goes back and forth across the 64 frames; a factory table takes over for a
        // while and hands back; the last 40 blocks hold still so that every glide lands.
        if (b < 120)
            s.colorWavePosition = static_cast<float>(std::abs((b % 32) - 16)) / 16.0f;
        if (b == 50)
            engine->setColorWave(prism::factoryColorWave(3));
        if (b == 80)
            engine->setColorWave(&table);
        engine->setSettings(s, false);
        for (int i = 0; i < block; ++i, ++frame)
        {
            if (frame % beat == 0 && frame < 120 * block)
            {
                const int index = frame / beat;
                if (index > 0)
                    for (int note : chords[(index - 1) % 4])
                        engine->noteOff(note);
                for (int note : chords[index % 4])
                    engine->noteOn(note);
            }
            x = x * 1664525u + 1013904223u;
            const float n = 0.2f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
            engine->colourTarget = s.colour;
            const auto y = engine->tick(n, 0.7f * n);
            out.push_back(y[0]);
            out.push_back(y[1]);
        }
    }
    return out;
}

std::vector<float> VEXLA_HELD_SCAN_RENDER(int tableChoice, int loop, bool mixAllowed, bool& mixed)
{
    juce::ScopedNoDenormals noDenormals;
    prism::Settings s;
    s.colour = 1.0f;
    s.spectral = 0.4f;
    s.decay = 0.7f;
    s.midi = true;
    s.colorWavePosition = 0.0f;

    const auto custom = customTable();
    const float position = tableChoice == 0 ? 0.37f : 0.72f;
    auto engine = std::make_unique<prism::Engine>();
    engine->setSettings(s, true);
    engine->prepare(48000.0);
    forceLoop(*engine, loop);
    for (auto& bank : engine->resonators)
        bank.scanMixAllowed = mixAllowed;
    engine->setColorWave(tableChoice == 0 ? &custom : prism::factoryColorWave(1));
    for (int note : { 40, 47, 52, 56, 64 })
        engine->noteOn(note);

    constexpr int blocks = 120, block = 512;
    std::vector<float> out;
    out.reserve(static_cast<size_t>(2 * blocks * block));
    std::uint32_t x = 4242u;
    for (int b = 0; b < blocks; ++b)
    {
        // The scan moves to its place over 20 blocks, then holds; the notes change at block 45;
        // the other table takes over at block 70 (a new mix must be made for it).
        s.colorWavePosition = b < 20 ? position * static_cast<float>(b) / 20.0f : position;
        if (b == 45)
        {
            // New notes while the mix is in use: slots move to other band-limited levels.
            engine->noteOff(40);
            engine->noteOn(28);
            engine->noteOn(83);
        }
        if (b == 70)
            engine->setColorWave(tableChoice == 0 ? prism::factoryColorWave(1) : &custom);
        engine->setSettings(s, false);
        for (int i = 0; i < block; ++i)
        {
            x = x * 1664525u + 1013904223u;
            const float n = 0.2f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
            engine->colourTarget = s.colour;
            const auto y = engine->tick(n, -0.6f * n);
            out.push_back(y[0]);
            out.push_back(y[1]);
        }
    }
    mixed = engine->resonators[0].scanLevels != 0 && engine->resonators[1].scanLevels != 0;
    return out;
}

std::vector<float> VEXLA_LOOP_RENDER(int loop)
{
    juce::ScopedNoDenormals noDenormals;
    prism::Settings s;
    s.colour = 1.0f;
    s.spectral = 0.6f;
    s.decay = 0.8f;

    auto engine = std::make_unique<prism::Engine>();
    engine->setSettings(s, true);
    engine->prepare(48000.0);
    forceLoop(*engine, loop);

    constexpr int blocks = 224, block = 512;
    std::vector<float> out;
    out.reserve(static_cast<size_t>(2 * blocks * block));
    std::uint32_t x = 12345u;
    for (int b = 0; b < blocks; ++b)
    {
        // Every 16 blocks a new root and scale; MIDI notes held in between; a new colour table
        // (factory tables 1 to 4, then none) every 24 blocks, its position sweeping.
        // The last 64 blocks change nothing: every glide lands and the chunks settle.
        if (b % 16 == 0 && b < 160)
        {
            s.root = (b / 16 * 5) % 12;
            s.scale = (b / 16) % 8;
            s.midi = (b / 16) % 3 == 2;
        }
        if (b == 160)
            engine->setColorWave(prism::factoryColorWave(2));
        if (b % 24 == 0 && b < 160)
        {
            engine->setColorWave(prism::factoryColorWave((b / 24) % 6));
        }
        if (b < 160)
        {
            s.colorWavePosition = static_cast<float>(b % 40) / 40.0f;
            s.decay = 0.3f + 0.6f * static_cast<float>(b % 7) / 7.0f;
            s.material = static_cast<float>((b / 32) % 4);
        }
        if (b == 40)
            engine->noteOn(60);
        if (b == 44)
            engine->noteOn(67);
        if (b == 70)
            engine->noteOff(60);
        if (b == 100)
            engine->allNotesOff();

        engine->setSettings(s, false);
        for (int i = 0; i < block; ++i)
        {
            x = x * 1664525u + 1013904223u;
            const float n = 0.25f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
            engine->colourTarget = s.colour;
            const auto y = engine->tick(n, -0.5f * n);
            out.push_back(y[0]);
            out.push_back(y[1]);
        }
    }
    return out;
}

std::vector<float> VEXLA_MATERIAL_RENDER(double rate)
{
    juce::ScopedNoDenormals noDenormals;
    std::uint32_t x = 777u;
    const auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    };

    // Two samples' worth of responses: decaying noise, different for each of the eight.
    std::unique_ptr<prism::SampleAsset> assets[2];
    for (auto& a : assets)
    {
        a = std::make_unique<prism::SampleAsset>();
        a->left.assign(4800, 0.0f);
        a->right.assign(4800, 0.0f);
        for (auto& response : a->material)
            for (size_t i = 0; i < response.size(); ++i)
                response[i] = 0.4f * next() * std::exp(-static_cast<float>(i) / 60.0f);
    }

    auto filter = std::make_unique<prism::MaterialFilter>();
    filter->prepare(rate);
    const int block = 512;
    const int blocks = static_cast<int>(2.5 * rate) / block;
    std::vector<float> out;
    out.reserve(static_cast<size_t>(2 * blocks * block + prism::MaterialFilter::maxTaps));
    for (int b = 0; b < blocks; ++b)
    {
        // A new sample or position every so often (none at times), held long enough at the end
        // for every tap to land.
        if (b < blocks / 2 && b % 9 == 0)
        {
            const int choice = (b / 9) % 3;
            filter->setMaterial(choice == 2 ? nullptr : assets[choice].get(), static_cast<float>(b % 11) / 10.0f);
        }
        for (int i = 0; i < block; ++i)
        {
            const float n = 0.25f * next();
            const auto y = filter->tick({ n, -0.5f * n });
            out.push_back(y[0]);
            out.push_back(y[1]);
        }
    }
    out.insert(out.end(), filter->taps.begin(), filter->taps.end());
    out.push_back(filter->gliding ? 1.0f : 0.0f);
    return out;
}

#ifndef VEXLA_ENGINE_PLAIN
bool wideLoopAvailable()
{
    return prism::slotPathAvailable(prism::SlotPath::avx2);
}
#endif
} // namespace looprender
