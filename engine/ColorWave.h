#pragma once

#include "engine/Wavetable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <mutex>

namespace prism
{

// Holder of the user ("Custom") colour-wave table. The message thread installs whole tables
// under the mutex; the audio thread takes the newest one with pinLatest, without locking,
// allocating or freeing. A slot the audio thread may still read is never reused.
class ColorWaveStore
{
public:
    ColorWaveStore() = default;
    ColorWaveStore(const ColorWaveStore&) = delete;
    ColorWaveStore& operator=(const ColorWaveStore&) = delete;

    // Audio thread only. Never null (the table may be empty). The returned table stays valid and
    // unchanged until the pinLatest after next; call it only when no older table is still read.
    const ColorWaveTable* pinLatest() noexcept;

    // A copy of the newest table.
    ColorWaveTable table() const;

    // Installs a table as the newest; more than 64 frames are refused (nothing changes).
    void replace(ColorWaveTable newTable);

    // Installs the table only while `version` still equals `expectedVersion`, checked under the
    // mutex: an edit made on a copy never overwrites a table that someone else installed after
    // the copy was taken. True when installed.
    bool replaceIf(ColorWaveTable newTable, int expectedVersion);

    // Standard Base64 of the frames' cycles (1024 little-endian floats each), "" when empty.
    juce::String save() const;

    // Replaces the table with the one the text holds; empty or invalid text gives an empty table.
    void restore(const juce::String& text);

    static constexpr int maxTextLength = 349528;

    mutable std::mutex mutex;
    std::array<ColorWaveTable, 4> slots;
    std::atomic<int> latest { 0 };
    std::atomic<int> inUse { 0 };
    std::atomic<int> version { 0 };
    int pinned = 0;

private:
    bool installLocked(ColorWaveTable& newTable);
};

// Factory table for choices 1..4 (Velvet, Prism Saw, Pulse, Formant), null for any other.
// The first call builds the four tables.
const ColorWaveTable* factoryColorWave(int choice);

// 1024 samples of level 0 of the chosen table at a position (choice 5 reads `user`); the plain
// sine for choice 0, an unknown choice or an empty table.
std::array<float, 1024> previewColorWave(int choice, float position, const ColorWaveTable& user);

// Reader of one table at one position: the two neighbouring frames and the weight of the second.
// Made on the stack per sample; without a table every read returns the caller's fallback.
struct ColorWaveFrame
{
    ColorWaveFrame(const ColorWaveTable* table, float position) noexcept
    {
        if (table == nullptr || table->empty())
            return;

        const int last = static_cast<int>(table->size()) - 1;
        const float p = position > 0.0f ? (position < 1.0f ? position : 1.0f) : 0.0f; // NaN -> 0
        const float x = static_cast<float>(last) * p;
        const int i = static_cast<int>(x);
        first = (*table)[static_cast<size_t>(i)].get();
        second = (*table)[static_cast<size_t>(i + 1 < last ? i + 1 : last)].get();
        fraction = x - static_cast<float>(i);
    }

    // level 0..8, phase in [0, 1).
    float read(int level, float phase, float fallback) const noexcept
    {
        if (first == nullptr)
            return fallback;

        const float x = phase * 1024.0f;
        int i = static_cast<int>(x);
        if (i > 1023)
            i = 1023;
        const float t = x - static_cast<float>(i);

        const float* row = first->levels[static_cast<size_t>(level)].data();
        const float s = row[i] + (row[i + 1] - row[i]) * t;
        if (second == first || second == nullptr || fraction == 0.0f)
            return s;

        const float* row2 = second->levels[static_cast<size_t>(level)].data();
        const float s2 = row2[i] + (row2[i + 1] - row2[i]) * t;
        return s + fraction * (s2 - s);
    }

    const zindoWave::Wave* first = nullptr;
    const zindoWave::Wave* second = nullptr;
    float fraction = 0.0f;
};

} // namespace prism
