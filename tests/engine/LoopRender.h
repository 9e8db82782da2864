#pragma once

// One render of the engine through each resonator loop: the SSE2 and AVX2 loops of the ordinary
// build and the portable loop, compiled a second time (in a namespace of its own) with
// VEXLA_ENGINE_PLAIN; and one of the material filter through each of its forms. The interface
// uses no engine types, so both copies can sit in one test program.

#include <vector>

namespace looprender
{
// Left and right outputs interleaved, of a fixed scenario: noise through changing harmonies,
// scales, held MIDI notes and colour-table hand-overs, then a rest in which every glide lands.
// renderChordLoop: a 64-frame custom colour table scanned back and forth under MIDI chords that
// change every quarter second (the slots keep retuning), with hand-overs to a factory table.
// Loop: 0 the one prepare picks, 1 SSE2, 2 AVX2 (ignored by the plain copy, which has only its own).
std::vector<float> renderVectorLoop(int loop = 0);
std::vector<float> renderPlainLoop(int loop = 0);
std::vector<float> renderVectorChordLoop(int loop = 0);
std::vector<float> renderPlainChordLoop(int loop = 0);
// A held chord under noise while the scan moves, then holds between two frames of a table (0 a
// 64-frame custom table, 1 factory Velvet); later the notes change, then the other of the two
// tables takes over at the same place. mixAllowed false: the banks never read their mixed scan
// (always both frames); `mixed` tells whether both banks ended up reading it.
std::vector<float> renderVectorHeldScan(int table, int loop, bool mixAllowed, bool& mixed);
std::vector<float> renderPlainHeldScan(int table, int loop, bool mixAllowed, bool& mixed);
// Whether the ordinary build can run the AVX2 loop on this processor.
bool wideLoopAvailable();

// The material filter alone at a rate, in each build's form (SSE2 or portable): its outputs,
// left and right interleaved, while its taps glide between responses, then its final taps.
std::vector<float> renderVectorMaterial(double rate);
std::vector<float> renderPlainMaterial(double rate);
} // namespace looprender
