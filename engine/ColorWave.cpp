/*
 * Builds the four factory colour-wave tables once from harmonic sums, and keeps the user table in
 * four slots shared between threads. An install runs under the mutex: it moves the table into a
 * slot that is neither the newest nor marked in `inUse`, publishes it through `latest` and bumps
 * `version`. The audio thread's pinLatest marks the slot it read before and the newest one in
 * `inUse`, so a pinned slot is not overwritten while it may still be read. save and restore turn
 * the frames' cycles into Base64 and back, and previewColorWave blends level 0 of two neighbouring
 * frames.
 */
#include "engine/ColorWave.h"

#include <algorithm>
#include <cmath>

namespace prism
{

namespace
{
    constexpr float twoPi = 6.2831855f;
    constexpr float pi = 3.1415927f;

    // Amplitude of harmonic n of factory table t (0 Velvet, 1 Prism Saw, 2 Pulse, 3 Formant) at
    // morph position m.
    float stockAmplitude(int t, int n, float m)
    {
        const float fn = static_cast<float>(n);
        switch (t)
        {
            case 0:
            {
                // Velvet has odd harmonics only. Its falloff exponent q runs from 2.7 at m = 0 to
                // 1.45 at m = 1, so a higher morph is brighter.
                if ((n & 1) == 0)
                    return 0.0f;
                const float q = 2.7f - 1.25f * m;
                const float a = 1.0f / powf(fn, q);
                // The sign alternates over the odd harmonics: n = 1 gives +a, n = 3 gives -a, n =
                // 5 gives +a.
                return (n % 4 == 1) ? a : -a;
            }
            case 1:
            {
                // The exponent falls from 1.8 to 0.92 across the morph. Even harmonics are
                // negated.
                const float p = 1.8f - 0.88f * m;
                const float a = 1.0f / powf(fn, p);
                return (n & 1) != 0 ? a : -a;
            }
            case 2:
            {
                // At m = 0, d is pi/2, so sin(n d) is close to zero for even n. At m = 1, d is
                // 0.12 pi.
                const float d = pi * (0.5f - 0.38f * m);
                return sinf(fn * d) / fn;
            }
            default:
            {
                // Two Gaussian bumps over the harmonic number, weighted by 1/sqrt(n). Their
                // centres move from 3.1 and 7.5 at m = 0 up to 7.1 and 14.5 at m = 1.
                const float c1 = 3.1f + 4.0f * m;
                const float c2 = 7.5f + 7.0f * m;
                const float e1 = (fn - c1) / 1.8f;
                const float e2 = (fn - c2) / 2.5f;
                float a = (0.68f * expf(-(e1 * e1)) + 0.45f * expf(-(e2 * e2))) / std::sqrt(fn);
                if (n == 1)
                    a += 0.49f;
                return a;
            }
        }
    }

    const std::array<ColorWaveTable, 4>& stock()
    {
        // A function-local static, so the tables are built on the first call only.
        static const std::array<ColorWaveTable, 4> tables = []
        {
            std::array<ColorWaveTable, 4> built;
            for (int t = 0; t < 4; ++t)
            {
                for (int f = 0; f < 3; ++f)
                {
                    // Each table gets three frames, at m = 0, 0.5 and 1.
                    const float m = 0.5f * static_cast<float>(f);
                    std::array<float, zindoWave::cycleLength> s {};
                    for (int n = 1; n <= 128; ++n)
                    {
                        const float a = stockAmplitude(t, n, m);
                        // Skipping zero amplitudes spares a full cycle of sines for each of
                        // Velvet's even harmonics.
                        if (a == 0.0f)
                            continue;
                        for (int k = 0; k < zindoWave::cycleLength; ++k)
                            s[static_cast<size_t>(k)] += a * sinf(static_cast<float>(n * k) * twoPi * (1.0f / 1024.0f));
                    }

                    // The cycle is scaled so its peak is 0.96. The 0.001 floor caps the gain at
                    // 960 when a cycle is nearly silent.
                    float peak = 0.001f;
                    for (float v : s)
                        peak = std::max(peak, std::abs(v));
                    const float g = 0.96f / peak;
                    for (float& v : s)
                        v *= g;

                    built[static_cast<size_t>(t)].push_back(zindoWave::build(s));
                }
            }
            return built;
        }();
        return tables;
    }
} // namespace

//==================================================================================================

const ColorWaveTable* ColorWaveStore::pinLatest() noexcept
{
    for (;;)
    {
        const int a = latest.load();
        // The exchange replaces the whole mask, so the slot pinned two calls back becomes free for
        // reuse.
        inUse.exchange((1 << pinned) | (1 << a));
        // A writer may publish between the load and the mark. Retrying makes sure the slot
        // returned was marked before it could be picked.
        if (latest.load() == a)
        {
            pinned = a;
            return &slots[static_cast<size_t>(a)];
        }
    }
}

ColorWaveTable ColorWaveStore::table() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // The lock keeps `latest` and its slot from changing while the copy is taken.
    return slots[static_cast<size_t>(latest.load())];
}

