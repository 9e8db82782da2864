#include "engine/Gestures.h"

#include <algorithm>
#include <cmath>

namespace prism
{

Gestures::AtomicClip::AtomicClip() noexcept
{
    for (auto& p : points)
        p.store(0.0f, std::memory_order_relaxed);
}

void Gestures::AtomicClip::write(const Clip& clip) noexcept
{
    sequence.fetch_add(1);
    for (size_t i = 0; i < points.size(); ++i)
        points[i].store(clip.points[i]);
    beats.store(clip.beats);
    origin.store(clip.origin);
    has.store(clip.has);
    active.store(clip.active);
    sequence.fetch_add(1);
}

bool Gestures::AtomicClip::read(Clip& clip) const noexcept
{
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const int s = sequence.load();
        if ((s & 1) != 0)
            continue;

        Clip copy;
        for (size_t i = 0; i < points.size(); ++i)
            copy.points[i] = points[i].load();
        copy.beats = beats.load();
        copy.origin = origin.load();
        copy.has = has.load();
        copy.active = active.load();
        if (sequence.load() == s)
        {
            clip = copy;
            return true;
        }
    }
    return false;
}

void Gestures::publishClip(int lane) noexcept
{
    published[static_cast<size_t>(lane)].write(clips[static_cast<size_t>(lane)]);
}

void Gestures::beginBlock(double bpm, double ppq, bool hasPosition, int bars, bool enablePlay) noexcept
{
    beatsPerSample = (bpm < 20.0 ? 20.0 : std::min(bpm, 400.0)) / 60.0 / sampleRate;
    playEnabled = enablePlay;

    if (hasPosition && std::isfinite(ppq))
    {
        if (std::abs(ppq - clock) > 0.05)
            recordState.fill(0);
        clock = ppq;
    }

    recordBeats = bars >= 1 ? 4.0 * std::min(bars, 8) : 4.0;

    // Recording, replay and the lane commands are not in this build yet: commands are taken
    // and dropped, so the lanes hold no clip and pass the live values through.
    for (auto& c : commands)
        c.exchange(0u);
}

std::array<float, 3> Gestures::tick(float colour, float grainPosition, float macro) noexcept
{
    const float in[3] { colour, grainPosition, macro };
    std::array<float, 3> out {};
    for (size_t k = 0; k < 3; ++k)
    {
        const float v = std::isfinite(in[k]) ? std::clamp(in[k], 0.0f, 1.0f) : 0.0f;
        values[k] = v;
        out[k] = v;
    }
    clock += beatsPerSample;
    return out;
}

void Gestures::publish() noexcept
{
    for (size_t k = 0; k < 3; ++k)
    {
        const auto& clip = clips[k];
        const bool recording = recordState[k] != 0;
        statuses[k].has.store(clip.has);
        statuses[k].recording.store(recording);
        statuses[k].playing.store(! recording && clip.has && clip.active && playEnabled);
        statuses[k].progress.store(progress[k]);
        statuses[k].value.store(values[k]);
    }
}

GestureStatus Gestures::status(int lane) const noexcept
{
    GestureStatus s;
    if (lane < 0 || lane > 2)
        return s;

    const auto& l = statuses[static_cast<size_t>(lane)];
    s.hasClip = l.has.load();
    s.playing = l.playing.load();
    s.recording = l.recording.load();
    s.progress = l.progress.load();
    s.value = l.value.load();
    return s;
}

void Gestures::finish(int lane, double recorded) noexcept
{
    (void) lane;
    (void) recorded;
}

juce::ValueTree Gestures::save() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return juce::ValueTree("GESTURES");
}

void Gestures::restore(const juce::ValueTree& tree)
{
    std::lock_guard<std::mutex> lock(mutex);
    (void) tree;
}

} // namespace prism
