#pragma once

// Random slicer settings for the tests that compare two forms of the slicer over many patterns.

#include "engine/Chop.h"

#include <random>

namespace enginetest
{

// A random pattern: on unless a draw falls under offShare, random edge, swing, ghost, detail words
// (a third of them plain) and now and then an audition step.
inline void randomiseChop(prism::ChopSettings& s, std::mt19937& rng, float offShare)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    s.enabled = unit(rng) > offShare;
    s.subLock = unit(rng) > 0.5f;
    s.edge = 0.3f + 25.0f * unit(rng);
    s.swing = unit(rng);
    s.ghost = unit(rng);
    for (auto& d : s.details)
        d = unit(rng) < 0.3f ? 0 : static_cast<int>(rng() & 0xfffff);
    s.auditionStep = unit(rng) < 0.15f ? static_cast<int>(rng() % 16) : -1;
}

} // namespace enginetest