void ColorWaveStore::replace(ColorWaveTable newTable)
{
    if (newTable.size() > static_cast<size_t>(zindoWave::maxTableFrames))
        return;

    std::lock_guard<std::mutex> lock(mutex);
    installLocked(newTable);
}

bool ColorWaveStore::replaceIf(ColorWaveTable newTable, int expectedVersion)
{
    if (newTable.size() > static_cast<size_t>(zindoWave::maxTableFrames))
        return false;

    std::lock_guard<std::mutex> lock(mutex);
    // The check and the install share one lock hold, so no install can slip in between them.
    if (version.load() != expectedVersion)
        return false;
    return installLocked(newTable);
}

bool ColorWaveStore::installLocked(ColorWaveTable& newTable)
{
    const int newest = latest.load();
    const int mask = inUse.load();

    int b = -1;
    for (int i = 0; i < 4; ++i)
    {
        // The search skips the newest slot and any slot the audio thread has marked. When none is
        // left, nothing changes.
        if (i != newest && (mask & (1 << i)) == 0)
        {
            b = i;
            break;
        }
    }
    if (b < 0)
        return false;

    // Frames whose last reference the old table held are freed here, on the caller's thread.
    slots[static_cast<size_t>(b)] = std::move(newTable);
    // The slot is filled before it is published, so a reader that sees the new index finds the
    // whole table.
    latest.exchange(b);
    version.fetch_add(1);
    return true;
}

juce::String ColorWaveStore::save() const
{
    // The copy lets the encoding run without holding the mutex.
    const ColorWaveTable t = table();
    if (t.empty())
        return {};

    juce::MemoryOutputStream out(256);
    for (const auto& frame : t)
        for (float v : frame->cycle)
            out.writeFloat(v);

    return juce::Base64::toBase64(out.getData(), out.getDataSize());
}

void ColorWaveStore::restore(const juce::String& text)
{
    if (text.isEmpty() || text.length() > maxTextLength)
    {
        replace({});
        return;
    }

    juce::MemoryOutputStream decoded(256);
    if (! juce::Base64::convertFromBase64(decoded, text))
    {
        replace({});
        return;
    }

    // Each frame takes 4096 bytes, so the decoded size must be a whole number of frames, up to
    // maxTableFrames of them.
    constexpr size_t frameBytes = zindoWave::cycleLength * 4;
    const size_t size = decoded.getDataSize();
    if (size % frameBytes != 0 || size > frameBytes * zindoWave::maxTableFrames)
    {
        replace({});
        return;
    }

    ColorWaveTable frames;
    frames.reserve(size / frameBytes);
    juce::MemoryInputStream in(decoded.getData(), size, false);
    for (size_t f = 0; f < size / frameBytes; ++f)
    {
        std::array<float, zindoWave::cycleLength> cycle {};
        for (float& v : cycle)
            v = in.readFloat();
        frames.push_back(zindoWave::build(cycle));
    }
    replace(std::move(frames));
}

//==================================================================================================

const ColorWaveTable* factoryColorWave(int choice)
{
    const auto& tables = stock();
    // Choices 1 to 4 map to tables 0 to 3.
    if (choice >= 1 && choice <= 4)
        return &tables[static_cast<size_t>(choice - 1)];
    return nullptr;
}

std::array<float, 1024> previewColorWave(int choice, float position, const ColorWaveTable& user)
{
    const ColorWaveTable* table = nullptr;
    if (choice == 5)
        table = &user;
    else if (choice >= 1 && choice <= 4)
        table = factoryColorWave(choice);

    std::array<float, 1024> out {};
    const ColorWaveFrame frame(table, position);
    if (frame.first == nullptr)
    {
        for (int k = 0; k < 1024; ++k)
            out[static_cast<size_t>(k)] = sinf(static_cast<float>(k) * (1.0f / 1024.0f) * twoPi);
        return out;
    }

    const auto& a = frame.first->levels[0];
    // With one frame or an exact frame position, level 0 is copied without blending.
    if (frame.second == nullptr || frame.second == frame.first || frame.fraction == 0.0f)
    {
        std::copy(a.begin(), a.begin() + 1024, out.begin());
        return out;
    }

    const auto& b = frame.second->levels[0];
    // A linear blend: a fraction of 0.25 gives a + 0.25 (b - a).
    for (size_t k = 0; k < 1024; ++k)
        out[k] = a[k] + (b[k] - a[k]) * frame.fraction;
    return out;
}

} // namespace prism
