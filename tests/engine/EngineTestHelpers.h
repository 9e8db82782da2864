#pragma once

// Shared helpers of the engine tests: building a prepared engine on the heap, rendering stereo
// signals through it block by block (settings handed over at every block start, as the
// processor does), and a few signal generators.

#include "engine/Engine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace enginetest
{

struct Stereo
{
    std::vector<float> left, right;

    Stereo() = default;
    explicit Stereo(size_t n) : left(n, 0.0f), right(n, 0.0f) {}
    size_t size() const { return left.size(); }
};

// Settings that keep every optional stage out of the way: defaults, which already leave the
// grains, echo, space, layer and texture stage silent or transparent.
inline prism::Settings plainSettings() { return prism::Settings {}; }

// Settings handed over before prepare, so that they apply without ramps.
inline std::unique_ptr<prism::Engine> makeEngine(const prism::Settings& s, double sampleRate)
{
    auto engine = std::make_unique<prism::Engine>();
    engine->setSettings(s, true);
    engine->prepare(sampleRate);
    return engine;
}

// Renders `in` through the engine. Blocks follow `blocks` cyclically (sizes in samples); at the
// start of each block the settings go in with the flag false and the colour target is written
// per sample, like the processor does.
inline Stereo render(prism::Engine& engine, const Stereo& in, const prism::Settings& s,
                     const std::vector<int>& blocks = { 512 })
{
    juce::ScopedNoDenormals noDenormals;
    Stereo out(in.size());
    size_t pos = 0;
    size_t b = 0;
    while (pos < in.size())
    {
        const auto len = std::min(in.size() - pos, static_cast<size_t>(blocks[b++ % blocks.size()]));
        engine.setSettings(s, false);
        for (size_t i = pos; i < pos + len; ++i)
        {
            engine.colourTarget = s.colour;
            const auto y = engine.tick(in.left[i], in.right[i]);
            out.left[i] = y[0];
            out.right[i] = y[1];
        }
        pos += len;
    }
    return out;
}

// Deterministic white noise in -amplitude..amplitude, different on the two sides.
inline Stereo noise(size_t n, float amplitude, std::uint32_t seed = 1)
{
    Stereo s(n);
    std::uint32_t x = seed * 747796405u + 2891336453u;
    auto next = [&x]
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<float>(x) / 4294967296.0f * 2.0f - 1.0f;
    };
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = amplitude * next();
        s.right[i] = amplitude * next();
    }
    return s;
}

inline Stereo sine(size_t n, double hz, double sampleRate, float amplitude)
{
    Stereo s(n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / sampleRate));
    return s;
}

inline bool allFinite(const Stereo& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (! std::isfinite(s.left[i]) || ! std::isfinite(s.right[i]))
            return false;
    return true;
}

// Largest |sample| of both sides in [from, to); to = 0 means the end.
inline float peakOf(const Stereo& s, size_t from = 0, size_t to = 0)
{
    const size_t end = (to == 0 || to > s.size()) ? s.size() : to;
    float p = 0.0f;
    for (size_t i = from; i < end; ++i)
        p = std::max({ p, std::fabs(s.left[i]), std::fabs(s.right[i]) });
    return p;
}

} // namespace enginetest
