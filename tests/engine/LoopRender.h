#pragma once

// One render of the engine through each resonator loop: the SSE2 loop of the ordinary build and
// the portable loop, compiled a second time (in a namespace of its own) with VEXLA_ENGINE_PLAIN;
// and one of the material filter through each of its forms.
// The interface uses no engine types, so both copies can sit in one test program.

#include <vector>

namespace looprender
{
// Left and right outputs interleaved, of a fixed scenario: noise through changing harmonies,
// scales, held MIDI notes and colour-table hand-overs, then a rest in which every glide lands.
std::vector<float> renderVectorLoop();
std::vector<float> renderPlainLoop();

// The material filter alone at a rate, in each build's form (SSE2 or portable): its outputs,
// left and right interleaved, while its taps glide between responses, then its final taps.
std::vector<float> renderVectorMaterial(double rate);
std::vector<float> renderPlainMaterial(double rate);
} // namespace looprender
