// MUTATE draws a usable variation of the texture and rhythm parameters; UNDO puts back what the
// last mutation changed, except what has been edited since.
#include "Processor.h"

#include <cmath>

namespace
{
using I = ZindoVexlaProcessor::Index;

// What each draw writes, in drawing order. A draw is uniform (U) or an integer below `choices`;
// a uniform one becomes (U + offset) * scale + shift.
struct Draw
{
    int index;
    int choices;     // 0: uniform
    float offset;
    float scale;
    float shift;
};

constexpr Draw textureDraws[] {
    { I::spectral, 0, 0.0f, 0.8f, 0.08f },
    { I::decay, 0, 0.0f, 0.7f, 0.15f },
    { I::material, 4, 0.0f, 0.0f, 0.0f },
    { I::life, 0, 0.0f, 0.6f, 0.3f },
    { I::drive, 0, 0.0f, 0.65f, 0.2f },
};

constexpr Draw textureGrainDraws[] {
    { I::grainSize, 0, 0.0f, 220.0f, 35.0f },
    { I::grainSpray, 0, 0.0f, 0.65f, 0.15f },
    { I::grainSpread, 0, 0.0f, 0.65f, 0.3f },
    { I::grainWindow, 3, 0.0f, 0.0f, 0.0f },
};

constexpr Draw rhythmDraws[] {
    { I::seed, 65536, 0.0f, 0.0f, 0.0f },
    { I::motion, 0, 0.0f, 0.55f, 0.15f },
    { I::rate, 0, 0.0f, 2.4f, 0.08f },
    { I::fracture, 0, 0.0f, 0.7f, 0.2f },
    { I::pattern, 4, 0.0f, 0.0f, 0.0f },
};

constexpr Draw rhythmGrainDraws[] {
    { I::grainDensity, 0, 0.0f, 48.0f, 12.0f },
    { I::grainReverse, 0, 0.0f, 0.7f, 0.0f },
    { I::grainScan, 0, -0.5f, 1.2f, 0.0f },
};
} // namespace

std::array<float, ZindoVexlaProcessor::numParameters> ZindoVexlaProcessor::rawSnapshot() const noexcept
{
    std::array<float, numParameters> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = rawValues[i]->load();
    return values;
}

void ZindoVexlaProcessor::mutate()
{
    const int generation = stateGeneration.load();
    const auto before = rawSnapshot();

    const int scope = mutationScope.load();
    const bool texture = scope != 2;
    const bool rhythm = scope != 1;
    const bool grains = before[static_cast<size_t>(I::granEnabled)] > 0.5f;

    std::array<bool, numParameters> changed {};
    auto& random = juce::Random::getSystemRandom();

    // Each value is drawn just before its parameter is written.
    auto run = [&](const auto& draws)
    {
        for (const auto& d : draws)
        {
            float value;
            if (d.choices > 0)
                value = static_cast<float>(random.nextInt(d.choices));
            else
                value = (random.nextFloat() + d.offset) * d.scale + d.shift;
            setParameterValue(ids[static_cast<size_t>(d.index)], value);
            changed[static_cast<size_t>(d.index)] = true;
        }
    };

    if (texture)
    {
        run(textureDraws);
        if (grains)
            run(textureGrainDraws);
    }
    if (rhythm)
    {
        run(rhythmDraws);
        if (grains)
            run(rhythmGrainDraws);
    }

    const auto after = rawSnapshot();

    const std::lock_guard<std::mutex> lock(undoMutex);
    if (stateGeneration.load() != generation)
        return;   // a program change or a state load ran meanwhile: the snapshot mixes two sounds

    undoBefore = before;
    undoAfter = after;
    undoChanged = changed;
    undoAvailable.exchange(true);

    // A load on a host thread clears the flag without this lock, after bumping the generation; if
    // that clear fell between the check above and the set, the set must not stand.
    if (stateGeneration.load() != generation)
        undoAvailable.exchange(false);
}

void ZindoVexlaProcessor::undoMutate()
{
    std::array<float, numParameters> before {};
    std::array<float, numParameters> after {};
    std::array<bool, numParameters> changed {};
    {
        const std::lock_guard<std::mutex> lock(undoMutex);
        if (! undoAvailable.exchange(false))
            return;
        before = undoBefore;
        after = undoAfter;
        changed = undoChanged;
    }

    // A parameter edited since the mutation keeps its new value.
    for (size_t i = 0; i < changed.size(); ++i)
        if (changed[i] && std::abs(rawValues[i]->load() - after[i]) < 0.0001f)
            setParameterValue(ids[i], before[i]);
}
