// The render behind LoopRender.h. This file is compiled twice: here with the engine of the
// ordinary build, and in tests/CMakeLists.txt with the plain-loop engine, where the build renames
// the engine's namespaces and this function.

#include "LoopRender.h"

#include "engine/ColorWave.h"
#include "engine/Engine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

#ifndef VEXLA_LOOP_RENDER
 #define VEXLA_LOOP_RENDER renderVectorLoop
#endif

namespace looprender
{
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
    if (loop == 1 && prism::slotPathAvailable(prism::SlotPath::sse2))
        engine->slotPath = prism::SlotPath::sse2;
    if (loop == 2 && prism::slotPathAvailable(prism::SlotPath::avx2))
        engine->slotPath = prism::SlotPath::avx2;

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

#ifndef VEXLA_ENGINE_PLAIN
bool wideLoopAvailable()
{
    return prism::slotPathAvailable(prism::SlotPath::avx2);
}
#endif
} // namespace looprender
