#pragma once

// Helpers for driving ZindoVexlaProcessor the way a host does: layouts, a fake play head,
// block-by-block rendering with MIDI at sample positions.

#include "processor/Processor.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexlatest
{

constexpr double testRate = 48000.0;

// Prepares a processor for a channel count (1 mono, 2 stereo) as a host would.
inline std::unique_ptr<ZindoVexlaProcessor> makeProcessor(int channels = 2, double rate = testRate, int block = 512)
{
    auto p = std::make_unique<ZindoVexlaProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    p->setBusesLayout(layout);
    p->setRateAndBufferSizeDetails(rate, block);
    p->prepareToPlay(rate, block);
    return p;
}

// A play head whose answer the test sets; `none` makes it return no position.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (none)
            return {};
        return info;
    }

    void set(std::optional<double> bpm, std::optional<double> ppq, bool playing)
    {
        info = {};
        if (bpm)
            info.setBpm(*bpm);
        if (ppq)
            info.setPpqPosition(*ppq);
        info.setIsPlaying(playing);
        none = false;
    }

    PositionInfo info;
    bool none = false;
};

struct MidiAt
{
    int sample;          // position inside the whole render
    juce::MidiMessage message;
};

// Deterministic noise, the same for every run.
inline std::vector<float> noise(int n, std::uint32_t seed = 1, float level = 0.3f)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

// Renders the channels through the processor in blocks of the given sizes (the last size repeats)
// with MIDI events at absolute sample positions, placed in the block that contains them.
inline std::vector<std::vector<float>> render(ZindoVexlaProcessor& p, const std::vector<std::vector<float>>& input,
                                              std::vector<int> blockSizes, const std::vector<MidiAt>& events = {},
                                              bool bypassed = false)
{
    const int channels = static_cast<int>(input.size());
    const int total = static_cast<int>(input[0].size());
    std::vector<std::vector<float>> out(input.size(), std::vector<float>(static_cast<size_t>(total)));

    juce::AudioBuffer<float> buffer(channels, 8192);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    int pos = 0;
    size_t sizeIndex = 0;
    while (pos < total)
    {
        const int n = std::min(blockSizes[std::min(sizeIndex, blockSizes.size() - 1)], total - pos);
        ++sizeIndex;
        buffer.setSize(channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + pos, n);

        midi.clear();
        for (const auto& e : events)
            if (e.sample >= pos && e.sample < pos + n)
                midi.addEvent(e.message, e.sample - pos);

        if (bypassed)
            p.processBlockBypassed(buffer, midi);
        else
            p.processBlock(buffer, midi);

        for (int c = 0; c < channels; ++c)
            std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n, out[static_cast<size_t>(c)].begin() + pos);
        pos += n;
    }
    return out;
}

inline bool allFinite(const std::vector<std::vector<float>>& channels)
{
    for (const auto& c : channels)
        for (float x : c)
            if (! std::isfinite(x))
                return false;
    return true;
}

inline float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

inline float peak(const std::vector<float>& a, size_t from = 0, size_t to = SIZE_MAX)
{
    float m = 0.0f;
    for (size_t i = from; i < std::min(to, a.size()); ++i)
        m = std::max(m, std::abs(a[i]));
    return m;
}

} // namespace vexlatest
