#pragma once

// One render of the engine through each resonator loop: the SSE2 loop of the ordinary build and
// the portable loop, compiled a second time (in a namespace of its own) with VEXLA_ENGINE_PLAIN.
// The interface uses no engine types, so both copies can sit in one test program.

#include <vector>

namespace looprender
{
// Left and right outputs interleaved, of a fixed scenario: noise through changing harmonies,
// scales, held MIDI notes and colour-table hand-overs, then a rest in which every glide lands.
std::vector<float> renderVectorLoop();
std::vector<float> renderPlainLoop();
} // namespace looprender
